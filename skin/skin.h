// The skin: its image and painting, the click regions and their actions.
#pragma once

#include <string>

#include "platform/platform.h"

constexpr int skin_width = 16;
constexpr int skin_height = 8;

extern Colour skin_palette[16];
extern Colour skin_pixels[skin_width][skin_height]; // [column][row]
extern std::string current_file;                    // the file last chosen, empty until then

// Image.
void Build_Skin();
void Paint_Skin();
bool Expose_Trigger();       // the window system asked for the skin to be drawn
bool White_Corner_Trigger(); // pixel (0, 0) reads back white

// Pointer.
enum class Action { drag, quit, play, stop, open, info };
struct Region {
    int left, top, right, bottom; // inclusive
    Action action;
};
extern const Region skin_regions[6];
void Handle_Mouse();
// What open does with the chosen name, also for a file the desktop hands
// over; false when the name is no file.
bool Play_Chosen_File(const std::string& chosen);
