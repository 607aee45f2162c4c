#include <gtest/gtest.h>

#include "skin/skin.h"
#include "tests/fakes/fake.h"
#include "tests/support/expected_skin.h"

namespace {

using expected_skin::Rgb;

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
    for (int row = 0; row < skin_height; ++row) {
        for (int column = 0; column < skin_width; ++column) {
            const fake::Call& call = fake::calls[row * skin_width + column];
            EXPECT_EQ(call,
                      (fake::Call{"SetPixel",
                                  {77, column, row, static_cast<long>(expected_skin::At(column, row))}}))
                << "pixel " << column << ", " << row;
        }
    }
}

TEST_F(Skin, ColoursKeepTheirByteOrder) {
    EXPECT_EQ(skin_pixels[0][0], 0xFFFFFFu);       // white: the white corner fires while it is seen
    EXPECT_EQ(skin_pixels[5][5], Rgb(0xFF, 0, 0)); // "$0000FF" is red
    EXPECT_EQ(skin_pixels[9][5], Rgb(0, 0, 0xFF)); // "$FF0000" is blue
    EXPECT_EQ(skin_pixels[8][5], Rgb(0, 0, 0x80)); // D, half blue
    EXPECT_EQ(skin_pixels[1][4], Rgb(0, 0xC0, 0)); // A, three-quarter green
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
