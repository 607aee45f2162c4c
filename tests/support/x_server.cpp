#include "tests/support/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/spawn.h"

namespace {

int Ignore_X_Error(Display*, XErrorEvent*) { return 0; }

} // namespace

X_Server::X_Server(const std::string& screen) {
    // Xvfb picks a free display itself and tells its number on the pipe.
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        close(pipe_ends[0]);
        // Keep the server's chatter and the test's output apart.
        const int nothing = open("/dev/null", O_WRONLY);
        dup2(nothing, STDOUT_FILENO);
        dup2(nothing, STDERR_FILENO);
        const std::string fd = std::to_string(pipe_ends[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    // Bounded: an Xvfb that never answers fails the test instead of holding it.
    std::string number;
    char digit = 0;
    pollfd answer{pipe_ends[0], POLLIN, 0};
    while (digit != '\n' && poll(&answer, 1, 10000) == 1 && read(pipe_ends[0], &digit, 1) == 1)
        if (digit != '\n') number += digit;
    close(pipe_ends[0]);
    if (number.empty()) {
        Stop_Process(pid_, SIGKILL);
        throw std::runtime_error("Xvfb did not start");
    }
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) throw std::runtime_error("cannot connect to " + name_);
    XSetErrorHandler(Ignore_X_Error);
}

X_Server::~X_Server() { Kill(); }

void X_Server::Kill() {
    if (pid_ <= 0) return;
    if (display_) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    Stop_Process(pid_, SIGTERM);
}

std::string X_Server::Title(Window window) const {
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(display_, "UTF8_STRING", False), &type, &format, &count, &remaining,
                           &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display_, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

namespace {

bool Has_State(Display* display, Window window) {
    Atom type = 0;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, "WM_STATE", False), 0, 0, False, AnyPropertyType,
                       &type, &format, &count, &remaining, &data);
    if (data) XFree(data);
    return type != 0;
}

// Under a window manager a top-level window is its frame: the program's own
// window is the one inside it that the manager gave a WM_STATE.
Window Client_Of(Display* display, Window top) {
    if (Has_State(display, top)) return top;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window client = top;
    if (XQueryTree(display, top, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && client == top; ++i) {
            const Window inner = Client_Of(display, children[i]);
            if (Has_State(display, inner)) client = inner;
        }
    }
    if (children) XFree(children);
    return client;
}

} // namespace

std::vector<Window> X_Server::Windows() const {
    std::vector<Window> mapped;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return mapped;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
            mapped.push_back(Client_Of(display_, children[i]));
    }
    if (children) XFree(children);
    return mapped;
}

std::optional<Window> X_Server::Find_Window(const std::string& title, int timeout_ms) const {
    std::optional<Window> found;
    Eventually(
        [&] {
            for (const Window window : Windows())
                if (Title(window) == title) found = window;
            return found.has_value();
        },
        timeout_ms);
    return found;
}

Rect X_Server::Geometry(Window window) const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::vector<std::uint32_t> X_Server::Read_Screen(Rect area) const {
    std::vector<std::uint32_t> pixels;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, area.width, area.height,
                              AllPlanes, ZPixmap);
    if (!image) return pixels;
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const unsigned long value = XGetPixel(image, x, y); // Xvfb's 24-bit visual is 0x00RRGGBB
            pixels.push_back((value >> 16 & 0xFF) | (value & 0xFF00) | (value & 0xFF) << 16);
        }
    }
    XDestroyImage(image);
    return pixels;
}

void X_Server::Move_Pointer(int x, int y) const {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
}

void X_Server::Press(int button) const {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
}

void X_Server::Release(int button) const {
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

void X_Server::Click(int x, int y, int hold_ms) const {
    Move_Pointer(x, y);
    Sleep_Ms(30);
    Press();
    Sleep_Ms(hold_ms);
    Release();
    Sleep_Ms(30);
}

void X_Server::Key(unsigned long keysym) const {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
}

Window X_Server::Cover_Corner(std::uint32_t colour, int size) const {
    const Window cover =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(size),
                            static_cast<unsigned>(size), 0, 0, colour);
    XSizeHints place{};
    place.flags = USPosition;
    XSetWMNormalHints(display_, cover, &place);
    const long no_frame[5] = {2, 0, 0, 0, 0};
    const Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display_, cover, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(no_frame), 5);
    XMapRaised(display_, cover);
    XSync(display_, False);
    return cover;
}

Window X_Server::Cover_Unmanaged(std::uint32_t colour) const {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = colour;
    attributes.override_redirect = True;
    const Window cover =
        XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 40, 20, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(display_, cover);
    XSync(display_, False);
    return cover;
}
