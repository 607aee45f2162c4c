// Media control on the session bus: the MPRIS 2 root and Player interfaces,
// served from the program's own wait (Wait_For_Event polls the bus), so that
// neither a thread nor a main loop of a toolkit is needed.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <systemd/sd-bus.h>
#include <unordered_map>
#include <vector>

#include "platform/bus_text.h"
#include "platform/requests.h"
#include "platform/x11.h"
#include "resources/mime_types.h"

namespace {

constexpr const char* object_path = "/org/mpris/MediaPlayer2";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
constexpr const char* no_track = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr const char* track_prefix = "/org/korvelt/track/";
// A flood of calls waits in the socket, not here: each pass over the bus
// takes this many at most.
constexpr int messages_a_pass = 64;

sd_bus* bus = nullptr;
bool joined = false; // served from the program's wait
// The last pass ended at its limit: what is left of a flood may be read in
// already, where the socket no longer tells of it.
bool pass_cut_short = false;
Playback (*what_plays)() = nullptr;

using Kind = Desktop_Request::Kind;

// Asked anew for every answer, so that none is older than the call.
Playback Now_Playing() { return what_plays ? what_plays() : Playback{}; }

int Reply_To(sd_bus_message* message, const Desktop_Request& request) {
    Queue_Request(request);
    return sd_bus_reply_method_return(message, "");
}

std::string Track_Path(std::uint32_t track) { return track_prefix + std::to_string(track); }

// 0, which is no playback's, for a path that names none of ours.
std::uint32_t Track_Of(const char* path) {
    const std::string_view text = path;
    const std::size_t prefix = std::strlen(track_prefix);
    std::uint32_t track = 0;
    if (text.size() <= prefix) return 0;
    std::from_chars(text.data() + prefix, text.data() + text.size(), track);
    return Track_Path(track) == text ? track : 0;
}

int On_Play(sd_bus_message* message, void*, sd_bus_error*) { return Reply_To(message, {Kind::play}); }
int On_Stop(sd_bus_message* message, void*, sd_bus_error*) { return Reply_To(message, {Kind::stop}); }
int On_Pause(sd_bus_message* message, void*, sd_bus_error*) { return Reply_To(message, {Kind::pause}); }
int On_Play_Pause(sd_bus_message* message, void*, sd_bus_error*) {
    return Reply_To(message, {Kind::play_pause});
}
int On_Quit(sd_bus_message* message, void*, sd_bus_error*) { return Reply_To(message, {Kind::quit}); }
int On_Nothing(sd_bus_message* message, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(message, "");
}

// Whether the playback can move, and where to, the program decides when it
// takes the request.
int On_Seek(sd_bus_message* message, void*, sd_bus_error*) {
    std::int64_t offset = 0;
    const int read = sd_bus_message_read(message, "x", &offset);
    if (read < 0) return read;
    return Reply_To(message, {Kind::seek, {}, offset});
}

int On_Set_Position(sd_bus_message* message, void*, sd_bus_error*) {
    const char* track = nullptr;
    std::int64_t position = 0;
    const int read = sd_bus_message_read(message, "ox", &track, &position);
    if (read < 0) return read;
    return Reply_To(message, {Kind::set_position, {}, position, Track_Of(track)});
}

// What names no local file is refused, and a URL longer than any file's can
// be before any of it is copied: a huge call costs the player no more than
// the bus library's read of it.
int On_Open_Uri(sd_bus_message* message, void*, sd_bus_error* error) {
    const char* uri = nullptr;
    const int read = sd_bus_message_read(message, "s", &uri);
    if (read < 0) return read;
    const std::string file = File_Of_Uri(uri);
    if (file.empty()) return sd_bus_error_set_const(error, SD_BUS_ERROR_INVALID_ARGS, "Not a local file");
    return Reply_To(message, {Kind::open, file});
}

// The window manager raises a managed window when asked through the root
// window; a bare server only through XRaiseWindow.
int On_Raise(sd_bus_message* message, void*, sd_bus_error*) {
    Display* display = x11::display;
    const Window skin = x11::windows[skin_window].id;
    if (display && skin) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = skin;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager or the like: the user asked for it
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XRaiseWindow(display, skin);
        XFlush(display);
    }
    return sd_bus_reply_method_return(message, "");
}

int Get_Bool(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
             sd_bus_error*) {
    const Playback now = Now_Playing();
    const bool yes = !std::strcmp(property, "CanQuit") || !std::strcmp(property, "CanRaise") ||
                     !std::strcmp(property, "CanControl") ||
                     (!std::strcmp(property, "CanPlay") && !now.file.empty()) ||
                     (!std::strcmp(property, "CanPause") && now.state != Playback::stopped) ||
                     (!std::strcmp(property, "CanSeek") && now.can_seek);
    return sd_bus_message_append(reply, "b", yes);
}

int Get_String(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
               sd_bus_error*) {
    if (!std::strcmp(property, "Identity")) return sd_bus_message_append(reply, "s", "Korvelt");
    if (!std::strcmp(property, "DesktopEntry")) return sd_bus_message_append(reply, "s", "korvelt");
    static const char* const statuses[] = {"Stopped", "Playing", "Paused"};
    return sd_bus_message_append(reply, "s", statuses[Now_Playing().state]);
}

int Get_One(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "d", 1.0);
}

// The player plays at its one rate; MPRIS lets it keep that rate when asked
// for another.
int Set_Rate(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*, sd_bus_error*) {
    double rate = 0;
    return sd_bus_message_read(value, "d", &rate);
}

// Read back at once as set, though the program takes it on its next frame.
int Get_Volume(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    const Desktop_Request& waiting = Waiting_Volume();
    return sd_bus_message_append(reply, "d",
                                 waiting.kind == Kind::set_volume ? waiting.volume : Now_Playing().volume);
}

// The one place where the volume's range is decided: what comes from outside
// it is its nearer end (MPRIS lets a player that cannot amplify keep 1).
int Set_Volume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*,
               sd_bus_error* error) {
    double volume = 0;
    const int read = sd_bus_message_read(value, "d", &volume);
    if (read < 0) return read;
    if (std::isnan(volume)) return sd_bus_error_set_const(error, SD_BUS_ERROR_INVALID_ARGS, "No volume");
    Queue_Request({Kind::set_volume, {}, 0, 0, std::fmin(std::fmax(volume, 0.0), 1.0)});
    return 0;
}

int Get_Position(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    return sd_bus_message_append(reply, "x", Now_Playing().position_us);
}

int Get_Uri_Schemes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    return sd_bus_message_append(reply, "as", 1, "file");
}

int Get_Mime_Types(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
    int result = sd_bus_message_open_container(reply, 'a', "s");
    for (const char* type : mime_types)
        if (result >= 0) result = sd_bus_message_append(reply, "s", type);
    return result < 0 ? result : sd_bus_message_close_container(reply);
}

// One entry of the metadata, its value of one type: "as" is a list of one.
int Append_Entry(sd_bus_message* reply, const char* key, const char* type, const auto& value) {
    int result = sd_bus_message_open_container(reply, 'e', "sv");
    if (result >= 0) result = sd_bus_message_append(reply, "s", key);
    if (result >= 0) result = sd_bus_message_open_container(reply, 'v', type);
    if (result >= 0) {
        if (!std::strcmp(type, "as"))
            result = sd_bus_message_append(reply, type, 1, value);
        else
            result = sd_bus_message_append(reply, type, value);
    }
    if (result >= 0) result = sd_bus_message_close_container(reply);
    return result < 0 ? result : sd_bus_message_close_container(reply);
}

int Get_Metadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    const Playback now = Now_Playing();
    int result = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (now.file.empty()) {
        if (result >= 0) result = Append_Entry(reply, "mpris:trackid", "o", no_track);
    } else {
        if (result >= 0) result = Append_Entry(reply, "mpris:trackid", "o", Track_Path(now.track).c_str());
        if (result >= 0) result = Append_Entry(reply, "xesam:url", "s", File_Uri(now.file).c_str());
        if (result >= 0) result = Append_Entry(reply, "xesam:title", "s", Valid_Utf8(now.title).c_str());
        if (result >= 0 && !now.artist.empty())
            result = Append_Entry(reply, "xesam:artist", "as", Valid_Utf8(now.artist).c_str());
        if (result >= 0 && !now.album.empty())
            result = Append_Entry(reply, "xesam:album", "s", Valid_Utf8(now.album).c_str());
        if (result >= 0 && now.length_us >= 0)
            result = Append_Entry(reply, "mpris:length", "x", static_cast<std::int64_t>(now.length_us));
        if (result >= 0 && !now.cover.empty())
            result = Append_Entry(reply, "mpris:artUrl", "s", File_Uri(now.cover).c_str());
    }
    return result < 0 ? result : sd_bus_message_close_container(reply);
}

constexpr auto emits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
constexpr auto fixed = SD_BUS_VTABLE_PROPERTY_CONST;

const sd_bus_vtable root_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", On_Raise, 0),
    SD_BUS_METHOD("Quit", "", "", On_Quit, 0),
    SD_BUS_PROPERTY("CanQuit", "b", Get_Bool, 0, fixed),
    SD_BUS_PROPERTY("CanRaise", "b", Get_Bool, 0, fixed),
    SD_BUS_PROPERTY("HasTrackList", "b", Get_Bool, 0, fixed),
    SD_BUS_PROPERTY("Identity", "s", Get_String, 0, fixed),
    SD_BUS_PROPERTY("DesktopEntry", "s", Get_String, 0, fixed),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", Get_Uri_Schemes, 0, fixed),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", Get_Mime_Types, 0, fixed),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable player_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Play", "", "", On_Play, 0),
    SD_BUS_METHOD("Stop", "", "", On_Stop, 0),
    SD_BUS_METHOD("Pause", "", "", On_Pause, 0),
    SD_BUS_METHOD("PlayPause", "", "", On_Play_Pause, 0),
    SD_BUS_METHOD("Next", "", "", On_Nothing, 0),
    SD_BUS_METHOD("Previous", "", "", On_Nothing, 0),
    SD_BUS_METHOD_WITH_NAMES("Seek", "x", SD_BUS_PARAM(Offset), "", , On_Seek, 0),
    SD_BUS_METHOD_WITH_NAMES("SetPosition", "ox", SD_BUS_PARAM(TrackId) SD_BUS_PARAM(Position), "", ,
                             On_Set_Position, 0),
    SD_BUS_METHOD_WITH_NAMES("OpenUri", "s", SD_BUS_PARAM(Uri), "", , On_Open_Uri, 0),
    SD_BUS_SIGNAL_WITH_NAMES("Seeked", "x", SD_BUS_PARAM(Position), 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", Get_String, 0, emits),
    SD_BUS_PROPERTY("Metadata", "a{sv}", Get_Metadata, 0, emits),
    SD_BUS_PROPERTY("CanPlay", "b", Get_Bool, 0, emits),
    SD_BUS_PROPERTY("CanSeek", "b", Get_Bool, 0, emits),
    SD_BUS_PROPERTY("Position", "x", Get_Position, 0, 0),
    SD_BUS_WRITABLE_PROPERTY("Rate", "d", Get_One, Set_Rate, 0, 0),
    SD_BUS_PROPERTY("MinimumRate", "d", Get_One, 0, fixed),
    SD_BUS_PROPERTY("MaximumRate", "d", Get_One, 0, fixed),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", Get_Volume, Set_Volume, 0, emits),
    SD_BUS_PROPERTY("CanPause", "b", Get_Bool, 0, emits),
    SD_BUS_PROPERTY("CanGoNext", "b", Get_Bool, 0, fixed),
    SD_BUS_PROPERTY("CanGoPrevious", "b", Get_Bool, 0, fixed),
    SD_BUS_PROPERTY("CanControl", "b", Get_Bool, 0, fixed),
    SD_BUS_VTABLE_END,
};

} // namespace

namespace {

// The bus daemon routes the player's answers only as fast as it can, and a
// client that sends calls without end and never reads what comes back slows
// it for everyone: the answers would queue without bound in the player's
// connection, and the others' answers behind them. A client that has sent
// more than a quarter of the calls (past the first few) since the queue was
// last empty, while more than most_queued messages wait in it, is taken for
// a flood: its calls are dropped as they come, neither carried out nor
// answered, until it has been quiet for a while. The others are answered.
constexpr std::uint64_t most_queued = 64;
constexpr int calls_before_dropped = 16;
constexpr std::uint32_t quiet_ms = 1000;
std::unordered_map<std::string, int> calls_since_drained; // by sender
int all_calls_since_drained = 0;
std::string flood;                 // the sender whose calls are dropped, empty for none
std::uint32_t flood_last_call = 0; // when it last called

bool Drop_From_Flood(const std::string& sender) {
    if (flood.empty() || sender != flood) return false;
    const std::uint32_t now = Tick_Count();
    const bool quiet = now - flood_last_call >= quiet_ms;
    flood_last_call = now;
    if (quiet) flood.clear();
    return !quiet;
}

int Drop_Flood(sd_bus_message* message, void*, sd_bus_error*) {
    if (!sd_bus_message_is_method_call(message, nullptr, nullptr)) return 0;
    const char* named = sd_bus_message_get_sender(message);
    const std::string sender = named ? named : "";
    if (Drop_From_Flood(sender)) return 1;
    std::uint64_t queued = 0;
    if (sd_bus_get_n_queued_write(bus, &queued) < 0 || queued == 0) {
        calls_since_drained.clear();
        all_calls_since_drained = 0;
        return 0;
    }
    const int calls = ++calls_since_drained[sender];
    ++all_calls_since_drained;
    if (queued <= most_queued || calls <= calls_before_dropped || calls <= all_calls_since_drained / 4)
        return 0;
    flood = sender;
    flood_last_call = Tick_Count();
    return 1;
}

} // namespace

namespace x11 {

// The objects are there before the name is asked for, so that a call that
// comes once it is ours finds them, to be answered from the first frame.
sd_bus* Media_Bus() {
    static bool tried = false;
    if (tried) return bus;
    tried = true;
    if (sd_bus_open_user(&bus) < 0 || sd_bus_add_filter(bus, nullptr, Drop_Flood, nullptr) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, object_path, root_interface, root_vtable, nullptr) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, object_path, player_interface, player_vtable, nullptr) < 0)
        bus = sd_bus_flush_close_unref(bus);
    return bus;
}

pollfd Media_Bus_Wait() {
    if (!bus || !joined) return {-1, 0, 0};
    return {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0};
}

// Known from the last pass rather than asked of sd-bus each frame: a pass
// that ended with nothing left to do left nothing read in.
bool Media_Bus_Has_Read() { return bus && joined && pass_cut_short; }

// A broken connection leaves the player as it is without a bus.
void Serve_Media_Bus() {
    if (!bus || !joined) return;
    int result = 1;
    for (int pass = 0; pass < messages_a_pass && result > 0; ++pass) result = sd_bus_process(bus, nullptr);
    pass_cut_short = result > 0;
    if (result < 0) bus = sd_bus_flush_close_unref(bus);
}

void Ask(const Desktop_Request& request) { Queue_Request(request); }

} // namespace x11

void Join_Desktop() {
    x11::Accept_Drops();
    joined = true;
    x11::Serve_Media_Bus();
}

Desktop_Request Next_Desktop_Request() { return Take_Request(); }

void Serve_Playback_With(Playback (*asked)()) { what_plays = asked; }

// Nothing here waits on the bus: what is sent and cannot be written at once
// goes with the next pass of the program's wait.
void Tell_Playback_Changed(unsigned changes) {
    if (!bus) return;
    // Each property with the changes that change it.
    static const struct {
        const char* property;
        unsigned changes;
    } properties[] = {{"PlaybackStatus", status_changed},
                      {"CanPause", status_changed},
                      {"CanSeek", status_changed | track_changed},
                      {"Metadata", track_changed},
                      {"CanPlay", track_changed},
                      {"Volume", volume_changed}};
    std::vector<const char*> changed;
    for (const auto& entry : properties)
        if (changes & entry.changes) changed.push_back(entry.property);
    if (!changed.empty()) {
        changed.push_back(nullptr);
        sd_bus_emit_properties_changed_strv(bus, object_path, player_interface,
                                            const_cast<char**>(changed.data()));
    }
    if (changes & position_jumped)
        sd_bus_emit_signal(bus, object_path, player_interface, "Seeked", "x", Now_Playing().position_us);
}
