// The skin as a person reads it: colours by name, one palette letter a pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "skin/skin.h"
#include "tests/support/x_server.h"

namespace expected_skin {

constexpr std::uint32_t Rgb(unsigned red, unsigned green, unsigned blue) {
    return red | green << 8 | blue << 16;
}

inline constexpr std::uint32_t palette[16] = {
    Rgb(0, 0, 0),    Rgb(0x80, 0x80, 0x80), Rgb(0xC0, 0xC0, 0xC0), Rgb(0xFF, 0xFF, 0xFF),
    Rgb(0x40, 0, 0), Rgb(0x80, 0, 0),       Rgb(0xC0, 0, 0),       Rgb(0xFF, 0, 0),
    Rgb(0, 0x40, 0), Rgb(0, 0x80, 0),       Rgb(0, 0xC0, 0),       Rgb(0, 0xFF, 0),
    Rgb(0, 0, 0x40), Rgb(0, 0, 0x80),       Rgb(0, 0, 0xC0),       Rgb(0, 0, 0xFF),
};

// Drag band and close box on top; play, stop, open and info below.
// clang-format off
inline constexpr const char* grid[skin_height] = {
    "333333333333" "1111", "222222222222" "0101", "111111111111" "1011", "000000000000" "0101",
    "1A10" "1110" "1110" "1310", "1AA0" "1770" "DF10" "1110", "1A10" "1770" "FFF0" "1310",
    "1110" "1110" "1110" "1210",
};
// clang-format on

constexpr std::uint32_t At(int column, int row) {
    const char digit = grid[row][column];
    return palette[digit <= '9' ? digit - '0' : digit - 'A' + 10];
}

// The screen shows the whole skin, its client area at (1, 1), where the
// window opens.
inline bool Shown(const X_Server& x) {
    const std::vector<std::uint32_t> pixels = x.Read_Screen({1, 1, skin_width, skin_height});
    if (pixels.size() != static_cast<std::size_t>(skin_width * skin_height)) return false;
    for (int row = 0; row < skin_height; ++row)
        for (int column = 0; column < skin_width; ++column)
            if (pixels[row * skin_width + column] != At(column, row)) return false;
    return true;
}

} // namespace expected_skin
