// The pointer and the buttons as the program's own windows receive them:
// a press on another window never reaches us, and the implicit grab of a
// press on ours keeps its motion and its release coming while it is held
// outside. The answers are as of the last events read.
#include <X11/Xlib.h>
#include <deque>

#include "platform/x11.h"

namespace {

struct Pointer_State {
    int buttons = 0;
    Point client{-1000, -1000}; // skin window client coordinates, in skin pixels
    Point screen{-1000, -1000}; // in skin pixels too: blocks of the scale's size
};

constexpr std::size_t most_changes_kept = 32;

Pointer_State latest;             // as of the last event read
std::deque<Pointer_State> coming; // read from the server, not yet shown
Pointer_State shown;              // what the program is told
// The shown buttons changed and Button_State has not told it yet: a press
// and its release read together must still be seen as a press, at the
// press's own place, and a release then a new press must not merge.
bool change_untold = false;
int held = 0;            // pressed on our windows and not yet let go
int spent = 0;           // held, but their press is used up: shown as let go
int grab_window = 0;     // the window whose press holds the buttons
bool grab_lost = false;  // that window went while they were held
Point skin_origin{0, 0}; // the skin window's corner on the screen, in screen pixels

int Mask_Of(unsigned button) {
    switch (button) {
    case Button1:
        return 1;
    case Button3:
        return 2;
    case Button2:
        return 4;
    default:
        return 0; // the wheel
    }
}

void Push() {
    Pointer_State state = latest;
    state.buttons = held & ~spent;
    // Motion replaces the motion before it, never the press or release before it.
    const auto Buttons_Before = [](std::size_t index) {
        return index ? coming[index - 1].buttons : shown.buttons;
    };
    const bool after_motion = !coming.empty() && coming.back().buttons == state.buttons &&
                              Buttons_Before(coming.size() - 1) == state.buttons;
    if (after_motion)
        coming.back() = state;
    else
        coming.push_back(state);
    if (coming.size() > most_changes_kept) coming.pop_front();
}

void Let_Go(int buttons) {
    if (!(held & buttons)) return;
    held &= ~buttons;
    spent &= ~buttons;
    Push();
}

// With the window of the grab gone, the buttons' release may go to some
// other client: ask the server until they are let go.
void Follow_Lost_Grab() {
    if (!grab_lost) return;
    Window root, child;
    int root_x, root_y, x, y;
    unsigned mask = 0;
    XQueryPointer(x11::display, DefaultRootWindow(x11::display), &root, &child, &root_x, &root_y, &x, &y,
                  &mask);
    const int now_held =
        (mask & Button1Mask ? 1 : 0) | (mask & Button3Mask ? 2 : 0) | (mask & Button2Mask ? 4 : 0);
    Let_Go(held & ~now_held);
    if (!held) grab_lost = false;
}

} // namespace

namespace x11 {

void Note_Pointer_Event(const XEvent& event, int number) {
    const int x = event.type == MotionNotify ? event.xmotion.x : event.xbutton.x;
    const int y = event.type == MotionNotify ? event.xmotion.y : event.xbutton.y;
    const Point root = event.type == MotionNotify ? Point{event.xmotion.x_root, event.xmotion.y_root}
                                                  : Point{event.xbutton.x_root, event.xbutton.y_root};
    if (number == skin_window) skin_origin = {root.x - x, root.y - y};
    // The screen is read as a grid of blocks the size of a skin pixel: a
    // window that Move_Window places on it keeps the skin pixel under the
    // pointer under it while dragged.
    const Skin_Transform desktop = Desktop_Scale();
    latest.screen = {Skin_Pixels(desktop, root.x), Skin_Pixels(desktop, root.y)};
    latest.client =
        Client_Point(windows[skin_window].transform, {root.x - skin_origin.x, root.y - skin_origin.y});

    if (event.type == ButtonPress) {
        const int button = Mask_Of(event.xbutton.button);
        if (!button) return;
        // A press of a button held already: its release went to another
        // client after the window of its grab went. It was let go first.
        if (held & button) Let_Go(button);
        if (!held) {
            grab_window = number;
            grab_lost = false;
        }
        held |= button;
        spent &= ~button;
        Push();
    } else if (event.type == ButtonRelease) {
        Let_Go(Mask_Of(event.xbutton.button)); // a release whose press went elsewhere changes nothing
    } else if (held) {
        Push();
    }
}

void Note_Click() {
    Pointer_State click = latest;
    click.buttons = (held & ~spent) | 1;
    coming.push_back(click);
    Push();
}

void Note_Window_Gone(int number) {
    if (held && number == grab_window) grab_lost = true;
}

void Pointer_Events_Read() {
    Follow_Lost_Grab();
    while (!coming.empty()) {
        const Pointer_State& next = coming.front();
        const bool button_change = next.buttons != shown.buttons;
        if (change_untold && (button_change || shown.buttons != 0)) break;
        change_untold = change_untold || button_change;
        shown = next;
        coming.pop_front();
    }
}

void Spend_Buttons() {
    spent = held;
    coming.clear();
    shown = latest;
    shown.buttons = 0;
    change_untold = false;
}

} // namespace x11

Point Pointer_Position() { return shown.client; }
Point Pointer_Screen_Position() { return shown.screen; }
int Button_State() {
    change_untold = false;
    return shown.buttons;
}
