#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "platform/x11.h"
#include "resources/icon.h"

namespace x11 {

Display* display = nullptr;
Window_State windows[3];
int last_opened = 0;

} // namespace x11

namespace {

constexpr int skin_columns = 16;
constexpr int skin_rows = 8;
constexpr unsigned long frame_colour = 0x000000;

// What the skin window shows, kept so that an Expose can be answered here
// even while the program is busy in the file chooser or the info window.
Colour skin_copy[skin_rows][skin_columns];
bool skin_dirty = false;
bool skin_sent = false; // the server shows skin_copy
XImage* skin_image = nullptr;

int last_event_code[3];
bool close_requested = false;
Atom wm_protocols, wm_delete_window;

struct Channel_Layout {
    int shift;
    int bits;
};
Channel_Layout red, green, blue;

Channel_Layout Layout_Of(unsigned long mask) {
    Channel_Layout layout{0, 0};
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++layout.shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++layout.bits;
    }
    return layout;
}

unsigned long Place(unsigned value, Channel_Layout layout) {
    if (layout.bits >= 8) return static_cast<unsigned long>(value) << (layout.shift + layout.bits - 8);
    return static_cast<unsigned long>(value >> (8 - layout.bits)) << layout.shift;
}

unsigned Take(unsigned long pixel, Channel_Layout layout) {
    const unsigned long value = (pixel >> layout.shift) & ((1ul << layout.bits) - 1);
    if (layout.bits >= 8) return static_cast<unsigned>(value >> (layout.bits - 8));
    // Spread the bits over the whole byte, so that full intensity reads 0xFF.
    return static_cast<unsigned>(value * 255 / ((1ul << layout.bits) - 1));
}

// Reads are allowed to fail (an unmapped or off-screen window); no X error
// may end the program.
int x_error_code = 0;
int On_X_Error(Display*, XErrorEvent* error) {
    x_error_code = error->error_code;
    return 0;
}

int On_Lost_Display(Display*) {
    std::fputs("korvelt: lost the connection to the display\n", stderr);
    _exit(EXIT_FAILURE);
}

int Number_Of(Window id) {
    for (int number = 1; number <= 2; ++number)
        if (x11::windows[number].id == id) return number;
    return 0;
}

void Draw_Frame(int number) {
    const x11::Window_State& window = x11::windows[number];
    Display* display = x11::display;
    GC gc = DefaultGC(display, DefaultScreen(display));
    XSetForeground(display, gc, frame_colour);
    XDrawRectangle(display, window.id, gc, 0, 0, window.width - 1, window.height - 1);
}

void Set_Icon(Window id) {
    std::vector<unsigned long> property{icon_size, icon_size};
    for (int y = 0; y < icon_size; ++y) {
        for (int x = 0; x < icon_size; ++x) {
            const char digit = icon_rows[y][x];
            const int index = digit <= '9' ? digit - '0' : digit - 'A' + 10;
            property.push_back(icon_palette[index & 15]);
        }
    }
    Display* display = x11::display;
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(property.data()),
                    static_cast<int>(property.size()));
}

void Describe_Window(Window id, int width, int height) {
    Display* display = x11::display;
    // No title bar or border from the window manager: the frame is ours.
    const long motif_hints[5] = {2, 0, 0, 0, 0};
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, id, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif_hints), 5);

    XSizeHints size{};
    size.flags = USPosition | PPosition | PMinSize | PMaxSize;
    size.min_width = size.max_width = width;
    size.min_height = size.max_height = height;
    XSetWMNormalHints(display, id, &size);

    XClassHint class_hint{const_cast<char*>("korvelt"), const_cast<char*>("Korvelt")};
    XSetClassHint(display, id, &class_hint);
    XSetWMProtocols(display, id, &wm_delete_window, 1);
    const long pid = getpid();
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    Set_Icon(id);
}

// A window is ready to draw once the server has mapped it; a window manager
// may take a moment, so wait for the MapNotify, but never for ever.
void Wait_Until_Mapped(Window id) {
    XEvent event;
    for (int waited = 0; waited < 2000; waited += 10) {
        if (XCheckTypedWindowEvent(x11::display, id, MapNotify, &event)) return;
        pollfd connection{ConnectionNumber(x11::display), POLLIN, 0};
        poll(&connection, 1, 10);
    }
}

} // namespace

namespace x11 {

Display* Connect() {
    if (display) return display;
    display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        std::fprintf(stderr, "korvelt: cannot open the display \"%s\"\n", name ? name : "");
        std::exit(EXIT_FAILURE);
    }
    XSetErrorHandler(On_X_Error);
    XSetIOErrorHandler(On_Lost_Display);
    wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    red = Layout_Of(visual->red_mask);
    green = Layout_Of(visual->green_mask);
    blue = Layout_Of(visual->blue_mask);
    return display;
}

unsigned long Pixel_Value(Colour colour) {
    return Place(colour & 0xFF, red) | Place((colour >> 8) & 0xFF, green) |
           Place((colour >> 16) & 0xFF, blue);
}

Colour Colour_Of(unsigned long pixel) {
    return Take(pixel, red) | Take(pixel, green) << 8 | Take(pixel, blue) << 16;
}

void Flush_Drawing() {
    if (!skin_dirty || !windows[1].id) return;
    if (!skin_image) {
        const int screen = DefaultScreen(display);
        skin_image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                  ZPixmap, 0, nullptr, skin_columns, skin_rows, 32, 0);
        skin_image->data = static_cast<char*>(std::calloc(skin_image->bytes_per_line, skin_rows));
    }
    for (int y = 0; y < skin_rows; ++y)
        for (int x = 0; x < skin_columns; ++x) XPutPixel(skin_image, x, y, Pixel_Value(skin_copy[y][x]));
    XPutImage(display, windows[1].id, DefaultGC(display, DefaultScreen(display)), skin_image, 0, 0, 1, 1,
              skin_columns, skin_rows);
    skin_dirty = false;
    skin_sent = true;
}

void Redraw_Picture(int number) {
    Draw_Frame(number);
    if (number == 1) {
        skin_dirty = true;
        Flush_Drawing();
    } else if (windows[number].shown) {
        const int saved = last_opened;
        last_opened = number;
        Draw_Bitmap(0, 0, windows[number].shown);
        last_opened = saved;
    }
}

void Dispatch(const XEvent& event) {
    const int number = Number_Of(event.xany.window);
    if (!number) return;
    if (number == 1 && Handle_Drop(event)) return;
    switch (event.type) {
    case Expose:
        if (event.xexpose.count == 0) Redraw_Picture(number);
        last_event_code[number] = expose_event_code;
        break;
    case MapNotify:
    case ReparentNotify:
        last_event_code[number] = expose_event_code;
        break;
    case ClientMessage:
        if (number == 1 && event.xclient.message_type == wm_protocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_window)
            close_requested = true;
        last_event_code[number] = event.type;
        break;
    default:
        last_event_code[number] = event.type;
    }
}

} // namespace x11

void Open_Window(int number, int x, int y, int width, int height) {
    x11::Forget_Pointer();
    Display* display = x11::Connect();
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = x11::Pixel_Value(0x808080); // what a window without a picture shows
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask;
    const Window id =
        XCreateWindow(display, RootWindow(display, screen), x, y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    Describe_Window(id, width, height);
    if (number != 1 && x11::windows[1].id) XSetTransientForHint(display, id, x11::windows[1].id);
    x11::windows[number] = {id, width, height, 0};
    x11::last_opened = number;
    XMapRaised(display, id);
    // Some window managers place a window where they like; ask again for ours.
    XMoveWindow(display, id, x, y);
    Wait_Until_Mapped(id);
    Draw_Frame(number);
    XFlush(display);
}

void Set_Window_Title(int number, const char* text) {
    Display* display = x11::Connect();
    const Window id = x11::windows[number].id;
    if (!id) return;
    XStoreName(display, id, text);
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)));
}

void Move_Window(int number, int x, int y) {
    x11::Forget_Pointer();
    if (!x11::windows[number].id) return;
    XMoveWindow(x11::Connect(), x11::windows[number].id, x, y);
}

void Close_Window(int number) {
    x11::Forget_Pointer();
    if (!x11::windows[number].id) return;
    XDestroyWindow(x11::display, x11::windows[number].id);
    XFlush(x11::display);
    x11::windows[number] = {};
    last_event_code[number] = 0;
    if (number == 1) skin_sent = false;
}

Surface Window_Surface() { return x11::windows[1].id; }

void* Window_Handle() {
    if (!x11::windows[1].id) {
        std::fputs("korvelt: the skin window has no handle\n", stderr);
        std::exit(EXIT_FAILURE);
    }
    return reinterpret_cast<void*>(x11::windows[1].id);
}

void SetPixel(Surface surface, int x, int y, Colour colour) {
    if (surface != x11::windows[1].id || x < 0 || y < 0 || x >= skin_columns || y >= skin_rows) return;
    // The skin is painted again on every frame while its corner reads white:
    // pixels the server already shows need not be sent again.
    if (skin_sent && skin_copy[y][x] == colour) return;
    skin_copy[y][x] = colour;
    skin_dirty = true;
}

Colour GetPixel(Surface surface, int x, int y) {
    const x11::Window_State& window = x11::windows[1];
    if (!window.id || surface != window.id || x < 0 || y < 0 || x >= window.width - 2 ||
        y >= window.height - 2)
        return no_colour;
    x11::Flush_Drawing();
    x_error_code = 0;
    XImage* image = XGetImage(x11::display, window.id, x + 1, y + 1, 1, 1, AllPlanes, ZPixmap);
    if (!image || x_error_code) {
        if (image) XDestroyImage(image);
        return no_colour;
    }
    const Colour colour = x11::Colour_Of(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return colour;
}

void Process_Events() {
    x11::Forget_Pointer();
    Display* display = x11::Connect();
    x11::Flush_Drawing();
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        x11::Dispatch(event);
    }
}

int Last_Event_Code(int number) { return number >= 1 && number <= 2 ? last_event_code[number] : 0; }

bool Close_Requested() { return close_requested; }

// Sleeps on the X connection itself, so that new events end the wait at once.
void Wait_For_Event(int milliseconds) {
    x11::Forget_Pointer();
    Display* display = x11::Connect();
    x11::Flush_Drawing();
    XFlush(display);
    pollfd wanted[2] = {{ConnectionNumber(display), POLLIN, 0}, x11::Media_Bus_Wait()};
    poll(wanted, wanted[1].fd >= 0 ? 2 : 1, milliseconds > 0 ? milliseconds : 0);
    if (wanted[1].revents) x11::Serve_Media_Bus();
}
