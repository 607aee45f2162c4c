// One player a session: a second start hands its file to the player that
// runs, over the session bus, and is not needed.
#include <cstdint>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>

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

// Whether the name is ours, or -1 where the bus did not say.
int Ask_For_Name(sd_bus* bus) {
    sd_bus_message* call = nullptr;
    sd_bus_message* answer = nullptr;
    unsigned result_code = 0;
    int result = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName");
    if (result >= 0) result = sd_bus_message_append(call, "su", bus_name, do_not_queue);
    if (result >= 0) answer = Answer_To(bus, call);
    if (!answer || sd_bus_message_is_method_error(answer, nullptr) ||
        sd_bus_message_read(answer, "u", &result_code) < 0)
        result = -1;
    sd_bus_message_unref(answer);
    sd_bus_message_unref(call);
    if (result < 0) return -1;
    return result_code == primary_owner || result_code == already_owner;
}

} // namespace

// Two players started at once both ask before either opens a window: the
// bus gives the name to one, and the other hands its file over to it, which
// serves the call once its skin is up. A player that holds the name and does
// not answer leaves this one to play on its own, under a name of its own
// (MPRIS), as does a name refused in any other way.
bool Hand_Over_To_Running_Player(const std::string& file) {
    sd_bus* bus = x11::Media_Bus();
    if (!bus) return false;
    const int ours = Ask_For_Name(bus);
    if (ours == 1) return false;
    // The file is handed over only to a player that answers, so that one
    // that wakes later does not play it too.
    if (ours == 0 && Call(bus, "org.freedesktop.DBus.Peer", "Ping")) {
        const bool handed = file.empty() || Call(bus, player_interface, "OpenUri", File_Uri(file).c_str());
        // With no file, only the answer to Raise says that the player runs.
        if (handed && (Call(bus, root_interface, "Raise") || !file.empty())) return true;
    }
    const std::string instance = std::string(bus_name) + ".instance" + std::to_string(getpid());
    sd_bus_request_name_async(bus, nullptr, instance.c_str(), 0, nullptr, nullptr);
    return false;
}
