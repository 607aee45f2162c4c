#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/x11.h"
#include "resources/icon.h"

namespace x11 {

Display* display = nullptr;
Window_State windows[info_window + 1];
int last_opened = 0;

} // namespace x11

namespace {

constexpr unsigned long frame_colour = 0x000000;

// What the skin window shows, kept so that an Expose can be answered here
// even while the program is busy in the file chooser or the info window.
Colour skin_copy[skin_height][skin_width];
bool skin_sent = false; // the server shows skin_copy
// The skin pixels set since they were last sent, as the rectangle that
// holds them; empty when left > right.
struct Changed_Pixels {
    int left = skin_width, top = skin_height, right = -1, bottom = -1;
};
Changed_Pixels changed;
XImage* skin_image = nullptr; // the client area, at the skin's scale

// The image that the read-back's pixel is taken from, made once: each
// reply's bytes are read in place through it.
XImage* read_back_image = nullptr;

int last_event_code[info_window + 1];
bool close_requested = false;
Atom wm_protocols, wm_delete_window;
int opened_unmapped = 0; // the window number Map_Opened maps

// The skin pixel that GetPixel reads, asked for before the frame's sleep
// and read after it: the answer is there by then, and reading it costs no
// wait of its own.
struct Read_Back {
    bool asked = false;
    bool stale = false; // pixels were sent after it was asked for
    xcb_get_image_cookie_t cookie{};
    Point pixel{0, 0};
};
Read_Back read_back;
bool pixel_wanted = false; // GetPixel has been called: keep asking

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

// The skin window is the player's face: once another program has destroyed
// it, or a window of its own that it had taken the skin into, the player
// ends as on the desktop's close, with its usual shut-down.
bool skin_lost = false;
void Lose_Skin_Window() {
    if (skin_lost) return;
    skin_lost = true;
    Say("the skin window was destroyed by another program");
    close_requested = true;
}

bool Is_Ours(Display* display, XID resource) {
    const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(display));
    return (resource & ~setup->resource_id_mask) == setup->resource_id_base;
}

// An error on the skin window says that it is gone. Any other failure of
// the player's own requests is said once for each request and error (a
// picture too large for the server, say); one about another client's window
// (a drop's source that has closed) tells nothing of the player. The skin's
// read-back takes its errors with its reply, never here.
std::set<std::pair<int, int>> errors_said;
int On_X_Error(Display* display, XErrorEvent* error) {
    const bool about_window = error->error_code == BadWindow || error->error_code == BadDrawable;
    const Window skin = x11::windows[skin_window].id;
    if (about_window && skin && error->resourceid == skin) {
        Lose_Skin_Window();
        return 0;
    }
    const bool about_resource = about_window || error->error_code == BadPixmap || error->error_code == BadGC;
    if (about_resource && !Is_Ours(display, error->resourceid)) return 0;
    if (!errors_said.insert({error->request_code, error->error_code}).second) return 0;
    char what[128], request[64];
    XGetErrorText(display, error->error_code, what, sizeof what);
    const std::string code = std::to_string(error->request_code);
    XGetErrorDatabaseText(display, "XRequest", code.c_str(), code.c_str(), request, sizeof request);
    Say(std::string("the X server refused a request (") + request + "): " + what);
    return 0;
}

int On_Lost_Display(Display*) {
    Say("lost the connection to the display");
    _exit(EXIT_FAILURE);
}

int Number_Of(Window id) {
    for (int number = skin_window; number <= info_window; ++number)
        if (x11::windows[number].id == id) return number;
    return 0;
}

void Draw_Frame(int number) {
    const x11::Window_State& window = x11::windows[number];
    Display* display = x11::display;
    GC gc = DefaultGC(display, DefaultScreen(display));
    XSetForeground(display, gc, frame_colour);
    for (int inset = 0; inset < Screen_Pixels(window.transform, frame_width); ++inset)
        XDrawRectangle(display, window.id, gc, inset, inset, window.width - 1 - 2 * inset,
                       window.height - 1 - 2 * inset);
}

Colour Icon_Colour(int x, int y) { // 0xAARRGGBB
    const char digit = icon_rows[y][x];
    return icon_palette[(digit <= '9' ? digit - '0' : digit - 'A' + 10) & 15];
}

// The older icon of WM_HINTS, for window managers and pagers without
// _NET_WM_ICON: one pixmap for the program's windows, made once, as the
// server keeps it until the connection ends.
Pixmap Icon_Pixmap() {
    static Pixmap pixmap = 0;
    if (pixmap) return pixmap;
    Display* display = x11::display;
    const int screen = DefaultScreen(display);
    pixmap = XCreatePixmap(display, RootWindow(display, screen), icon_size, icon_size,
                           DefaultDepth(display, screen));
    GC gc = DefaultGC(display, screen);
    for (int y = 0; y < icon_size; ++y) {
        for (int x = 0; x < icon_size; ++x) {
            const Colour argb = Icon_Colour(x, y);
            XSetForeground(display, gc,
                           x11::Pixel_Value((argb >> 16 & 0xFF) | (argb & 0xFF00) | (argb & 0xFF) << 16));
            XDrawPoint(display, pixmap, gc, x, y);
        }
    }
    return pixmap;
}

void Set_Icon(Window id, XWMHints& hints) {
    Display* display = x11::display;
    std::vector<unsigned long> property{icon_size, icon_size};
    for (int y = 0; y < icon_size; ++y)
        for (int x = 0; x < icon_size; ++x) property.push_back(Icon_Colour(x, y));
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(property.data()),
                    static_cast<int>(property.size()));

    hints.icon_pixmap = Icon_Pixmap();
    hints.flags |= IconPixmapHint;
}

// Everything the desktop reads of a window, set before it is first mapped.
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
    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    Set_Icon(id, hints);
    XClassHint class_hint{const_cast<char*>("korvelt"), const_cast<char*>("Korvelt")};
    // Also names the machine (WM_CLIENT_MACHINE), which _NET_WM_PID needs.
    XSetWMProperties(display, id, nullptr, nullptr, nullptr, 0, &size, &hints, &class_hint);
    XSetWMProtocols(display, id, &wm_delete_window, 1);
    const long pid = getpid();
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
}

// The launch the desktop started this program with, told on the skin window
// so that the window manager weighs its focus against the launch's time, and
// ended once the skin is up.
std::string launch_id;

void Tell_Launch(Window id) {
    launch_id = x11::Take_Launch_Id();
    if (launch_id.empty()) return;
    XChangeProperty(x11::display, id, XInternAtom(x11::display, "_NET_STARTUP_ID", False),
                    XInternAtom(x11::display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(launch_id.data()),
                    static_cast<int>(launch_id.size()));
}

void Name_Window(Window id, const char* text) {
    Display* display = x11::display;
    XStoreName(display, id, text);
    XChangeProperty(display, id, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)));
}

void Forget_Read_Back() {
    if (read_back.asked) xcb_discard_reply(XGetXCBConnection(x11::display), read_back.cookie.sequence);
    read_back.asked = false;
}

} // namespace

// The read-back is asked for in the frame's wait, after the frame's pixels
// have been sent.
void x11::Ask_Read_Back() {
    if (read_back.asked && read_back.stale) Forget_Read_Back();
    const x11::Window_State& skin = x11::windows[skin_window];
    if (read_back.asked || !pixel_wanted || !skin.id) return;
    const Point place = Window_Point(skin.transform, read_back.pixel);
    read_back.cookie = xcb_get_image(XGetXCBConnection(x11::display), XCB_IMAGE_FORMAT_Z_PIXMAP,
                                     static_cast<xcb_drawable_t>(skin.id), static_cast<int16_t>(place.x),
                                     static_cast<int16_t>(place.y), 1, 1, ~0u);
    read_back.asked = true;
    read_back.stale = false;
}

namespace {

Colour Take_Read_Back() {
    read_back.asked = false;
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(XGetXCBConnection(x11::display), read_back.cookie, &error);
    std::free(error);
    if (!reply) return no_colour; // the window is not viewable
    Display* display = x11::display;
    if (!read_back_image) {
        const int screen = DefaultScreen(display);
        read_back_image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                       ZPixmap, 0, nullptr, 1, 1, 32, 0);
    }
    Colour colour = no_colour;
    // A window of another depth than the screen's, which ours are not, would
    // lay its pixel out otherwise.
    if (read_back_image && reply->depth == read_back_image->depth) {
        read_back_image->data = reinterpret_cast<char*>(xcb_get_image_data(reply));
        colour = x11::Colour_Of(XGetPixel(read_back_image, 0, 0));
        read_back_image->data = nullptr; // the reply's
    }
    std::free(reply);
    return colour;
}

// A window is ready to draw once the server has mapped it; a window manager
// may take a moment, so wait for the MapNotify, but never for ever.
void Wait_Until_Mapped(int number) {
    constexpr std::uint32_t longest_ms = 2000;
    const std::uint32_t start = Tick_Count();
    // The MapNotify may have come in with a reply already, where the wait's
    // poll would not see it.
    x11::Read_Events();
    while (x11::windows[number].id && !x11::windows[number].mapped && Tick_Count() - start < longest_ms)
        x11::Wait(static_cast<int>(longest_ms - (Tick_Count() - start)), x11::Wake::on_event);
}

// Colours are worked out from the visual's channel masks; a display with a
// colour map to fill (8-bit PseudoColor and its kin) has none.
void Require_True_Colour(Display* display) {
    const int screen = DefaultScreen(display);
    if (DefaultVisual(display, screen)->c_class == TrueColor) return;
    Say("this display is not supported: its " + std::to_string(DefaultDepth(display, screen)) +
        "-bit colours are not TrueColor");
    std::exit(EXIT_FAILURE);
}

bool Is_Close_Request(const XEvent& event) {
    return event.xclient.message_type == wm_protocols &&
           static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_window;
}

} // namespace

namespace x11 {

Display* Connect() {
    if (display) return display;
    display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        Say(std::string("cannot open the display \"") + (name ? name : "") + "\"");
        std::exit(EXIT_FAILURE);
    }
    Require_True_Colour(display);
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

// One put of the rectangle that holds the pixels set since the last, each
// drawn as its block; nothing when none changed.
void Flush_Drawing() {
    const Window_State& skin = windows[skin_window];
    if (changed.left > changed.right || !skin.id) return;
    const Skin_Transform transform = skin.transform;
    const int screen = DefaultScreen(display);
    if (!skin_image) {
        const int width = Screen_Pixels(transform, skin_width),
                  height = Screen_Pixels(transform, skin_height);
        skin_image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                  ZPixmap, 0, nullptr, width, height, 32, 0);
        skin_image->data = static_cast<char*>(std::calloc(skin_image->bytes_per_line, height));
    }
    const int scale = transform.scale;
    for (int row = changed.top; row <= changed.bottom; ++row) {
        for (int column = changed.left; column <= changed.right; ++column) {
            const unsigned long pixel = Pixel_Value(skin_copy[row][column]);
            const int left = Screen_Pixels(transform, column), top = Screen_Pixels(transform, row);
            for (int y = top; y < top + scale; ++y)
                for (int x = left; x < left + scale; ++x) XPutPixel(skin_image, x, y, pixel);
        }
    }
    const Point from{Screen_Pixels(transform, changed.left), Screen_Pixels(transform, changed.top)};
    const Point to = Window_Point(transform, {changed.left, changed.top});
    XPutImage(display, skin.id, DefaultGC(display, screen), skin_image, from.x, from.y, to.x, to.y,
              static_cast<unsigned>(Screen_Pixels(transform, changed.right - changed.left + 1)),
              static_cast<unsigned>(Screen_Pixels(transform, changed.bottom - changed.top + 1)));
    changed = {};
    skin_sent = true;
    read_back.stale = true;
}

void Map_Opened() {
    const int number = opened_unmapped;
    if (!number) return;
    opened_unmapped = 0;
    const Window id = windows[number].id;
    XMapRaised(display, id);
    // Some window managers place a window where they like; ask again for ours.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, id, &attributes);
    XMoveWindow(display, id, attributes.x, attributes.y);
    Wait_Until_Mapped(number);
    if (!windows[number].id) return; // closed while it was being mapped
    Draw_Frame(number);
    if (number == skin_window && !launch_id.empty()) End_Launch(display, std::exchange(launch_id, {}));
    XFlush(display);
}

void Redraw_Picture(int number) {
    Draw_Frame(number);
    if (number == skin_window) {
        changed = {0, 0, skin_width - 1, skin_height - 1};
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
    if (number == skin_window && Handle_Drop(event)) return;
    switch (event.type) {
    case Expose:
        if (event.xexpose.count == 0) Redraw_Picture(number);
        last_event_code[number] = expose_event_code;
        break;
    case MapNotify:
        windows[number].mapped = true;
        last_event_code[number] = expose_event_code;
        break;
    case ReparentNotify:
        last_event_code[number] = expose_event_code;
        break;
    case DestroyNotify:
        if (number == skin_window) Lose_Skin_Window();
        last_event_code[number] = event.type;
        break;
    case UnmapNotify:
        windows[number].mapped = false;
        Note_Window_Gone(number);
        last_event_code[number] = event.type;
        break;
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
        Note_Pointer_Event(event, number);
        last_event_code[number] = event.type;
        break;
    case KeyPress:
        // Escape closes the info window, as a click on it does.
        if (number == info_window &&
            XkbKeycodeToKeysym(display, static_cast<KeyCode>(event.xkey.keycode), 0, 0) == XK_Escape)
            Note_Click();
        last_event_code[number] = event.type;
        break;
    case ClientMessage:
        // The desktop's close: the skin's ends the program, the info window's closes it.
        if (Is_Close_Request(event)) {
            if (number == skin_window)
                close_requested = true;
            else
                Note_Click();
        }
        last_event_code[number] = event.type;
        break;
    default:
        last_event_code[number] = event.type;
    }
}

// One read of the connection; what handling an event reads in with a reply
// of its own is handled too.
void Read_Events() {
    Flush_Drawing();
    XEventsQueued(display, QueuedAfterReading);
    while (XQLength(display)) {
        XEvent event;
        XNextEvent(display, &event);
        Dispatch(event);
    }
    Pointer_Events_Read();
}

} // namespace x11

// The window is made here and mapped by the next call that needs it.
void Open_Window(int number, int x, int y, int width, int height) {
    Display* display = x11::Connect();
    x11::Map_Opened();
    const Skin_Transform desktop = x11::Desktop_Scale();
    // The info window's place is reckoned on the monitor Screen_Size
    // measured; the skin's on the whole screen.
    const Placed_Window placed =
        number == skin_window
            ? Placed_Window{Screen_Pixels(desktop, x), Screen_Pixels(desktop, y),
                            Screen_Pixels(desktop, width), Screen_Pixels(desktop, height), desktop}
            : Place_On_Monitor(x11::Measured_Monitor(), desktop, {x, y}, {width, height});
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = x11::Pixel_Value(0x808080); // what a window without a picture shows
    // Motion only while a button is held: a press and where it goes.
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                            ButtonMotionMask | (number == skin_window ? 0 : KeyPressMask);
    const Window id =
        XCreateWindow(display, RootWindow(display, screen), placed.x, placed.y, placed.width, placed.height,
                      0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    Describe_Window(id, placed.width, placed.height);
    if (number == skin_window) Tell_Launch(id);
    if (number != skin_window) {
        Name_Window(id, "Korvelt");
        if (x11::windows[skin_window].id) XSetTransientForHint(display, id, x11::windows[skin_window].id);
    }
    x11::windows[number] = {id, placed.width, placed.height, placed.transform, 0, 0, false};
    x11::last_opened = number;
    opened_unmapped = number;
}

void Set_Window_Title(int number, const char* text) {
    x11::Connect();
    if (x11::windows[number].id) Name_Window(x11::windows[number].id, text);
}

void Move_Window(int number, int x, int y) {
    x11::Map_Opened();
    if (!x11::windows[number].id) return;
    const Skin_Transform desktop = x11::Desktop_Scale();
    XMoveWindow(x11::Connect(), x11::windows[number].id, Screen_Pixels(desktop, x),
                Screen_Pixels(desktop, y));
}

void Close_Window(int number) {
    if (!x11::windows[number].id) return;
    if (opened_unmapped == number) opened_unmapped = 0;
    if (number == skin_window) Forget_Read_Back();
    XDestroyWindow(x11::display, x11::windows[number].id);
    // The picture at the window's scale: at 8 it is 64 MB of the X server's.
    if (x11::windows[number].picture) XFreePixmap(x11::display, x11::windows[number].picture);
    XFlush(x11::display);
    x11::Note_Window_Gone(number);
    x11::windows[number] = {};
    last_event_code[number] = 0;
    if (number == skin_window) skin_sent = false;
}

Surface Window_Surface() {
    x11::Map_Opened();
    return x11::windows[skin_window].id;
}

void* Window_Handle() {
    if (!x11::windows[skin_window].id) {
        Say("the skin window has no handle");
        std::exit(EXIT_FAILURE);
    }
    return reinterpret_cast<void*>(x11::windows[skin_window].id);
}

void SetPixel(Surface surface, int x, int y, Colour colour) {
    if (surface != x11::windows[skin_window].id || x < 0 || y < 0 || x >= skin_width || y >= skin_height)
        return;
    // The skin is painted again on every frame while its corner reads white:
    // pixels the server already shows need not be sent again.
    if (skin_sent && skin_copy[y][x] == colour) return;
    skin_copy[y][x] = colour;
    changed = {std::min(changed.left, x), std::min(changed.top, y), std::max(changed.right, x),
               std::max(changed.bottom, y)};
}

Colour GetPixel(Surface surface, int x, int y) {
    const x11::Window_State& window = x11::windows[skin_window];
    const Point client = Client_Size(window.transform, {window.width, window.height});
    if (!window.id || surface != window.id || x < 0 || y < 0 || x >= client.x || y >= client.y)
        return no_colour;
    x11::Map_Opened();
    x11::Flush_Drawing();
    pixel_wanted = true;
    if (read_back.pixel.x != x || read_back.pixel.y != y || read_back.stale) {
        // Not the one asked for in the wait: ask now, and wait for the answer.
        Forget_Read_Back();
        read_back.pixel = {x, y};
    }
    x11::Ask_Read_Back();
    return Take_Read_Back();
}

int Last_Event_Code(int number) {
    return number >= skin_window && number <= info_window ? last_event_code[number] : 0;
}

bool Close_Requested() { return close_requested; }

unsigned x11::Read_Back_Request() { return read_back.asked ? read_back.cookie.sequence : 0; }