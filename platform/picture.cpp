#include <X11/Xutil.h>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/picture.h"
#include "platform/x11.h"

namespace {

struct Size {
    int width;
    int height;
};
std::map<Bitmap, Size> pictures;

} // namespace

// Reads the BMP once and keeps it on the server, so that drawing it on every
// frame is one copy there.
Bitmap LoadImage(void*, const char* file_name, unsigned type, int, int, unsigned flags) {
    if (type != image_bitmap || !(flags & load_from_file)) return 0;
    Picture_Pixels picture;
    if (!Read_Bmp(file_name, picture)) return 0;

    Display* display = x11::Connect();
    const int screen = DefaultScreen(display);
    const int depth = DefaultDepth(display, screen);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0, nullptr, picture.width,
                                 picture.height, 32, 0);
    image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * picture.height));
    const Colour* pixel = picture.pixels.data();
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) XPutPixel(image, x, y, x11::Pixel_Value(*pixel++));
    const Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), picture.width, picture.height, depth);
    XPutImage(display, pixmap, DefaultGC(display, screen), image, 0, 0, 0, 0, picture.width, picture.height);
    XDestroyImage(image);
    pictures[pixmap] = {picture.width, picture.height};
    return pixmap;
}

void Draw_Bitmap(int x, int y, Bitmap bitmap) {
    const auto picture = pictures.find(bitmap);
    x11::Window_State& window = x11::windows[x11::last_opened];
    if (picture == pictures.end() || !window.id) return;
    window.shown = bitmap;
    // The picture is clipped to the client area, inside the frame.
    const int width = std::min(picture->second.width, window.width - 2 - x);
    const int height = std::min(picture->second.height, window.height - 2 - y);
    if (width <= 0 || height <= 0) return;
    Display* display = x11::display;
    XCopyArea(display, bitmap, window.id, DefaultGC(display, DefaultScreen(display)), 0, 0, width, height, x + 1,
              y + 1);
}

void DeleteObject(Bitmap bitmap) {
    if (pictures.erase(bitmap)) XFreePixmap(x11::display, bitmap);
}
