#include <gtest/gtest.h>

#include "platform/scale.h"

namespace {

// The Xft.dpi values desktops set, and what a person would call them.
TEST(Scale_Of_Dpi, RoundsTheDesktopsDpiToAWholeFactor) {
    const struct {
        const char* dpi;
        int scale;
    } cases[] = {
        {nullptr, 1}, // no resource
        {"96", 1},
        {"96.0", 1},
        {"120", 1}, // 125 %: rounds down
        {"143.9", 1},
        {"144", 2}, // 150 %: a half rounds up
        {"168", 2},
        {"192", 2},
        {"192.5", 2},
        {"239", 2},
        {"240", 3},
        {"288", 3},
        {"384", 4},
        {"72", 1},
        {"1", 1}, // less than 96: never below 1
        {"0", 1},
        {"-192", 1},
        {"", 1},
        {"dpi", 1},
        {"nan", 1}, // not a dpi
        {"100000", most_scale},
        {"inf", most_scale},
    };
    for (const auto& [dpi, scale] : cases) EXPECT_EQ(Scale_Of_Dpi(dpi), scale) << (dpi ? dpi : "no resource");
}

TEST(Skin_Pixels, HoldEachBlockOfScreenPixelsWholeOnBothSidesOfZero) {
    const struct {
        int screen, scale, skin;
    } cases[] = {
        {0, 1, 0},   {17, 1, 17}, {-1, 1, -1}, // 1: the same pixel
        {0, 2, 0},   {1, 2, 0},   {2, 2, 1},   {35, 2, 17}, {-1, 2, -1}, {-2, 2, -1},
        {-3, 2, -2}, {5, 3, 1},   {6, 3, 2},   {-3, 3, -1}, {-4, 3, -2},
    };
    for (const auto& [screen, scale, skin] : cases) {
        EXPECT_EQ(Skin_Pixels(screen, scale), skin) << screen << " at " << scale;
        // The block a skin pixel is drawn as holds the screen pixel.
        EXPECT_LE(Screen_Pixels(skin, scale), screen);
        EXPECT_GT(Screen_Pixels(skin + 1, scale), screen);
    }
}

} // namespace
