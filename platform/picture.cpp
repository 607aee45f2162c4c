#include <SDL2/SDL.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/x11.h"

namespace {

struct Picture {
    int width;
    int height;
};
std::map<Bitmap, Picture> pictures;

constexpr int largest_pixmap = 32767; // X's limit for a pixmap's side

} // namespace

// Reads the BMP once and keeps it on the server, so that drawing it on every
// frame is one copy there.
Bitmap LoadImage(void*, const char* file_name, unsigned type, int, int, unsigned flags) {
    if (type != image_bitmap || !(flags & load_from_file)) return 0;
    SDL_Surface* loaded = SDL_LoadBMP(file_name);
    if (!loaded) return 0;
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_XRGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!rgb) return 0;
    if (rgb->w > largest_pixmap || rgb->h > largest_pixmap) {
        SDL_FreeSurface(rgb);
        return 0;
    }

    Display* display = x11::Connect();
    const int screen = DefaultScreen(display);
    const int depth = DefaultDepth(display, screen);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0, nullptr, rgb->w,
                                 rgb->h, 32, 0);
    image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * rgb->h));
    for (int y = 0; y < rgb->h; ++y) {
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(rgb->pixels) + y * rgb->pitch);
        for (int x = 0; x < rgb->w; ++x) {
            const Uint32 xrgb = row[x];
            const Colour colour = (xrgb >> 16 & 0xFF) | (xrgb & 0xFF00) | (xrgb & 0xFF) << 16;
            XPutPixel(image, x, y, x11::Pixel_Value(colour));
        }
    }
    const Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), rgb->w, rgb->h, depth);
    XPutImage(display, pixmap, DefaultGC(display, screen), image, 0, 0, 0, 0, rgb->w, rgb->h);
    XDestroyImage(image);
    pictures[pixmap] = {rgb->w, rgb->h};
    SDL_FreeSurface(rgb);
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
