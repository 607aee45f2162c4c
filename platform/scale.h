// The desktop's scale, apart from asking the X server for it: how many
// screen pixels wide each skin pixel is drawn, and the mapping between the
// two. The program sees skin pixels only; the platform draws each as a square
// block of screen pixels.
#pragma once

constexpr int most_scale = 8; // a larger value is no real screen's

// The factor of an Xft.dpi value: 96 dpi is 1, rounded to the nearest whole
// factor with halves up (144 gives 2), at least 1 and at most most_scale.
// No value, or one that is no number, gives 1.
int Scale_Of_Dpi(const char* dpi);

constexpr int Screen_Pixels(int skin_pixels, int scale) { return skin_pixels * scale; }

// The skin pixel that holds a screen pixel, rounding down also left of and
// above 0, so that the block before 0 is -1 as a whole.
constexpr int Skin_Pixels(int screen_pixels, int scale) {
    return screen_pixels >= 0 ? screen_pixels / scale : -((-screen_pixels + scale - 1) / scale);
}
