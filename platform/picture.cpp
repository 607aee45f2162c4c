#include <X11/Xutil.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <string>

#include "platform/picture.h"
#include "platform/scale.h"
#include "platform/x11.h"

namespace {

struct Picture {
    std::string file_name;
    Pixmap pixmap = 0; // 0 until it is first drawn; each pixel a block of the scale's size
    int width = 0;     // in the picture's own pixels
    int height = 0;
    bool unreadable = false;
};
std::map<Bitmap, Picture> pictures;
Bitmap last_bitmap = 0;

// Reads the BMP once and keeps on the server the part of it that the
// window it is first drawn into can show, at the desktop's scale as the
// skin is, so that drawing it on every frame is one copy there.
bool Upload(Picture& picture, const x11::Window_State& window) {
    Picture_Pixels read;
    if (!Read_Bmp(picture.file_name.c_str(), read)) return false;
    const int scale = x11::Scale();
    const int width = std::min(read.width, Skin_Pixels(window.width, scale) - 2);
    const int height = std::min(read.height, Skin_Pixels(window.height, scale) - 2);
    if (width <= 0 || height <= 0) return false;
    const int screen_width = Screen_Pixels(width, scale), screen_height = Screen_Pixels(height, scale);
    Display* display = x11::Connect();
    const int screen = DefaultScreen(display);
    const int depth = DefaultDepth(display, screen);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0, nullptr,
                                 screen_width, screen_height, 32, 0);
    if (!image) return false;
    image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * screen_height));
    if (!image->data) {
        XDestroyImage(image);
        return false;
    }
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x)
            XPutPixel(
                image, x, y,
                x11::Pixel_Value(read.pixels[static_cast<std::size_t>(Skin_Pixels(y, scale)) * read.width +
                                             Skin_Pixels(x, scale)]));
    picture.pixmap = XCreatePixmap(display, DefaultRootWindow(display), screen_width, screen_height, depth);
    XPutImage(display, picture.pixmap, DefaultGC(display, screen), image, 0, 0, 0, 0, screen_width,
              screen_height);
    XDestroyImage(image);
    picture.width = width;
    picture.height = height;
    read = {};
    // The megabytes of pixels just freed would otherwise stay with the process.
    malloc_trim(0);
    return true;
}

} // namespace

// Only the header is read here, so that a file that is no picture gives 0;
// the pixels are read when the picture is first drawn, as reading and
// sending them here would hold back the skin's first paint by milliseconds.
Bitmap LoadImage(void*, const char* file_name, unsigned type, int, int, unsigned flags) {
    if (type != image_bitmap || !(flags & load_from_file) || !Bmp_Header_Fits(file_name)) return 0;
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(file_name, error);
    if (error) return 0;
    pictures[++last_bitmap] = {path.string()};
    return last_bitmap;
}

void Draw_Bitmap(int x, int y, Bitmap bitmap) {
    x11::Map_Opened();
    const auto found = pictures.find(bitmap);
    x11::Window_State& window = x11::windows[x11::last_opened];
    if (found == pictures.end() || !window.id) return;
    Picture& picture = found->second;
    if (!picture.pixmap && !picture.unreadable) picture.unreadable = !Upload(picture, window);
    if (picture.unreadable) return;
    window.shown = bitmap;
    // The picture is clipped to the client area, inside the frame.
    const int scale = x11::Scale();
    const int width = std::min(picture.width, Skin_Pixels(window.width, scale) - 2 - x);
    const int height = std::min(picture.height, Skin_Pixels(window.height, scale) - 2 - y);
    if (width <= 0 || height <= 0) return;
    Display* display = x11::display;
    XCopyArea(display, picture.pixmap, window.id, DefaultGC(display, DefaultScreen(display)), 0, 0,
              Screen_Pixels(width, scale), Screen_Pixels(height, scale), Screen_Pixels(x + 1, scale),
              Screen_Pixels(y + 1, scale));
}

void DeleteObject(Bitmap bitmap) {
    const auto found = pictures.find(bitmap);
    if (found == pictures.end()) return;
    if (found->second.pixmap) XFreePixmap(x11::display, found->second.pixmap);
    pictures.erase(found);
}
