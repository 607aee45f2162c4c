// One player a session: a second start hands its file to the player that
// runs, over the session bus, and is not needed.
#include <X11/Xatom.h>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

#include "platform/bus_text.h"
#include "platform/x11.h"

namespace {

constexpr const char* bus_name = "org.mpris.MediaPlayer2.korvelt";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
constexpr std::uint64_t answer_wait_us = 500'000; // a player that takes longer is taken for gone
constexpr unsigned do_not_queue = 4;              // RequestName's flag
constexpr unsigned primary_owner = 1, already_owner = 4;

int On_Answer(sd_bus_message* answer, void* userdata, sd_bus_error*) {
    *static_cast<sd_bus_message**>(userdata) = sd_bus_message_ref(answer);
    return 0;
}

// The answer to the call, an error where it failed, or null where none came
// within the wait. Not sd_bus_call, which first waits for the connection to
// be set up however long a bus that does not answer takes.
sd_bus_message* Answer_To(sd_bus* bus, sd_bus_message* call) {
    sd_bus_message* answer = nullptr;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(bus, &slot, call, On_Answer, &answer, answer_wait_us) < 0) return nullptr;
    const std::uint32_t deadline = Tick_Count() + answer_wait_us / 1000;
    for (std::int32_t left; !answer && (left = static_cast<std::int32_t>(deadline - Tick_Count())) > 0;) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) break;
        if (processed == 0 && sd_bus_wait(bus, static_cast<std::uint64_t>(left) * 1000) < 0) break;
    }
    sd_bus_slot_unref(slot);
    return answer;
}

// Whether the running player answered the call.
bool Call(sd_bus* bus, const char* interface, const char* method, const char* uri = nullptr) {
    sd_bus_message* call = nullptr;
    sd_bus_message* answer = nullptr;
    int result =
        sd_bus_message_new_method_call(bus, &call, bus_name, "/org/mpris/MediaPlayer2", interface, method);
    if (result >= 0 && uri) result = sd_bus_message_append(call, "s", uri);
    if (result >= 0) answer = Answer_To(bus, call);
    const bool answered = answer && !sd_bus_message_is_method_error(answer, nullptr);
    sd_bus_message_unref(answer);
    sd_bus_message_unref(call);
    return answered;
}

// The bus daemon's answer to the method, a number, or -1 where it gave none.
template <typename... Arguments>
long long Ask_Bus(sd_bus* bus, const char* method, const char* types, Arguments... arguments) {
    sd_bus_message* call = nullptr;
    sd_bus_message* answer = nullptr;
    std::uint32_t number = 0;
    int result = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method);
    if (result >= 0) result = sd_bus_message_append(call, types, arguments...);
    if (result >= 0) answer = Answer_To(bus, call);
    if (!answer || sd_bus_message_is_method_error(answer, nullptr) ||
        sd_bus_message_read(answer, "u", &number) < 0)
        result = -1;
    sd_bus_message_unref(answer);
    sd_bus_message_unref(call);
    return result < 0 ? -1 : static_cast<long long>(number);
}

// Whether the name is ours, or -1 where the bus did not say.
int Ask_For_Name(sd_bus* bus) {
    const long long result_code = Ask_Bus(bus, "RequestName", "su", bus_name, do_not_queue);
    if (result_code < 0) return -1;
    return result_code == primary_owner || result_code == already_owner;
}

// The server time of the user's action that launched this start, which a
// desktop ends its start-up id with ("..._TIME<time>"); 0 where it has none.
unsigned long Launch_Time(const std::string& id) {
    const std::size_t at = id.rfind("_TIME");
    if (at == std::string::npos) return 0;
    const char* end = id.data() + id.size();
    std::uint32_t time = 0;
    const auto [stop, error] = std::from_chars(id.data() + at + 5, end, time);
    return error == std::errc{} && stop == end ? time : 0;
}

std::vector<unsigned long> Property(Display* display, Window window, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type, &actual,
                           &format, &count, &left, &data) == Success &&
        actual == type && format == 32)
        values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data) XFree(data);
    return values;
}

// The running player's skin: the first window of its process that the
// window manager lists (the info window, where open, comes after it); 0
// without a window manager, which would have nothing to decide.
Window Skin_Of(Display* display, long long pid) {
    for (const unsigned long window :
         Property(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
        const std::vector<unsigned long> owner = Property(display, window, "_NET_WM_PID", XA_CARDINAL);
        if (owner.size() == 1 && owner[0] == static_cast<unsigned long>(pid)) return window;
    }
    return 0;
}

// An application's request, with the time of the launch: the window manager
// weighs it against what the user has done since, and may leave the focus
// where it is (a pager's request, as Raise makes, would skip that).
void Ask_To_Activate(Display* display, Window window, unsigned long time) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;
    event.xclient.data.l[1] = static_cast<long>(time);
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
}

int Ignore_X_Error(Display*, XErrorEvent*) { return 0; }

// A start the desktop launched with a start-up id hands its launch to the
// running player. Where it handed a file over, the window manager is asked
// to bring that player forward as of the launch's time, and decides; a bare
// start has raised it already. Either way the launch ends here. A window
// that went away meanwhile is no error of this start's.
void Hand_Over_Launch(sd_bus* bus, const char* id, bool activate) {
    Display* display = id ? XOpenDisplay(nullptr) : nullptr;
    if (!display) return;
    const auto previous = XSetErrorHandler(Ignore_X_Error);
    const long long pid = activate ? Ask_Bus(bus, "GetConnectionUnixProcessID", "s", bus_name) : -1;
    const unsigned long time = Launch_Time(id);
    const Window skin = pid > 0 && time ? Skin_Of(display, pid) : 0;
    if (skin) Ask_To_Activate(display, skin, time);
    x11::End_Launch(display, id);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
}

} // namespace

// Two players started at once both ask before either opens a window: the
// bus gives the name to one, and the other hands its file over to it, which
// serves the call once its skin is up. A player that holds the name and does
// not answer leaves this one to play on its own, under a name of its own
// (MPRIS), as does a name refused in any other way. A bare start asks first
// too, though its skin could be shown sooner: a start while a player runs
// shows nothing but the running player coming forward, not a second skin
// that comes and goes.
bool Hand_Over_To_Running_Player(const std::string& file) {
    sd_bus* bus = x11::Media_Bus();
    if (!bus) return false;
    const int ours = Ask_For_Name(bus);
    if (ours == 1) return false;
    // The file is handed over only to a player that answers, so that one
    // that wakes later does not play it too. A file handed over leaves the
    // focus where it is, as a file manager's "Open with" expects; a bare
    // start is asked for the player, and raises it.
    if (ours == 0 && Call(bus, "org.freedesktop.DBus.Peer", "Ping")) {
        const bool handed = file.empty() ? Call(bus, root_interface, "Raise")
                                         : Call(bus, player_interface, "OpenUri", File_Uri(file).c_str());
        if (handed) {
            Hand_Over_Launch(bus, std::getenv(x11::launch_id_variable), !file.empty());
            return true;
        }
    }
    const std::string instance = std::string(bus_name) + ".instance" + std::to_string(getpid());
    sd_bus_request_name_async(bus, nullptr, instance.c_str(), 0, nullptr, nullptr);
    return false;
}
