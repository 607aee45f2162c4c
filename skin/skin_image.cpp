#include <cstdlib>

#include "skin/skin.h"

Surface skin_surface = 0;
Colour skin_palette[16];
Colour skin_pixels[skin_width][skin_height];

namespace {

// The skin as it is stored: 16 palette colours (0x00BBGGRR), then one
// palette index a pixel, row by row, each row from left to right.
// clang-format off
constexpr const char* skin_description[16 + skin_width * skin_height] = {
    "$0", "$808080", "$C0C0C0", "$FFFFFF", "$000040", "$000080", "$0000C0", "$0000FF",
    "$004000", "$008000", "$00C000", "$00FF00", "$400000", "$800000", "$C00000", "$FF0000",
    // drag band                                                        close box
    "$3", "$3", "$3", "$3", "$3", "$3", "$3", "$3", "$3", "$3", "$3", "$3", "$1", "$1", "$1", "$1",
    "$2", "$2", "$2", "$2", "$2", "$2", "$2", "$2", "$2", "$2", "$2", "$2", "$0", "$1", "$0", "$1",
    "$1", "$1", "$1", "$1", "$1", "$1", "$1", "$1", "$1", "$1", "$1", "$1", "$1", "$0", "$1", "$1",
    "$0", "$0", "$0", "$0", "$0", "$0", "$0", "$0", "$0", "$0", "$0", "$0", "$0", "$1", "$0", "$1",
    // play                 stop                    open                    info
    "$1", "$A", "$1", "$0", "$1", "$1", "$1", "$0", "$1", "$1", "$1", "$0", "$1", "$3", "$1", "$0",
    "$1", "$A", "$A", "$0", "$1", "$7", "$7", "$0", "$D", "$F", "$1", "$0", "$1", "$1", "$1", "$0",
    "$1", "$A", "$1", "$0", "$1", "$7", "$7", "$0", "$F", "$F", "$F", "$0", "$1", "$3", "$1", "$0",
    "$1", "$1", "$1", "$0", "$1", "$1", "$1", "$0", "$1", "$1", "$1", "$0", "$1", "$2", "$1", "$0",
};
// clang-format on

std::uint32_t Token_Value(const char* token) {
    return static_cast<std::uint32_t>(std::strtoul(token + 1, nullptr, 16));
}

} // namespace

void Build_Skin() {
    const char* const* token = skin_description;
    for (Colour& colour : skin_palette) colour = Token_Value(*token++);
    for (int row = 0; row < skin_height; ++row) {
        for (int column = 0; column < skin_width; ++column) {
            const auto index = static_cast<std::uint8_t>(Token_Value(*token++));
            skin_pixels[column][row] = skin_palette[index & 15];
        }
    }
}

void Paint_Skin() {
    for (int row = 0; row < skin_height; ++row)
        for (int column = 0; column < skin_width; ++column)
            SetPixel(skin_surface, column, row, skin_pixels[column][row]);
}

bool Expose_Trigger() { return Last_Event_Code(skin_window) == expose_event_code; }

bool White_Corner_Trigger() { return GetPixel(skin_surface, 0, 0) == 0xFFFFFF; }
