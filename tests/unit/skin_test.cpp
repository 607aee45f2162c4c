#include <gtest/gtest.h>

#include "shell/shell.h"
#include "skin/skin.h"
#include "tests/fakes/fake.h"

namespace {

constexpr Colour Rgb(unsigned red, unsigned green, unsigned blue) { return red | green << 8 | blue << 16; }

// The skin as a person reads it: colours by name, one letter a pixel.
const Colour palette[16] = {
    Rgb(0, 0, 0),       Rgb(0x80, 0x80, 0x80), Rgb(0xC0, 0xC0, 0xC0), Rgb(0xFF, 0xFF, 0xFF),
    Rgb(0x40, 0, 0),    Rgb(0x80, 0, 0),       Rgb(0xC0, 0, 0),       Rgb(0xFF, 0, 0),
    Rgb(0, 0x40, 0),    Rgb(0, 0x80, 0),       Rgb(0, 0xC0, 0),       Rgb(0, 0xFF, 0),
    Rgb(0, 0, 0x40),    Rgb(0, 0, 0x80),       Rgb(0, 0, 0xC0),       Rgb(0, 0, 0xFF),
};
const char* const grid[8] = {
    "333333333333" "1111", "222222222222" "0101", "111111111111" "1011", "000000000000" "0101",
    "1A10" "1110" "1110" "1310", "1AA0" "1770" "DF10" "1110", "1A10" "1770" "FFF0" "1310",
    "1110" "1110" "1110" "1210",
};

Colour Expected(int column, int row) {
    const char digit = grid[row][column];
    return palette[digit <= '9' ? digit - '0' : digit - 'A' + 10];
}

class Skin : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::Reset();
        skin_surface = 77;
        Build_Skin();
    }
};

TEST_F(Skin, PaintDrawsEveryPixelRowByRowInItsColour) {
    Paint_Skin();
    ASSERT_EQ(fake::calls.size(), 128u);
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 16; ++column) {
            const fake::Call& call = fake::calls[row * 16 + column];
            EXPECT_EQ(call, (fake::Call{"SetPixel", {77, column, row, static_cast<long>(Expected(column, row))}}))
                << "pixel " << column << ", " << row;
        }
    }
}

TEST_F(Skin, ColoursKeepTheirByteOrder) {
    EXPECT_EQ(skin_pixels[0][0], 0xFFFFFFu);         // white: the white corner fires while it is seen
    EXPECT_EQ(skin_pixels[5][5], Rgb(0xFF, 0, 0));   // "$0000FF" is red
    EXPECT_EQ(skin_pixels[9][5], Rgb(0, 0, 0xFF));   // "$FF0000" is blue
    EXPECT_EQ(skin_pixels[8][5], Rgb(0, 0, 0x80));   // D, half blue
    EXPECT_EQ(skin_pixels[1][4], Rgb(0, 0xC0, 0));   // A, three-quarter green
    EXPECT_EQ(skin_palette[7], Rgb(0xFF, 0, 0));
    EXPECT_EQ(skin_palette[15], Rgb(0, 0, 0xFF));
}

TEST_F(Skin, PaintingTwiceWritesTheSameImage) {
    Paint_Skin();
    const auto first = fake::calls;
    fake::calls.clear();
    Paint_Skin();
    EXPECT_EQ(fake::calls, first);
}

} // namespace
