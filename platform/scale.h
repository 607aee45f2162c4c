// The desktop's scale, apart from asking the X server for it, and the one
// transform between the program's pixels and the screen's. The program sees
// skin pixels only; the platform draws each as a square block of screen
// pixels, and every size, place, pixel and pointer position crosses between
// the two here.
#pragma once

#include "platform/platform.h"

constexpr int most_scale = 8; // a larger value is no real screen's

// The factor of an Xft.dpi value: 96 dpi is 1, rounded to the nearest whole
// factor with halves up (144 gives 2), at least 1 and at most most_scale.
// No value, or one that is no number, gives 1.
int Scale_Of_Dpi(const char* dpi);

// How one window's skin pixels lie on the screen: each a block of `scale` x
// `scale` screen pixels. Places on the screen and outer sizes count blocks
// from the screen's corner; a window's client area starts inside the frame,
// one block wide, that the platform draws around it.
struct Skin_Transform {
    int scale = 1;
};

constexpr int frame_width = 1; // in skin pixels, on each side

// A length or a place on the screen: a window's outer rectangle, the
// pointer's place on the screen.
constexpr int Screen_Pixels(Skin_Transform transform, int skin_pixels) {
    return skin_pixels * transform.scale;
}

// The block that holds a screen pixel, rounding down also left of and above
// 0, so that the block before 0 is -1 as a whole.
constexpr int Skin_Pixels(Skin_Transform transform, int screen_pixels) {
    const int scale = transform.scale;
    return screen_pixels >= 0 ? screen_pixels / scale : -((-screen_pixels + scale - 1) / scale);
}

// The window pixel at the top-left corner of a client pixel's block.
constexpr Point Window_Point(Skin_Transform transform, Point client) {
    return {Screen_Pixels(transform, client.x + frame_width),
            Screen_Pixels(transform, client.y + frame_width)};
}

// The client pixel whose block holds a window pixel: -1 on the frame's top
// and left, the client size on its bottom and right, and on outward.
constexpr Point Client_Point(Skin_Transform transform, Point window) {
    return {Skin_Pixels(transform, window.x) - frame_width, Skin_Pixels(transform, window.y) - frame_width};
}

// The client area of a window whose outer size is in screen pixels.
constexpr Point Client_Size(Skin_Transform transform, Point outer) {
    return {Skin_Pixels(transform, outer.x) - 2 * frame_width,
            Skin_Pixels(transform, outer.y) - 2 * frame_width};
}
