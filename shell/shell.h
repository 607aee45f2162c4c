// Start-up, the paced main loop and shut-down, and the program-wide state
// they own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

struct Screen_Point {
    std::int16_t x;
    std::int16_t y;
};

extern std::uint8_t quit_flag;   // Main_Loop ends once this is 1
extern Screen_Point info_origin; // where the info window opens
extern Bitmap info_picture;      // 0 when the picture could not be loaded
extern Surface skin_surface;
extern std::int32_t frame_ms;   // a frame lasts more than this many milliseconds
extern std::uint32_t last_tick; // Tick_Count when the previous frame ended
extern std::string handed_file; // named on the command line, played once the skin is up

constexpr int skin_window = 1;
constexpr int info_window = 2;
constexpr int info_size = 512;
constexpr const char* info_picture_name = "Korvelt.bmp";

// Start-up and the main loop.
void Init_Window();
void Main_Loop();

// What the desktop asks for (media control, drops, the command line), and
// what it is told plays; once a frame.
void Answer_Desktop();

// Frame pacing, also used by the skin's own waiting loops.
void Set_Frame_Rate(std::int32_t rate);
void Frame_Wait();
void Wait_Mouse(int state);
