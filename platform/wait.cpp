// The one wait of the program. Every loop that waits sleeps here, in one poll
// over the X connection, the session bus and whatever the loop adds, so that
// wherever the program is, the skin is answered, media control and drops are
// served and the desktop's requests are carried out.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <cstdint>
#include <poll.h>

#include "platform/x11.h"

namespace {

constexpr std::size_t most_extra = 2; // the chooser's output and its end

void (*carry_out)() = nullptr;
bool carrying_out = false; // carrying out a request waits too: never from inside itself

void Carry_Out_Requests() {
    if (!carry_out || carrying_out) return;
    carrying_out = true;
    carry_out();
    carrying_out = false;
}

// Xlib's XFlush reads the connection as well. Xlib hands what it holds to
// XCB before XCB sends a request of its own, and numbers its requests on
// from XCB's once it takes the connection back: when none comes after the
// read-back's, the requests are sent without the read.
void Send_Requests(Display* display) {
    const unsigned read_back = x11::Read_Back_Request();
    const auto xlib_last = static_cast<unsigned>(NextRequest(display) - 1);
    if (read_back && static_cast<int>(xlib_last - read_back) <= 0)
        xcb_flush(XGetXCBConnection(display));
    else
        XFlush(display);
}

} // namespace

namespace x11 {

// The skin's read-back is asked for before the sleep and its answer comes
// with the events, so that an idle frame reads the connection once. Events
// that come in a sleep to a time are read when it ends: the frame ends at
// its time either way.
void Wait(int milliseconds, Wake wake, std::span<pollfd> extra) {
    Display* display = Connect();
    Map_Opened();
    Flush_Drawing();
    Ask_Read_Back();
    const std::uint32_t start = Tick_Count();
    const std::size_t count = 2 + std::min(extra.size(), most_extra);
    pollfd watched[2 + most_extra];
    const auto Passed = [start] { return static_cast<std::int32_t>(Tick_Count() - start); };
    int left = std::max(milliseconds, 0);
    for (;;) {
        Send_Requests(display);
        // Events that Xlib has read in already would not wake the poll, nor
        // the bus messages that sd-bus has.
        const bool queued = XQLength(display) > 0;
        const bool bus_read = Media_Bus_Has_Read();
        // A sleep to a time leaves the connection alone; a lost display
        // shows at the read that ends it.
        watched[0] = {wake == Wake::on_event ? ConnectionNumber(display) : -1, POLLIN, 0};
        watched[1] = Media_Bus_Wait(); // POLLOUT too while it has something to send
        for (std::size_t i = 2; i < count; ++i) watched[i] = {extra[i - 2].fd, extra[i - 2].events, 0};
        const int timeout = queued || bus_read ? 0 : left;
        // A poll that found nothing has slept its whole timeout: the time
        // has passed without a look at the clock.
        const bool slept_out = poll(watched, count, timeout) == 0 && timeout == left;

        bool extra_ready = false;
        for (std::size_t i = 2; i < count; ++i) {
            extra[i - 2].revents = watched[i].revents;
            extra_ready = extra_ready || watched[i].revents;
        }
        const bool bus_ready = bus_read || watched[1].revents != 0;
        const bool x_ready = queued || watched[0].revents;
        const bool done =
            slept_out || extra_ready || (x_ready && wake == Wake::on_event) || Passed() >= milliseconds;
        if (bus_ready) Serve_Media_Bus(); // what media control asks is answered at once
        if (x_ready || done) Read_Events();
        // Carried out once a wait, so that a flood of requests costs each
        // frame a bounded share.
        if (done) {
            Carry_Out_Requests();
            return;
        }
        left = std::max(milliseconds - Passed(), 0);
    }
}

} // namespace x11

void Process_Events() { x11::Wait(0, x11::Wake::at_time); }

void Wait_For_Event(int milliseconds) { x11::Wait(milliseconds, x11::Wake::at_time); }

void Serve_Requests_With(void (*procedure)()) { carry_out = procedure; }
