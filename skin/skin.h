// The skin: its image and painting, the click regions and their actions,
// and the info window. skin/ owns the skin window's state and the info
// window's; it may include platform/ and audio/, never shell/.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int info_size = 512; // the info window's outer width and height

struct Screen_Point {
    std::int16_t x;
    std::int16_t y;
};

extern std::uint8_t quit_flag;   // set to 1 by the close box; the main loop ends then
extern Surface skin_surface;     // the skin window's drawing surface
extern Screen_Point info_origin; // where the info window opens
extern Bitmap info_picture;      // 0 when the picture could not be loaded

extern Colour skin_palette[16];
extern Colour skin_pixels[skin_width][skin_height]; // [column][row]

// Image.
void Build_Skin();
void Paint_Skin();
bool Expose_Trigger();       // the window system asked for the skin to be drawn
bool White_Corner_Trigger(); // pixel (0, 0) reads back white

// Clicks: the regions and their actions. Handle_Mouse is true where a file
// was chosen with the open button.
enum class Action { drag, quit, play, stop, open, info };
struct Click_Region {
    int left, top, right, bottom; // inclusive
    Action action;
};
extern const Click_Region skin_regions[6];
bool Handle_Mouse();

// The info window: the picture until the next click on it, opened once the
// click given by its buttons has changed.
void Show_Info(int buttons);
