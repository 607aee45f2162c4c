#include "platform/x11.h"

#include <optional>

namespace {

struct Pointer_Reading {
    Point client;
    Point screen;
    int buttons;
};

// Every question asked before the program next waits, handles events or
// moves a window gets the same reading: the loop asks for the position and
// then for the buttons on each frame, and each round trip wakes it once more.
std::optional<Pointer_Reading> reading;

// One round trip gives the pointer and the buttons as they are now, without
// waiting for their events.
Pointer_Reading Query_Pointer() {
    if (reading) return *reading;
    Display* display = x11::Connect();
    const Window window = x11::windows[1].id ? x11::windows[1].id : DefaultRootWindow(display);
    Window root, child;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, window, &root, &child, &root_x, &root_y, &x, &y, &mask)) {
        x = y = -1000; // the pointer is on another screen
    }
    const int buttons =
        (mask & Button1Mask ? 1 : 0) | (mask & Button3Mask ? 2 : 0) | (mask & Button2Mask ? 4 : 0);
    reading = Pointer_Reading{{x - 1, y - 1}, {root_x, root_y}, buttons};
    return *reading;
}

} // namespace

void x11::Forget_Pointer() { reading.reset(); }

Point Pointer_Position() { return Query_Pointer().client; }
Point Pointer_Screen_Position() { return Query_Pointer().screen; }
int Button_State() { return Query_Pointer().buttons; }
