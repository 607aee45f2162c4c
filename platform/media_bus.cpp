// Media control on the session bus: the MPRIS 2 root and Player interfaces,
// served from the program's own wait (Wait_For_Event polls the bus), so that
// neither a thread nor a main loop of a toolkit is needed.
#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "platform/x11.h"

namespace {

constexpr const char* bus_name = "org.mpris.MediaPlayer2.korvelt";
constexpr const char* object_path = "/org/mpris/MediaPlayer2";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
constexpr const char* no_track = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr const char* mime_types[] = {"audio/x-wav", "audio/mpeg",  "audio/mp2",
                                      "audio/x-mod", "audio/x-xm",  "audio/x-it",
                                      "audio/x-s3m", "audio/x-stm", "audio/x-mo3"};

sd_bus* bus = nullptr;
std::deque<Desktop_Request> requests;
Playback shown;
std::uint32_t playing_since = 0; // Tick_Count when the shown playback started

// D-Bus strings are UTF-8; a name or a tag that is not is read as Latin-1,
// which is what such bytes most often are.
std::string As_Utf8(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80         ? 1
                                   : (lead >> 5) == 6  ? 2
                                   : (lead >> 4) == 14 ? 3
                                   : (lead >> 3) == 30 ? 4
                                                       : 0;
        bool valid = length > 0 && at + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i)
            valid = (static_cast<unsigned char>(text[at + i]) >> 6) == 2;
        if (valid) {
            out.append(text, at, length);
            at += length;
        } else {
            out += static_cast<char>(0xC0 | lead >> 6);
            out += static_cast<char>(0x80 | (lead & 0x3F));
            ++at;
        }
    }
    return out;
}

std::string File_Uri(const std::string& file) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char byte : file) {
        const auto c = static_cast<unsigned char>(byte);
        if (std::isalnum(c) || std::strchr("/-._~", c))
            uri += byte;
        else
            uri += {'%', hex[c >> 4], hex[c & 15]};
    }
    return uri;
}

std::string Track_Path(std::uint32_t track) { return "/org/korvelt/track/" + std::to_string(track); }

int Ask_For(sd_bus_message* message, Desktop_Request::Kind kind) {
    requests.push_back({kind});
    return sd_bus_reply_method_return(message, "");
}

int On_Play(sd_bus_message* message, void*, sd_bus_error*) { return Ask_For(message, Desktop_Request::play); }
int On_Stop(sd_bus_message* message, void*, sd_bus_error*) { return Ask_For(message, Desktop_Request::stop); }
int On_Play_Pause(sd_bus_message* message, void*, sd_bus_error*) {
    return Ask_For(message, Desktop_Request::play_pause);
}
int On_Quit(sd_bus_message* message, void*, sd_bus_error*) { return Ask_For(message, Desktop_Request::quit); }
int On_Nothing(sd_bus_message* message, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(message, "");
}

int On_Open_Uri(sd_bus_message* message, void*, sd_bus_error*) {
    const char* uri = nullptr;
    const int read = sd_bus_message_read(message, "s", &uri);
    if (read < 0) return read;
    const std::string file = x11::File_Of_Uri(uri);
    if (!file.empty()) requests.push_back({Desktop_Request::open, file});
    return sd_bus_reply_method_return(message, "");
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
    const bool yes = !std::strcmp(property, "CanQuit") || !std::strcmp(property, "CanRaise") ||
                     !std::strcmp(property, "CanControl") ||
                     (!std::strcmp(property, "CanPlay") && !shown.file.empty());
    return sd_bus_message_append(reply, "b", yes);
}

int Get_String(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
               sd_bus_error*) {
    if (!std::strcmp(property, "Identity")) return sd_bus_message_append(reply, "s", "Korvelt");
    if (!std::strcmp(property, "DesktopEntry")) return sd_bus_message_append(reply, "s", "korvelt");
    return sd_bus_message_append(reply, "s", shown.playing ? "Playing" : "Stopped");
}

int Get_One(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "d", 1.0);
}

int Get_Position(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    std::int64_t position = 0;
    if (shown.playing) {
        position = static_cast<std::int64_t>(Tick_Count() - playing_since) * 1000;
        if (shown.length_us >= 0 && position > shown.length_us) position = shown.length_us;
    }
    return sd_bus_message_append(reply, "x", position);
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

int Append_Entry(sd_bus_message* reply, const char* key, const char* type, const auto& value) {
    int result = sd_bus_message_open_container(reply, 'e', "sv");
    if (result >= 0) result = sd_bus_message_append(reply, "s", key);
    if (result >= 0) result = sd_bus_message_open_container(reply, 'v', type);
    if (result >= 0) result = sd_bus_message_append(reply, type, value);
    if (result >= 0) result = sd_bus_message_close_container(reply);
    return result < 0 ? result : sd_bus_message_close_container(reply);
}

int Get_Metadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    int result = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (shown.file.empty()) {
        if (result >= 0) result = Append_Entry(reply, "mpris:trackid", "o", no_track);
    } else {
        if (result >= 0) result = Append_Entry(reply, "mpris:trackid", "o", Track_Path(shown.track).c_str());
        if (result >= 0) result = Append_Entry(reply, "xesam:url", "s", File_Uri(shown.file).c_str());
        if (result >= 0) result = Append_Entry(reply, "xesam:title", "s", As_Utf8(shown.title).c_str());
        if (result >= 0 && shown.length_us >= 0)
            result = Append_Entry(reply, "mpris:length", "x", static_cast<std::int64_t>(shown.length_us));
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

// Pause stops, as the skin has no pause; CanPause says so.
const sd_bus_vtable player_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Play", "", "", On_Play, 0),
    SD_BUS_METHOD("Stop", "", "", On_Stop, 0),
    SD_BUS_METHOD("Pause", "", "", On_Stop, 0),
    SD_BUS_METHOD("PlayPause", "", "", On_Play_Pause, 0),
    SD_BUS_METHOD("Next", "", "", On_Nothing, 0),
    SD_BUS_METHOD("Previous", "", "", On_Nothing, 0),
    SD_BUS_METHOD("Seek", "x", "", On_Nothing, 0),
    SD_BUS_METHOD("SetPosition", "ox", "", On_Nothing, 0),
    SD_BUS_METHOD("OpenUri", "s", "", On_Open_Uri, 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", Get_String, 0, emits),
    SD_BUS_PROPERTY("Metadata", "a{sv}", Get_Metadata, 0, emits),
    SD_BUS_PROPERTY("CanPlay", "b", Get_Bool, 0, emits),
    SD_BUS_PROPERTY("Position", "x", Get_Position, 0, 0),
    SD_BUS_PROPERTY("Rate", "d", Get_One, 0, fixed),
    SD_BUS_PROPERTY("MinimumRate", "d", Get_One, 0, fixed),
    SD_BUS_PROPERTY("MaximumRate", "d", Get_One, 0, fixed),
    SD_BUS_PROPERTY("Volume", "d", Get_One, 0, fixed),
    SD_BUS_PROPERTY("CanPause", "b", Get_Bool, 0, fixed),
    SD_BUS_PROPERTY("CanSeek", "b", Get_Bool, 0, fixed),
    SD_BUS_PROPERTY("CanGoNext", "b", Get_Bool, 0, fixed),
    SD_BUS_PROPERTY("CanGoPrevious", "b", Get_Bool, 0, fixed),
    SD_BUS_PROPERTY("CanControl", "b", Get_Bool, 0, fixed),
    SD_BUS_VTABLE_END,
};

// A second player on the same bus takes a name of its own, as MPRIS asks.
int On_Name_Reply(sd_bus_message* reply, void*, sd_bus_error*) {
    if (!sd_bus_message_is_method_error(reply, nullptr)) return 0;
    const std::string instance = std::string(bus_name) + ".instance" + std::to_string(getpid());
    sd_bus_request_name_async(bus, nullptr, instance.c_str(), 0, nullptr, nullptr);
    return 0;
}

} // namespace

namespace x11 {

pollfd Media_Bus_Wait() {
    if (!bus) return {-1, 0, 0};
    return {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0};
}

// A broken connection leaves the player as it is without a bus.
void Serve_Media_Bus() {
    if (!bus) return;
    int result;
    while ((result = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (result < 0) bus = sd_bus_flush_close_unref(bus);
}

void Ask(const Desktop_Request& request) { requests.push_back(request); }

} // namespace x11

// Nothing here waits on the bus: the name is asked for without waiting for
// the answer, which arrives with the next bus traffic the frame loop serves.
void Join_Desktop() {
    x11::Accept_Drops();
    if (bus) return;
    if (sd_bus_open_user(&bus) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, object_path, root_interface, root_vtable, nullptr) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, object_path, player_interface, player_vtable, nullptr) < 0 ||
        sd_bus_request_name_async(bus, nullptr, bus_name, 0, On_Name_Reply, nullptr) < 0) {
        bus = sd_bus_flush_close_unref(bus);
        return;
    }
    x11::Serve_Media_Bus();
}

Desktop_Request Next_Desktop_Request() {
    if (requests.empty()) return {};
    Desktop_Request next = requests.front();
    requests.pop_front();
    return next;
}

void Show_Playback(const Playback& playback) {
    const bool changed = playback.file != shown.file || playback.playing != shown.playing ||
                         playback.track != shown.track || playback.title != shown.title ||
                         playback.length_us != shown.length_us;
    if (!changed) return;
    if (playback.playing && (!shown.playing || playback.track != shown.track)) playing_since = Tick_Count();
    shown = playback;
    if (!bus) return;
    sd_bus_emit_properties_changed(bus, object_path, player_interface, "PlaybackStatus", "Metadata",
                                   "CanPlay", nullptr);
    sd_bus_flush(bus);
}
