#include <X11/Xutil.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <string>

#include "platform/picture.h"
#include "platform/x11.h"

namespace {

struct Picture {
    std::string file_name;
    // What the window it was first drawn into can show of it, one colour a
    // picture pixel, read then and kept: each opening of a window scales it
    // from here, reading no file.
    Picture_Pixels shown;
    bool unreadable = false;
};
std::map<Bitmap, Picture> pictures;
Bitmap last_bitmap = 0;

// The picture's pixels are read when it is first drawn, at most as many as
// the window's client area holds; a larger picture costs its whole size
// only while it is read.
bool Read_Shown_Part(Picture& picture, Point client) {
    Picture_Pixels read;
    if (!Read_Bmp(picture.file_name.c_str(), read)) return false;
    const int width = std::min(read.width, client.x), height = std::min(read.height, client.y);
    if (width <= 0 || height <= 0) return false;
    Picture_Pixels& shown = picture.shown;
    shown = {width, height, {}};
    shown.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto row = read.pixels.begin() + static_cast<std::ptrdiff_t>(y) * read.width;
        shown.pixels.insert(shown.pixels.end(), row, row + width);
    }
    read = {};
    // The megabytes of pixels just freed would otherwise stay with the process.
    malloc_trim(0);
    return true;
}

// The picture at the window's scale, sent a band of one picture row at a
// time, so that the process never holds the scaled picture whole.
Pixmap Upload(const Picture_Pixels& shown, Skin_Transform transform) {
    Display* display = x11::Connect();
    const int screen = DefaultScreen(display);
    const int depth = DefaultDepth(display, screen);
    const int width = Screen_Pixels(transform, shown.width), height = Screen_Pixels(transform, shown.height);
    const int band = Screen_Pixels(transform, 1);
    XImage* image =
        XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0, nullptr, width, band, 32, 0);
    if (!image) return 0;
    const auto row_bytes = static_cast<std::size_t>(image->bytes_per_line);
    image->data = static_cast<char*>(std::malloc(row_bytes * band));
    if (!image->data) {
        XDestroyImage(image);
        return 0;
    }
    const Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), width, height, depth);
    for (int row = 0; row < shown.height; ++row) {
        for (int x = 0; x < width; ++x)
            XPutPixel(
                image, x, 0,
                x11::Pixel_Value(
                    shown.pixels[static_cast<std::size_t>(row) * shown.width + Skin_Pixels(transform, x)]));
        for (int y = 1; y < band; ++y) std::memcpy(image->data + y * row_bytes, image->data, row_bytes);
        XPutImage(display, pixmap, DefaultGC(display, screen), image, 0, 0, 0, Screen_Pixels(transform, row),
                  width, band);
    }
    XDestroyImage(image);
    return pixmap;
}

} // namespace

// Only the header is read here, so that a file that is no picture gives 0;
// the pixels are read when the picture is first drawn, as reading and
// sending them here would hold back the skin's first paint by milliseconds.
Bitmap LoadImage(void*, const char* file_name, unsigned type, int, int, unsigned flags) {
    if (type != image_bitmap || !(flags & load_from_file) || !Bmp_Header_Fits(file_name)) return 0;
    const std::string path = Absolute_Path(file_name);
    if (path.empty()) return 0;
    pictures[++last_bitmap] = {path, {}, false};
    return last_bitmap;
}

// The window keeps the picture on the server at its own scale until it
// closes, so that drawing it on every frame is one copy there.
void Draw_Bitmap(int x, int y, Bitmap bitmap) {
    x11::Map_Opened();
    const auto found = pictures.find(bitmap);
    x11::Window_State& window = x11::windows[x11::last_opened];
    if (found == pictures.end() || !window.id) return;
    Picture& picture = found->second;
    const Skin_Transform transform = window.transform;
    const Point client = Client_Size(transform, {window.width, window.height});
    if (picture.shown.pixels.empty() && !picture.unreadable)
        picture.unreadable = !Read_Shown_Part(picture, client);
    if (picture.unreadable) return;
    if (window.shown != bitmap || !window.picture) {
        if (window.picture) XFreePixmap(x11::display, window.picture);
        window.picture = Upload(picture.shown, transform);
        window.shown = window.picture ? bitmap : 0;
        if (!window.picture) return;
    }
    // The picture is clipped to the client area, inside the frame.
    const int width = std::min(picture.shown.width, client.x - x);
    const int height = std::min(picture.shown.height, client.y - y);
    if (width <= 0 || height <= 0) return;
    const Point to = Window_Point(transform, {x, y});
    Display* display = x11::display;
    XCopyArea(display, window.picture, window.id, DefaultGC(display, DefaultScreen(display)), 0, 0,
              Screen_Pixels(transform, width), Screen_Pixels(transform, height), to.x, to.y);
}

void DeleteObject(Bitmap bitmap) {
    const auto found = pictures.find(bitmap);
    if (found == pictures.end()) return;
    for (x11::Window_State& window : x11::windows) {
        if (window.shown != bitmap) continue;
        if (window.picture) XFreePixmap(x11::display, window.picture);
        window.picture = 0;
        window.shown = 0;
    }
    pictures.erase(found);
}
