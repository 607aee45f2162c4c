// The application icon, 32 x 32 pixels in 16 colours, as the window
// system's _NET_WM_ICON shows it. resources/ owns the icon, the info picture
// and the desktop files made from them, and includes nothing of the program.
#pragma once

#include <cstdint>

constexpr int icon_size = 32;

extern const std::uint32_t icon_palette[16];           // 0xAARRGGBB
extern const char icon_rows[icon_size][icon_size + 1]; // one hexadecimal palette index a pixel
