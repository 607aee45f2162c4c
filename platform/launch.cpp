// The desktop's start-up notification: a launch shown as starting until the
// program it started says it is up, or hands it over.
#include <cstdlib>
#include <cstring>

#include "platform/x11.h"

std::string x11::Take_Launch_Id() {
    const char* id = std::getenv(launch_id_variable);
    std::string taken = id ? id : "";
    // Not for the file chooser or anything else started from here.
    unsetenv(launch_id_variable);
    return taken;
}

// The launch is over, so the desktop no longer shows it as starting: the
// start-up notification's "remove" message, in pieces of 20 bytes from a
// window of this connection.
void x11::End_Launch(Display* display, const std::string& id) {
    std::string message = "remove: ID=";
    for (const char c : id) {
        if (c == ' ' || c == '"' || c == '\\') message += '\\';
        message += c;
    }
    message += '\0';
    const Window root = DefaultRootWindow(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = XCreateSimpleWindow(display, root, -100, -100, 1, 1, 0, 0, 0);
    event.xclient.message_type = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    event.xclient.format = 8;
    constexpr std::size_t piece = sizeof event.xclient.data.b;
    for (std::size_t at = 0; at < message.size(); at += piece) {
        std::memset(event.xclient.data.b, 0, piece);
        message.copy(event.xclient.data.b, piece, at);
        XSendEvent(display, root, False, PropertyChangeMask, &event);
        event.xclient.message_type = XInternAtom(display, "_NET_STARTUP_INFO", False);
    }
    XDestroyWindow(display, event.xclient.window);
}
