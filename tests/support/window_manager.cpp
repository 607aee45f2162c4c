#include "tests/support/window_manager.h"

#include <X11/Xatom.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/spawn.h"

namespace {

bool Managed(const X_Server& x) {
    Display* display = x.Connection();
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &remaining, &data) == Success &&
        count == 1;
    if (data) XFree(data);
    return found;
}

} // namespace

Window_Manager::Window_Manager(const X_Server& x) {
    char home[] = "/tmp/korvelt-desktop-XXXXXX";
    if (!mkdtemp(home)) throw std::runtime_error("mkdtemp");
    home_ = home;
    pid_ = Spawn({"openbox"}, {"DISPLAY=" + x.Name(), "HOME=" + home_,
                               "XDG_CONFIG_HOME=" + home_ + "/.config", "PATH=/usr/bin:/bin"});
    if (!Eventually([&] { return Managed(x); }, 10000)) throw std::runtime_error("openbox did not start");
    // It names itself before it manages what is mapped, and a map asked for
    // in between is lost: map a window of ours until it is taken into a frame.
    Display* display = x.Connection();
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    const auto framed_now = [&] {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, probe, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        return parent != root;
    };
    bool framed = false;
    for (int attempt = 0; attempt < 50 && !framed; ++attempt) {
        XUnmapWindow(display, probe);
        XMapWindow(display, probe);
        XSync(display, False);
        framed = Eventually(framed_now, 200);
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    if (!framed) throw std::runtime_error("openbox manages no window");
}

Window_Manager::~Window_Manager() {
    Stop_Process(pid_, SIGTERM);
    std::filesystem::remove_all(home_);
}

std::string Name_Of(Desktop desktop) { return desktop == Desktop::openbox ? "Openbox" : "Bare"; }

void Close_From_Desktop(const X_Server& x, Window window, Desktop desktop) {
    if (desktop == Desktop::openbox) {
        const pid_t wmctrl = Spawn({"wmctrl", "-i", "-c", std::to_string(window)},
                                   {"DISPLAY=" + x.Name(), "PATH=/usr/bin:/bin"});
        waitpid(wmctrl, nullptr, 0);
        return;
    }
    Display* display = x.Connection();
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &message);
    XSync(display, False);
}
