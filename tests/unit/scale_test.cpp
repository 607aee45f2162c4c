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
        {-3, 2, -2}, {5, 3, 1},   {6, 3, 2},   {-3, 3, -1}, {-4, 3, -2}, {-17, 8, -3},
    };
    for (const auto& [screen, scale, skin] : cases) {
        const Skin_Transform transform{scale};
        EXPECT_EQ(Skin_Pixels(transform, screen), skin) << screen << " at " << scale;
        // The block a skin pixel is drawn as holds the screen pixel.
        EXPECT_LE(Screen_Pixels(transform, skin), screen);
        EXPECT_GT(Screen_Pixels(transform, skin + 1), screen);
    }
}

// Where a press on the skin window lands, at the desktop's scales: the frame
// is one skin pixel wide at every scale, and no part of the skin.
TEST(Skin_Transform, AWindowPixelFallsInTheClientPixelWhoseBlockHoldsIt) {
    const struct {
        const char* what;
        int scale;
        Point window, client;
    } cases[] = {
        {"top-left of the frame", 1, {0, 0}, {-1, -1}},
        {"first skin pixel", 1, {1, 1}, {0, 0}},
        {"last skin pixel", 1, {16, 8}, {15, 7}},
        {"bottom-right of the frame", 1, {17, 9}, {16, 8}},
        {"inner edge of the frame", 2, {1, 1}, {-1, -1}},
        {"first skin pixel", 2, {2, 2}, {0, 0}},
        {"first skin pixel, far corner", 2, {3, 3}, {0, 0}},
        {"close box", 2, {27, 5}, {12, 1}},
        {"last skin pixel, far corner", 2, {33, 17}, {15, 7}},
        {"right and bottom of the frame", 2, {34, 18}, {16, 8}},
        {"inner edge of the frame", 8, {7, 7}, {-1, -1}},
        {"first skin pixel", 8, {8, 8}, {0, 0}},
        {"last skin pixel, far corner", 8, {135, 71}, {15, 7}},
        {"left of and above the window", 1, {-1, -1}, {-2, -2}},
        {"left of and above the window", 3, {-1, -3}, {-2, -2}},
        {"a block further out", 3, {-4, -6}, {-3, -3}},
        {"far outside", 2, {-200, 1000}, {-101, 499}},
    };
    for (const auto& c : cases) {
        const Point client = Client_Point({c.scale}, c.window);
        EXPECT_EQ(client.x, c.client.x) << c.what << " at " << c.scale;
        EXPECT_EQ(client.y, c.client.y) << c.what << " at " << c.scale;
    }
}

// Every pixel of a block maps back to the skin pixel it draws, on the skin,
// on its frame and outside the window, left of and above it too.
TEST(Skin_Transform, EachSkinPixelIsOneWholeBlockAtEveryScale) {
    for (int scale = 1; scale <= most_scale; ++scale) {
        const Skin_Transform transform{scale};
        for (int row = -3; row <= skin_height + 2; ++row) {
            for (int column = -3; column <= skin_width + 2; ++column) {
                const Point corner = Window_Point(transform, {column, row});
                const Point next = Window_Point(transform, {column + 1, row + 1});
                EXPECT_EQ(next.x - corner.x, scale);
                EXPECT_EQ(next.y - corner.y, scale);
                for (int dy = 0; dy < scale; ++dy) {
                    for (int dx = 0; dx < scale; ++dx) {
                        const Point back = Client_Point(transform, {corner.x + dx, corner.y + dy});
                        ASSERT_TRUE(back.x == column && back.y == row)
                            << "window pixel " << corner.x + dx << ", " << corner.y + dy << " at " << scale
                            << " gives " << back.x << ", " << back.y << " for " << column << ", " << row;
                    }
                }
            }
        }
    }
}

// The skin window's outer size, as the program opens it, holds the skin and
// a frame as wide as one of its pixels at every scale.
TEST(Skin_Transform, TheOuterSizeIsTheClientAreaInsideTheFrame) {
    for (int scale = 1; scale <= most_scale; ++scale) {
        const Skin_Transform transform{scale};
        const Point outer{Screen_Pixels(transform, skin_width + 2),
                          Screen_Pixels(transform, skin_height + 2)};
        const Point client = Client_Size(transform, outer);
        EXPECT_EQ(client.x, skin_width) << scale;
        EXPECT_EQ(client.y, skin_height) << scale;
        const Point first = Window_Point(transform, {0, 0});
        EXPECT_EQ(first.x, scale) << "the frame's width at " << scale;
        EXPECT_EQ(first.y, scale) << "the frame's width at " << scale;
        const Point last_corner = Window_Point(transform, {skin_width, skin_height});
        EXPECT_EQ(outer.x - last_corner.x, scale) << "the frame's right side at " << scale;
        EXPECT_EQ(outer.y - last_corner.y, scale) << "the frame's bottom at " << scale;
    }
}

} // namespace
