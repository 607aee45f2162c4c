// Where a person clicks the skin: screen positions inside each region while
// the window is at (0, 0), its client area one pixel inside.
#pragma once

namespace skin_places {

constexpr int band_x = 6, band_y = 3;
constexpr int close_x = 14, close_y = 2;
constexpr int play_x = 2, play_y = 6;
constexpr int stop_x = 6, stop_y = 6;
constexpr int open_x = 10, open_y = 6;
constexpr int info_x = 14, info_y = 6;

} // namespace skin_places
