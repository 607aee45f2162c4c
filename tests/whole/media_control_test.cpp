// Media control as the desktop uses it (MPRIS 2.2 on a private session bus),
// and one player a session: the real player, bare and under openbox, with a
// private sound server whose monitor tells what is heard.
// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/engine/modules.h"
#include "tests/support/bytes.h"
#include "tests/support/chooser.h"
#include "tests/support/eventually.h"
#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/session_bus.h"
#include "tests/support/signal.h"
#include "tests/support/skin_places.h"
#include "tests/support/spawn.h"
#include "tests/support/tone.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_server.h"

namespace {

using namespace skin_places;
using Environment = std::vector<std::pair<std::string, std::string>>;

constexpr const char* mpris_name = "org.mpris.MediaPlayer2.korvelt";
constexpr const char* mpris_path = "/org/mpris/MediaPlayer2";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
constexpr double audible = Pulse_Server::audible;
constexpr int rate = Pulse_Server::rate;

std::string Read_File(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// A tone WAV whose RIFF INFO list names its title and artist, as a tagger
// writes them.
void Write_Tagged_Wav(const std::string& path, const std::string& title, const std::string& artist) {
    Write_Tone_Wav(path, {{440, 3}});
    std::string bytes = Read_File(path);
    std::string info = "INFO";
    for (const auto& [id, text] : {std::pair{"INAM", title}, std::pair{"IART", artist}}) {
        info += id;
        Le32(info, static_cast<std::uint32_t>(text.size() + 1));
        info += text;
        info += '\0';
        if (info.size() % 2) info += '\0';
    }
    bytes += "LIST";
    Le32(bytes, static_cast<std::uint32_t>(info.size()));
    bytes += info;
    std::string riff_size;
    Le32(riff_size, static_cast<std::uint32_t>(bytes.size() - 8));
    bytes.replace(4, 4, riff_size);
    std::ofstream(path, std::ios::binary) << bytes;
}

// Kilobytes of the process's memory now, or at its peak.
long Memory_Kb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

class Media_Bus : public ::testing::TestWithParam<Desktop> {
  protected:
    X_Server x;
    std::unique_ptr<Window_Manager> window_manager =
        GetParam() == Desktop::openbox ? std::make_unique<Window_Manager>(x) : nullptr;
    Pulse_Server pulse;
    Chooser chooser;
    Session_Bus bus;
    std::unique_ptr<Player> player;

    void SetUp() override { pulse.Start_Recording(); }

    std::string Folder() const { return chooser.Folder(); }

    std::unique_ptr<Player> Start_Player(std::vector<std::string> arguments = {},
                                         const std::string& bus_address = "") const {
        Environment environment = pulse.Client_Environment();
        environment.insert(environment.end(),
                           {{"DISPLAY", x.Name()},
                            {"PATH", chooser.Path()},
                            {"DBUS_SESSION_BUS_ADDRESS", bus_address.empty() ? bus.Address() : bus_address}});
        return std::make_unique<Player>(environment, "", std::move(arguments));
    }

    // The player, with its skin up and its name on the bus.
    void Start(std::vector<std::string> arguments = {}) {
        player = Start_Player(std::move(arguments));
        ASSERT_TRUE(x.Find_Window("KORVELT")) << player->Error_Output();
        ASSERT_TRUE(Eventually(
            [&] { return Names().find(std::string("\"") + mpris_name + "\"") != std::string::npos; }, 5000))
            << Names() << player->Error_Output();
    }

    // The names on the bus, one a line.
    std::string Names() const {
        return bus
            .Run({"busctl", "--user", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus", "ListNames", "--json=short"})
            .text;
    }
    std::vector<std::string> Players() const {
        std::vector<std::string> players;
        const std::string list = bus.Run({"playerctl", "--list-all"}).text;
        for (std::size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1)
            players.push_back(list.substr(at, end - at));
        return players;
    }

    Session_Bus::Output Get(const std::string& property, const std::string& name = mpris_name) const {
        return bus.Run({"busctl", "--user", "get-property", name, mpris_path, player_interface, property});
    }
    Session_Bus::Output Set(const std::string& property, const std::string& type,
                            const std::string& value) const {
        // After "--" a value that starts with a dash is no option.
        return bus.Run({"busctl", "--user", "--", "set-property", mpris_name, mpris_path, player_interface,
                        property, type, value});
    }
    Session_Bus::Output Call(const std::string& method, std::vector<std::string> arguments = {},
                             const std::string& name = mpris_name,
                             const std::string& interface = player_interface) const {
        // After "--" an argument that starts with a dash is no option.
        std::vector<std::string> command = {"busctl", "--user",   "--",      "call",
                                            name,     mpris_path, interface, method};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return bus.Run(command);
    }
    std::string Metadata(const std::string& key, const std::string& player_name = "korvelt") const {
        const std::string text = bus.Run({"playerctl", "--player=" + player_name, "metadata", key}).text;
        return text.substr(0, text.find_last_not_of('\n') + 1);
    }
    // Both interfaces give all their properties, and playerctl reads the metadata.
    void Expect_Every_Property_Answered() const {
        for (const char* interface : {root_interface, player_interface}) {
            const Session_Bus::Output all =
                Call("GetAll", {"s", interface}, mpris_name, "org.freedesktop.DBus.Properties");
            EXPECT_EQ(all.status, 0) << all.text;
        }
        const Session_Bus::Output metadata = bus.Run({"playerctl", "--player=korvelt", "metadata"});
        EXPECT_EQ(metadata.status, 0) << metadata.text;
    }
    std::string Playback_Status() const { return Get("PlaybackStatus").text; }
    bool Status_Becomes(const std::string& status) const {
        return Eventually([&] { return Playback_Status() == "s \"" + status + "\"\n"; }, 5000);
    }
    // busctl gives a number as its type, a space and its value; -1 where it
    // gave none.
    std::int64_t Position() const {
        const Session_Bus::Output answer = Get("Position");
        return answer.status == 0 && answer.text.size() > 2 ? std::stoll(answer.text.substr(2)) : -1;
    }
    double Number(const std::string& property) const {
        const Session_Bus::Output answer = Get(property);
        return answer.status == 0 && answer.text.size() > 2 ? std::stod(answer.text.substr(2)) : -1;
    }

    // OpenUri, as a file manager's "open with" through the bus does.
    void Open(const std::string& file) {
        const Session_Bus::Output opened = Call("OpenUri", {"s", Url_Of(file)});
        ASSERT_EQ(opened.status, 0) << opened.text;
        ASSERT_TRUE(Eventually([&] { return Metadata("xesam:url") == Url_Of(file); }, 5000))
            << Metadata("xesam:url") << player->Error_Output();
        ASSERT_TRUE(Status_Becomes("Playing")) << Playback_Status();
    }

    // The place the last Seeked signal told, -1 before any.
    std::int64_t Seeked_To() const {
        const std::string monitored = bus.Monitored();
        const std::size_t signal = monitored.rfind("member=Seeked");
        if (signal == std::string::npos) return -1;
        const std::size_t value = monitored.find("int64 ", signal);
        return value == std::string::npos ? -1 : std::stoll(monitored.substr(value + 6));
    }

    // The tone is heard after `from` (a frame of the recording): a tenth of a
    // second of it within 2% of its frequency.
    bool Tone_Heard_After(std::size_t from, double frequency, int timeout_ms = 5000) const {
        const std::size_t window = rate / 10;
        return Eventually(
            [&] {
                const std::vector<float> left = Side(pulse.Recording(), 0);
                for (std::size_t i = from; i + window <= left.size(); i += window / 2) {
                    const std::span part = std::span(left).subspan(i, window);
                    if (Rms(part) > audible && std::abs(Tone_Frequency(part, rate) / frequency - 1) < 0.02)
                        return true;
                }
                return false;
            },
            timeout_ms);
    }
    // The level of what is heard over the next half second, once what the
    // server had queued has played out.
    double Level_Heard() const {
        Sleep_Ms(1200);
        const std::size_t mark = pulse.Recorded();
        Eventually([&] { return pulse.Recorded() >= mark + rate / 2; }, 5000);
        const std::vector<float> left = Side(pulse.Recording(), 0);
        return Rms(std::span(left).subspan(mark, rate / 2));
    }
};

// Every property of both interfaces, with the type MPRIS gives it, and
// whether a desktop may write it.
TEST_P(Media_Bus, EveryPropertyHasItsTypeAndTheWritableOnesAreWritable) {
    Start();
    const struct {
        const char* interface;
        const char* property;
        const char* type;
        bool writable;
    } properties[] = {
        {root_interface, "CanQuit", "b", false},
        {root_interface, "CanRaise", "b", false},
        {root_interface, "HasTrackList", "b", false},
        {root_interface, "Identity", "s", false},
        {root_interface, "DesktopEntry", "s", false},
        {root_interface, "SupportedUriSchemes", "as", false},
        {root_interface, "SupportedMimeTypes", "as", false},
        {player_interface, "PlaybackStatus", "s", false},
        {player_interface, "Rate", "d", true},
        {player_interface, "Metadata", "a{sv}", false},
        {player_interface, "Volume", "d", true},
        {player_interface, "Position", "x", false},
        {player_interface, "MinimumRate", "d", false},
        {player_interface, "MaximumRate", "d", false},
        {player_interface, "CanGoNext", "b", false},
        {player_interface, "CanGoPrevious", "b", false},
        {player_interface, "CanPlay", "b", false},
        {player_interface, "CanPause", "b", false},
        {player_interface, "CanSeek", "b", false},
        {player_interface, "CanControl", "b", false},
    };
    for (const auto& property : properties) {
        SCOPED_TRACE(property.property);
        const std::string introspected =
            bus.Run({"busctl", "--user", "introspect", mpris_name, mpris_path, property.interface}).text;
        const std::size_t line_start = introspected.find("." + std::string(property.property) + " ");
        ASSERT_NE(line_start, std::string::npos) << introspected;
        const std::string line =
            introspected.substr(line_start, introspected.find('\n', line_start) - line_start);
        std::istringstream fields(line);
        std::string name, kind, type;
        fields >> name >> kind >> type;
        EXPECT_EQ(kind, "property");
        EXPECT_EQ(type, property.type) << line;
        EXPECT_EQ(line.find("writable") != std::string::npos, property.writable) << line;
    }
    const std::string player =
        bus.Run({"busctl", "--user", "introspect", mpris_name, mpris_path, player_interface}).text;
    const std::size_t seeked = player.find("\n.Seeked ");
    ASSERT_NE(seeked, std::string::npos) << player;
    std::istringstream fields(player.substr(seeked + 1, player.find('\n', seeked + 1) - seeked - 1));
    std::string name, kind, type;
    fields >> name >> kind >> type;
    EXPECT_EQ(kind + " " + type, "signal x");
    // GetAll answers both interfaces whole.
    for (const char* interface : {root_interface, player_interface}) {
        const Session_Bus::Output all =
            Call("GetAll", {"s", interface}, mpris_name, "org.freedesktop.DBus.Properties");
        EXPECT_EQ(all.status, 0) << interface << ": " << all.text;
    }
}

// Each kind of byte sequence that is no UTF-8, and what media control
// shows for it.
struct Not_Utf8 {
    const char* kind;
    std::string bytes;
    std::string shown;
};
const std::string fffd = "\xEF\xBF\xBD";
const Not_Utf8 not_utf8[] = {
    {"overlong", "\xC0\x80", fffd + fffd},
    {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
    {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
    {"stray byte", "\x80", fffd},
    {"Latin-1", "\xE9t\xE9", fffd + "t" + fffd},
    {"cut short", "\xE2\x82", fffd},
};

// Names whose bytes are no UTF-8: each kind still gives every property and
// the metadata, the title with U+FFFD in their place, the URL keeping them.
TEST_P(Media_Bus, NamesThatAreNoUtf8StillGiveTheMetadata) {
    Start();
    for (const Not_Utf8& kind : not_utf8) {
        SCOPED_TRACE(kind.kind);
        const std::string file = Folder() + "/name " + kind.bytes + ".wav";
        Write_Tone_Wav(file, {{440, 3}});
        Open(file);
        Expect_Every_Property_Answered();
        EXPECT_EQ(Metadata("xesam:title"), "name " + kind.shown + ".wav");
        EXPECT_EQ(Metadata("xesam:url"), Url_Of(file));
    }
}

// The same in a file's own tags: its title and artist.
TEST_P(Media_Bus, TagsThatAreNoUtf8StillGiveTheMetadata) {
    Start();
    for (const Not_Utf8& kind : not_utf8) {
        SCOPED_TRACE(kind.kind);
        const std::string file = Folder() + "/tagged " + kind.kind + ".wav";
        Write_Tagged_Wav(file, "title " + kind.bytes, "artist " + kind.bytes);
        Open(file);
        Expect_Every_Property_Answered();
        EXPECT_EQ(Metadata("xesam:title"), "title " + kind.shown);
        EXPECT_EQ(Metadata("xesam:artist"), "artist " + kind.shown);
    }
}

// With the usual name held by a player that does not answer, the second
// waits half a second for it, then plays on its own under a name of its own.
TEST_P(Media_Bus, ASecondPlayerThatCannotReachTheFirstTakesANameOfItsOwn) {
    Start();
    const std::string tone = Folder() + "/tone.wav";
    Write_Tone_Wav(tone, {{440, 30}});
    kill(player->Pid(), SIGSTOP);
    const std::size_t mark = pulse.Recorded();
    const std::unique_ptr<Player> second = Start_Player({tone});
    const std::string instance = std::string(mpris_name) + ".instance" + std::to_string(second->Pid());
    EXPECT_TRUE(Eventually([&] { return Names().find("\"" + instance + "\"") != std::string::npos; }, 5000))
        << Names() << second->Error_Output();
    EXPECT_TRUE(pulse.Heard_After(mark)) << second->Error_Output();
    kill(player->Pid(), SIGCONT);
    EXPECT_NE(Names().find(std::string("\"") + mpris_name + "\""), std::string::npos) << Names();
    // Both answer media control, each under its own name.
    EXPECT_EQ(Get("PlaybackStatus").text, "s \"Stopped\"\n");
    EXPECT_EQ(Get("PlaybackStatus", instance).text, "s \"Playing\"\n");
    EXPECT_EQ(Call("Quit", {}, instance, root_interface).status, 0);
    EXPECT_EQ(second->Wait_Exit(5000), 0) << second->Error_Output();
    EXPECT_EQ(Call("Quit", {}, mpris_name, root_interface).status, 0);
    EXPECT_EQ(player->Wait_Exit(5000), 0) << player->Error_Output();
}

TEST_P(Media_Bus, ASecondStartHandsItsFileToTheRunningPlayerAndEnds) {
    Start();
    const std::string tone = Folder() + "/handed \xE9.wav";
    Write_Tone_Wav(tone, {{660, 30}});
    const std::size_t mark = pulse.Recorded();
    const std::unique_ptr<Player> second = Start_Player({tone});
    EXPECT_EQ(second->Wait_Exit(5000), 0) << second->Error_Output();
    EXPECT_TRUE(Tone_Heard_After(mark, 660)) << player->Error_Output();
    EXPECT_EQ(Metadata("xesam:url"), Url_Of(tone));
    EXPECT_EQ(Players(), std::vector<std::string>{"korvelt"});
    ::testing::Test::RecordProperty("second_start_error_output", second->Error_Output());
    EXPECT_EQ(second->Error_Output(), "");
}

// A session bus that takes the connection and never says a word: the player
// gives up on it within its half second, and starts as it would without one.
TEST_P(Media_Bus, ASessionBusThatDoesNotAnswerHoldsTheStartUpOnlyBriefly) {
    const std::string socket_path = Folder() + "/mute-bus";
    const int mute = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(mute, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(mute, 4), 0); // connections wait in the backlog, never taken
    const std::string tone = Folder() + "/tone.wav";
    Write_Tone_Wav(tone, {{440, 30}});
    const std::size_t mark = pulse.Recorded();
    player = Start_Player({tone}, "unix:path=" + socket_path);
    EXPECT_TRUE(x.Find_Window("KORVELT", 5000)) << player->Error_Output();
    EXPECT_TRUE(pulse.Heard_After(mark)) << player->Error_Output();
    EXPECT_EQ(player->Error_Output(), "");
    x.Click(close_x, close_y);
    EXPECT_EQ(player->Wait_Exit(5000), 0) << player->Error_Output();
    close(mute);
}

// A file manager starts one player a file, at the same moment: the one that
// gets the name plays the file the other hands over, which comes last.
TEST_P(Media_Bus, TwoStartedAtOnceGiveOnePlayerPlayingTheFileHandedOver) {
    const std::string first = Folder() + "/first.wav", second = Folder() + "/second.wav";
    Write_Tone_Wav(first, {{440, 30}});
    Write_Tone_Wav(second, {{660, 30}});
    std::unique_ptr<Player> players[] = {Start_Player({first}), Start_Player({second})};
    const std::string files[] = {first, second};
    int ended = -1;
    ASSERT_TRUE(Eventually(
        [&] {
            for (int i = 0; i < 2; ++i)
                if (players[i]->Wait_Exit(0)) ended = i;
            return ended >= 0;
        },
        5000))
        << "neither start handed over";
    EXPECT_EQ(players[ended]->Wait_Exit(0), 0) << players[ended]->Error_Output();
    Player& running = *players[1 - ended];
    EXPECT_FALSE(running.Wait_Exit(0)) << running.Error_Output();
    EXPECT_TRUE(Eventually([&] { return Metadata("xesam:url") == Url_Of(files[ended]); }, 5000))
        << Metadata("xesam:url");
    EXPECT_EQ(Players(), std::vector<std::string>{"korvelt"});
    const std::size_t mark = pulse.Recorded();
    EXPECT_TRUE(Tone_Heard_After(mark, ended == 0 ? 440 : 660)) << running.Error_Output();
    EXPECT_EQ(Call("Quit", {}, mpris_name, root_interface).status, 0);
    EXPECT_EQ(running.Wait_Exit(5000), 0) << running.Error_Output();
}

TEST_P(Media_Bus, ASecondStartWithNoFileRaisesTheFirstAndEnds) {
    Start();
    Display* display = x.Connection();
    const Window cover = x.Cover_Corner(0x00FF00);
    ASSERT_TRUE(Eventually([&] { return x.Pixel(1 + 5, 1 + 5) == 0x00FF00; }, 5000));

    const std::unique_ptr<Player> second = Start_Player();
    EXPECT_EQ(second->Wait_Exit(5000), 0) << second->Error_Output();
    EXPECT_TRUE(Eventually([&] { return x.Pixel(1 + 5, 1 + 5) == expected_skin::At(5, 5); }, 5000));
    EXPECT_EQ(Players(), std::vector<std::string>{"korvelt"});
    XDestroyWindow(display, cover);
    XSync(display, False);
}

// A stuck or hostile client sends ten thousand calls at once. The player
// answers them all, holding no more memory for them than a few megabytes,
// and ends up as the last of them leaves it; and a close tap right after
// such a flood ends it at once, long before the calls could have been
// carried out one a frame (200 s).
TEST_P(Media_Bus, AFloodOfCallsLeavesTheCloseBoxActingAndMemoryBounded) {
    const std::string tone = Folder() + "/tone.wav", last = Folder() + "/last.wav";
    Write_Tone_Wav(tone, {{440, 30}});
    Write_Tone_Wav(last, {{660, 30}});
    Start();
    Open(tone);
    const long before_kb = Memory_Kb(player->Pid(), "VmRSS");
    std::vector<Session_Bus::Call> calls;
    const char* controls[] = {"Play", "PlayPause", "Stop", "Pause"};
    for (int i = 0; i < 10'000; ++i)
        calls.push_back(i % 5 == 4 ? Session_Bus::Call{"OpenUri", Url_Of(tone)}
                                   : Session_Bus::Call{controls[i % 5]});
    calls.push_back({"OpenUri", Url_Of(last)});
    calls.push_back({"PlayPause"}); // playing: pauses
    const auto sent = std::chrono::steady_clock::now();
    bus.Send_Without_Waiting(mpris_name, calls);
    // A call after the flood is answered once the flood is.
    EXPECT_EQ(Get("CanPlay").text, "b true\n");
    const auto answered_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
            .count();
    const long peak_kb = Memory_Kb(player->Pid(), "VmHWM");
    EXPECT_LT(peak_kb - before_kb, 8 * 1024) << before_kb << " kB before, " << peak_kb << " kB at the peak";
    // The flood's own stops come before: the last open says that the end has come.
    EXPECT_TRUE(Eventually([&] { return Metadata("xesam:url") == Url_Of(last); }, 5000))
        << Metadata("xesam:url");
    EXPECT_TRUE(Status_Becomes("Paused")) << Playback_Status();
    EXPECT_EQ(Position(), 0) << "the last file was heard before its pause";

    bus.Send_Without_Waiting(mpris_name, calls);
    const auto tap = std::chrono::steady_clock::now();
    x.Click(close_x, close_y, 0);
    EXPECT_EQ(player->Wait_Exit(20'000), 0) << player->Error_Output();
    const auto ended_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tap).count();
    std::printf("a flood answered in %lld ms; from the close tap after another to the end: %lld ms; "
                "memory %ld kB before, %ld kB at the peak\n",
                static_cast<long long>(answered_ms), static_cast<long long>(ended_ms), before_kb, peak_kb);
}

// The file plays to its end: the desktop is told it stopped, and play
// starts it again from its beginning.
TEST_P(Media_Bus, TheEndOfAFileShowsAsStoppedAndPlayStartsItAgain) {
    const std::string tone = Folder() + "/short.wav";
    Write_Tone_Wav(tone, {{440, 1}});
    Start();
    bus.Start_Monitor();
    Open(tone);
    EXPECT_TRUE(Status_Becomes("Stopped")) << Playback_Status();
    EXPECT_TRUE(Eventually([&] { return bus.Monitored().find("\"Stopped\"") != std::string::npos; }, 5000))
        << bus.Monitored();
    Sleep_Ms(800); // what the server holds plays out
    const std::size_t mark = pulse.Recorded();
    EXPECT_EQ(Call("Play").status, 0);
    EXPECT_TRUE(pulse.Heard_After(mark)) << player->Error_Output();
    EXPECT_TRUE(Status_Becomes("Playing"));
}

TEST_P(Media_Bus, PlayWhilePlayingKeepsThePlace) {
    const std::string tone = Folder() + "/tone.wav";
    Write_Tone_Wav(tone, {{440, 30}});
    Start();
    Open(tone);
    ASSERT_TRUE(Eventually([&] { return Position() > 1'500'000; }, 5000)) << Position();
    const std::int64_t before = Position();
    EXPECT_EQ(Call("Play").status, 0);
    EXPECT_EQ(Call("Play").status, 0);
    Sleep_Ms(200);
    EXPECT_GE(Position(), before);
    EXPECT_EQ(Playback_Status(), "s \"Playing\"\n");
    EXPECT_EQ(Metadata("xesam:url"), Url_Of(tone));
}

// A WAV of 440 Hz for ten seconds and 660 Hz after: where playback is can be
// heard. Seek and SetPosition move it, and each jump is told with Seeked.
TEST_P(Media_Bus, SeekAndSetPositionMoveWhatIsHeardInAWav) {
    const std::string tone = Folder() + "/two tones.wav";
    Write_Tone_Wav(tone, {{440, 10}, {660, 20}});
    Start();
    bus.Start_Monitor();
    Open(tone);
    ASSERT_TRUE(Eventually([&] { return Get("CanSeek").text == "b true\n"; }, 5000)) << Get("CanSeek").text;
    ASSERT_TRUE(Eventually([&] { return Position() > 300'000; }, 5000));

    std::size_t mark = pulse.Recorded();
    EXPECT_EQ(Call("Seek", {"x", "11000000"}).status, 0);
    EXPECT_TRUE(Eventually([&] { return Seeked_To() >= 11'000'000; }, 5000)) << bus.Monitored();
    EXPECT_LT(Seeked_To(), 13'000'000);
    EXPECT_TRUE(Eventually([&] { return Position() >= 11'000'000; }, 3000)) << Position();
    EXPECT_TRUE(Tone_Heard_After(mark, 660, 3000)) << "the seek was not heard";

    std::string track = Metadata("mpris:trackid"); // playerctl quotes an object path
    track.erase(std::remove(track.begin(), track.end(), '\''), track.end());
    mark = pulse.Recorded();
    const Session_Bus::Output set = Call("SetPosition", {"ox", track, "2000000"});
    EXPECT_EQ(set.status, 0) << track << ": " << set.text;
    EXPECT_TRUE(Eventually([&] { return Position() < 9'000'000; }, 3000)) << Position();
    EXPECT_TRUE(Eventually([&] { return Seeked_To() >= 2'000'000 && Seeked_To() < 4'000'000; }, 5000))
        << bus.Monitored();
    EXPECT_TRUE(Tone_Heard_After(mark, 440, 3000)) << "the new position was not heard";
    // Past the end, or for another track, SetPosition does nothing.
    const std::int64_t at = Position();
    EXPECT_EQ(Call("SetPosition", {"ox", track, "40000000"}).status, 0);
    EXPECT_EQ(Call("SetPosition", {"ox", "/org/korvelt/track/999999", "20000000"}).status, 0);
    Sleep_Ms(200);
    EXPECT_GE(Position(), at);
    EXPECT_LT(Position(), 9'000'000);
    // Seeking past the end ends the file, as there is no next one.
    EXPECT_EQ(Call("Seek", {"x", "60000000"}).status, 0);
    EXPECT_TRUE(Status_Becomes("Stopped"));
}

// Offsets at the ends of what a desktop can send, once and twice at once
// (the second may come in the same frame or the next: either way the same):
// past the end stops as a seek to the end does, before the start is the start.
TEST_P(Media_Bus, SeeksPastEitherEndStopOrGoToTheStart) {
    Start();
    const struct {
        const char* offset;
        int times;
        const char* status;
    } cases[] = {
        {"-9223372036854775808", 1, "Playing"}, {"-9223372036854775808", 2, "Playing"},
        {"9223372036854775807", 1, "Stopped"},  {"9223372036854775807", 2, "Stopped"},
        {"4611686018427387904", 1, "Stopped"},  {"4611686018427387904", 2, "Stopped"},
    };
    for (const auto& c : cases) {
        const std::string trace = std::string(c.offset) + " x" + std::to_string(c.times);
        SCOPED_TRACE(trace);
        // A file of its own each time, so that the one before is no longer the one heard.
        const std::string tone = Folder() + "/tone " + trace + ".wav";
        Write_Tone_Wav(tone, {{440, 30}});
        Open(tone);
        ASSERT_TRUE(Eventually([&] { return Position() > 1'500'000; }, 5000)) << Position();
        for (int i = 0; i < c.times; ++i) EXPECT_EQ(Call("Seek", {"x", c.offset}).status, 0);
        EXPECT_TRUE(Status_Becomes(c.status)) << Playback_Status();
        if (std::string(c.status) == "Playing")
            EXPECT_TRUE(Eventually([&] { return Position() < 1'000'000; }, 3000)) << "not moved to the start";
        else
            EXPECT_NEAR(Position(), 30'000'000, 50'000) << "not at the end";
        ASSERT_FALSE(player->Wait_Exit(0)) << player->Error_Output();
    }
}

// The module plays C, D, E and F, a note every 0.64 s, once: C heard again
// after E can only come from the seek back.
TEST_P(Media_Bus, SeekMovesWhatIsHeardInAModule) {
    const std::string module = Folder() + "/notes.mod";
    std::ofstream(module, std::ios::binary) << Mod_Module();
    Start();
    bus.Start_Monitor();
    Open(module);
    ASSERT_TRUE(Eventually([&] { return Get("CanSeek").text == "b true\n"; }, 5000)) << Get("CanSeek").text;
    ASSERT_TRUE(Eventually([&] { return Position() > 1'400'000; }, 5000)) << Position();
    const std::size_t mark = pulse.Recorded();
    EXPECT_EQ(Call("Seek", {"x", "-1350000"}).status, 0);
    EXPECT_TRUE(Eventually([&] { return Seeked_To() >= 0; }, 5000)) << bus.Monitored();
    EXPECT_LT(Seeked_To(), 700'000) << "Seeked told the place before the jump";
    const double c4 = 7093789.2 / (2 * 428) / 64; // the C's period, the sample a square of 64 bytes
    EXPECT_TRUE(Tone_Heard_After(mark, c4, 3000)) << "C was not heard again";
}

// The desktop's volume is the sound server's: cubic, so 0.5 is 18 dB down.
TEST_P(Media_Bus, VolumeIsOnTheSoundServersScaleAndHoldsForTheNextFile) {
    const std::string tone = Folder() + "/tone.wav", next = Folder() + "/next.wav";
    Write_Tone_Wav(tone, {{440, 30}});
    Write_Tone_Wav(next, {{440, 30}});
    Start();
    bus.Start_Monitor();
    Open(tone);
    const double full = Level_Heard();
    ASSERT_GT(full, audible);

    EXPECT_EQ(Set("Volume", "d", "0.5").status, 0);
    EXPECT_DOUBLE_EQ(Number("Volume"), 0.5);
    EXPECT_TRUE(Eventually([&] { return bus.Monitored().find("\"Volume\"") != std::string::npos; }, 5000))
        << bus.Monitored();
    const double half = Level_Heard();
    EXPECT_NEAR(20 * std::log10(half / full), -18.06, 0.5) << full << " then " << half;
    EXPECT_DOUBLE_EQ(Number("Volume"), 0.5);

    EXPECT_EQ(Set("Volume", "d", "0.3").status, 0);
    EXPECT_NEAR(20 * std::log10(Level_Heard() / full), -31.37, 0.5);
    EXPECT_EQ(Set("Volume", "d", "0.5").status, 0);

    Open(next);
    EXPECT_DOUBLE_EQ(Number("Volume"), 0.5);
    EXPECT_NEAR(20 * std::log10(Level_Heard() / full), -18.06, 0.5);

    // Past the ends, the nearer end; the rate stays the one the player has.
    EXPECT_EQ(Set("Volume", "d", "1.5").status, 0);
    EXPECT_DOUBLE_EQ(Number("Volume"), 1.0);
    EXPECT_EQ(Set("Volume", "d", "-0.5").status, 0);
    EXPECT_DOUBLE_EQ(Number("Volume"), 0.0);
    EXPECT_EQ(Set("Rate", "d", "2.0").status, 0);
    EXPECT_DOUBLE_EQ(Number("Rate"), 1.0);
    EXPECT_DOUBLE_EQ(Number("MinimumRate"), 1.0);
    EXPECT_DOUBLE_EQ(Number("MaximumRate"), 1.0);
}

// 440 Hz for ten seconds and 660 Hz after. Pause holds the place and nothing
// is heard; a seek while paused moves the place held; Play and PlayPause go
// on from there; Stop stops.
TEST_P(Media_Bus, PauseHoldsThePlaceAndPlayGoesOnFromIt) {
    const std::string tone = Folder() + "/two tones.wav";
    Write_Tone_Wav(tone, {{440, 10}, {660, 20}});
    Start();
    Open(tone);
    EXPECT_EQ(Get("CanPause").text, "b true\n");
    ASSERT_TRUE(Eventually([&] { return Position() > 1'500'000; }, 5000)) << Position();

    EXPECT_EQ(Call("Pause").status, 0);
    EXPECT_TRUE(Status_Becomes("Paused")) << Playback_Status();
    const std::int64_t held = Position();
    EXPECT_GT(held, 1'500'000);
    EXPECT_LT(held, 9'000'000);
    EXPECT_EQ(Get("CanPause").text, "b true\n");
    EXPECT_LT(Level_Heard(), audible) << "heard while paused";
    EXPECT_EQ(Position(), held) << "the place moved while paused";

    EXPECT_EQ(Call("PlayPause").status, 0);
    EXPECT_TRUE(Status_Becomes("Playing")) << Playback_Status();
    EXPECT_TRUE(Eventually([&] { return Position() > held + 200'000; }, 3000)) << Position();
    EXPECT_LT(Position(), held + 2'000'000) << "played again from its start, or skipped on";

    EXPECT_EQ(Call("PlayPause").status, 0);
    EXPECT_TRUE(Status_Becomes("Paused")) << Playback_Status();
    EXPECT_EQ(Call("Seek", {"x", std::to_string(12'000'000 - Position())}).status, 0);
    EXPECT_TRUE(Eventually([&] { return std::abs(Position() - 12'000'000) < 200'000; }, 3000)) << Position();
    EXPECT_EQ(Playback_Status(), "s \"Paused\"\n");
    EXPECT_LT(Level_Heard(), audible) << "the seek was heard while paused";

    const std::size_t mark = pulse.Recorded();
    EXPECT_EQ(Call("Play").status, 0);
    EXPECT_TRUE(Status_Becomes("Playing")) << Playback_Status();
    EXPECT_TRUE(Tone_Heard_After(mark, 660, 3000)) << "not heard from the place held";
    EXPECT_GE(Position(), 12'000'000);

    EXPECT_EQ(Call("Stop").status, 0);
    EXPECT_TRUE(Status_Becomes("Stopped")) << Playback_Status();
    EXPECT_EQ(Get("CanPause").text, "b false\n");
    EXPECT_LT(Level_Heard(), audible) << "heard once stopped";
}

// Once the file from the command line is heard, every answer says it plays.
TEST_P(Media_Bus, EveryReadOnceTheFileIsHeardSaysPlaying) {
    const std::string tone = Folder() + "/tone.wav";
    Write_Tone_Wav(tone, {{440, 30}});
    const std::size_t mark = pulse.Recorded();
    Start({tone});
    ASSERT_TRUE(pulse.Heard_After(mark)) << player->Error_Output();
    for (int read = 0; read < 40; ++read) {
        ASSERT_EQ(Playback_Status(), "s \"Playing\"\n") << "read " << read;
        Sleep_Ms(25);
    }
}

// A picture named as the desktop's players find it, beside the file.
TEST_P(Media_Bus, TheCoverBesideTheFileIsItsArt) {
    const std::string tone = Folder() + "/tone.wav", cover = Folder() + "/Cover.PNG";
    Write_Tone_Wav(tone, {{440, 30}});
    std::ofstream(cover, std::ios::binary) << "\x89PNG\r\n\x1a\n";
    Start();
    Open(tone);
    EXPECT_EQ(Metadata("mpris:artUrl"), Url_Of(cover));
}

// A WAV that is a header and no frames gives no sound: the same one line
// from the command line and through OpenUri, and no track.
TEST_P(Media_Bus, AWavWithNoFramesGivesOneLineWhateverTheRoute) {
    const std::string empty = Folder() + "/empty.wav";
    std::string header = "RIFF";
    Le32(header, 36);
    header += "WAVEfmt ";
    Le32(header, 16);
    Le16(header, 1);
    Le16(header, 2);
    Le32(header, 44100);
    Le32(header, 44100 * 4);
    Le16(header, 4);
    Le16(header, 16);
    header += "data";
    Le32(header, 0);
    std::ofstream(empty, std::ios::binary) << header;
    const std::string line = "korvelt: cannot play " + empty + "\n";

    Start({empty});
    EXPECT_TRUE(Eventually([&] { return player->Error_Output() == line; }, 5000)) << player->Error_Output();
    EXPECT_NE(Get("Metadata").text.find("TrackList/NoTrack"), std::string::npos) << Get("Metadata").text;
    EXPECT_EQ(Playback_Status(), "s \"Stopped\"\n");

    EXPECT_EQ(Call("OpenUri", {"s", Url_Of(empty)}).status, 0);
    EXPECT_TRUE(Eventually([&] { return player->Error_Output() == line + line; }, 5000))
        << player->Error_Output();
    Sleep_Ms(300);
    EXPECT_EQ(player->Error_Output(), line + line);
    EXPECT_NE(Get("Metadata").text.find("TrackList/NoTrack"), std::string::npos) << Get("Metadata").text;
    EXPECT_EQ(Playback_Status(), "s \"Stopped\"\n");
}

TEST_P(Media_Bus, AnMp3ShowsItsTitleArtistAlbumAndLength) {
    const std::string wav = Folder() + "/tone.wav", mp3 = Folder() + "/tagged.mp3";
    Write_Tone_Wav(wav, {{440, 5}});
    pid_t lame = Spawn({"timeout", "60", "lame", "--quiet", "-b", "128", "--add-id3v2", "--tt", "A Title",
                        "--ta", "An Artist", "--tl", "An Album", wav, mp3},
                       {"PATH=/usr/bin:/bin"});
    int status = 0;
    waitpid(lame, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "lame failed";
    Start();
    Open(mp3);
    EXPECT_EQ(Metadata("xesam:title"), "A Title");
    EXPECT_EQ(Metadata("xesam:artist"), "An Artist");
    EXPECT_EQ(Metadata("xesam:album"), "An Album");
    const std::string length = Metadata("mpris:length");
    ASSERT_FALSE(length.empty());
    EXPECT_NEAR(std::stod(length) / 1e6, 5.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Desktop, Media_Bus, ::testing::Values(Desktop::bare, Desktop::openbox),
                         [](const auto& info) { return Name_Of(info.param); });

} // namespace
