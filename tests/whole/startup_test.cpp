// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/chooser.h"
#include "tests/support/eventually.h"
#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signal.h"
#include "tests/support/still_answering.h"
#include "tests/support/tone.h"
#include "tests/support/x_server.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;
using Flavour = Pulse_Server::Flavour;

// Every pixel of the skin on screen; the time is generous, as the machine
// may be loaded: what is checked is what the skin waited for, not how long.
bool Skin_Whole(const X_Server& x) {
    return Eventually([&] { return expected_skin::Shown(x); }, 5000);
}

// The player started with a file on its command line, beside a private
// sound server, PulseAudio or PipeWire, whose sink runs at 48 kHz as a
// desktop's does: the player plays at the sink's own rate once it has it.
class Start_Up : public testing::TestWithParam<Flavour> {
  protected:
    static constexpr int sink_rate = 48000;

    X_Server x;
    Pulse_Server pulse{{.flavour = GetParam(), .sink_rate = sink_rate}};
    Chooser chooser;
    std::string tone_file;
    std::unique_ptr<Player> player;

    void SetUp() override {
        tone_file = chooser.Folder() + "/tone.wav";
        Write_Tone_Wav(tone_file, {{440, 30}});
        pulse.Start_Recording();
    }

    void Start() {
        Environment environment = pulse.Client_Environment();
        environment.insert(environment.end(), {{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}});
        player = std::make_unique<Player>(environment, "", std::vector<std::string>{tone_file});
    }
};

// The stream is at the sink's rate, and in its samples where they are 16
// bits (PulseAudio's), in floats otherwise (PipeWire's): the server
// converts nothing.
TEST_P(Start_Up, SkinIsWholeAndTheFileIsHeardAtTheSinksRateAndFormat) {
    Start();
    ASSERT_TRUE(Skin_Whole(x)) << player->Error_Output();
    EXPECT_TRUE(pulse.Heard_After(0, 10000)) << player->Error_Output();
    EXPECT_EQ(pulse.Playback_Rates(), std::vector<int>{sink_rate});
    const std::string sink_format = pulse.Sink_Format();
    ASSERT_FALSE(sink_format.empty());
    EXPECT_EQ(pulse.Playback_Formats(),
              std::vector<std::string>{sink_format == "s16le" ? "s16le" : "float32le"})
        << "the sink's samples are " << sink_format;
    Expect_Alive_And_Closing(*player, x);
}

// A stalled server (a Bluetooth sink waking, a server restarting) is not
// waited for: the skin is drawn while the server cannot answer at all, and
// the file handed over before it answered is heard once it does, at the
// sink's own rate, as if the server had answered from the start.
TEST_P(Start_Up, SkinIsWholeWhileTheServerIsFrozenAndTheFileIsHeardAtTheSinksRateOnceItAnswers) {
    pulse.Freeze();
    Start();
    const bool whole = Skin_Whole(x);
    const std::size_t before_answer = pulse.Recorded();
    pulse.Thaw();
    ASSERT_TRUE(whole) << "the skin was not drawn while the sound server was frozen\n"
                       << player->Error_Output();
    EXPECT_TRUE(pulse.Heard_After(before_answer, 10000)) << "not heard once the server answered\n"
                                                         << player->Error_Output();
    EXPECT_EQ(pulse.Playback_Rates(), std::vector<int>{sink_rate})
        << "not at the sink's rate: its late answer was not taken";
    Expect_Alive_And_Closing(*player, x);
}

INSTANTIATE_TEST_SUITE_P(Servers, Start_Up, testing::Values(Flavour::pulseaudio, Flavour::pipewire),
                         [](const auto& info) {
                             return info.param == Flavour::pipewire ? "pipewire" : "pulseaudio";
                         });

// No sound server and no sound device: the skin is drawn, the file plays
// nowhere, and the player answers.
TEST(Start_Up_Without_Sound, SkinIsWholeAndThePlayerAnswers) {
    X_Server x;
    Chooser chooser;
    const std::string tone_file = chooser.Folder() + "/tone.wav";
    Write_Tone_Wav(tone_file, {{440, 30}});
    const std::string home = chooser.Folder() + "/home";
    std::filesystem::create_directories(home + "/runtime");
    Player player({{"DISPLAY", x.Name()},
                   {"PATH", chooser.Path()},
                   {"PULSE_SERVER", "unix:" + home + "/no-server"},
                   {"HOME", home},
                   {"XDG_RUNTIME_DIR", home + "/runtime"}},
                  "", {tone_file});
    ASSERT_TRUE(Skin_Whole(x)) << player.Error_Output();
    Expect_Alive_And_Closing(player, x);
}

// The skin is on screen before the engine is mapped. The engine library of
// this copy of the player is a FIFO that nobody writes yet, so its load
// waits in its open for as long as the test likes: while it waits, the whole
// skin shows and neither the engine nor a library under it is mapped. Once
// the load gives up on what is no library, the player says so in one line,
// and in one more that the file it was given cannot play, and goes on,
// silent, answering clicks.
TEST(Start_Up_Before_The_Engine, TheWholeSkinIsOnScreenWhileTheEngineIsStillBeingLoaded) {
    X_Server x;
    Chooser chooser;
    const std::string folder = chooser.Folder() + "/installed";
    std::filesystem::create_directories(folder + "/engine");
    std::filesystem::copy_file(Korvelt_Binary(), folder + "/korvelt");
    const std::string engine = folder + "/engine/korvelt-engine.so";
    ASSERT_EQ(mkfifo(engine.c_str(), 0600), 0);
    const std::string tone_file = chooser.Folder() + "/tone.wav";
    Write_Tone_Wav(tone_file, {{440, 30}});
    Player player({{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}}, folder + "/korvelt", {tone_file});

    ASSERT_TRUE(Skin_Whole(x)) << player.Error_Output();
    std::ifstream maps("/proc/" + std::to_string(player.Pid()) + "/maps");
    for (std::string line; std::getline(maps, line);)
        for (const char* library :
             {"korvelt-engine", "libpulse", "libopenmpt", "libsndfile", "libmpg123", "libsoxr"})
            EXPECT_EQ(line.find(library), std::string::npos) << "mapped with the skin on screen: " << line;

    // The engine's load opens its end of the FIFO; the test's end, opened and
    // closed, gives it nothing to load.
    int writer = -1;
    ASSERT_TRUE(Eventually([&] { return (writer = open(engine.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 5000))
        << "the engine was never loaded: " << std::strerror(errno);
    close(writer);
    ASSERT_TRUE(Eventually([&] { return player.Error_Output().find("sound engine") != std::string::npos; }))
        << player.Error_Output();
    Expect_Answering_Clicks(player, x);
    Expect_Alive_And_Closing(player, x);
    const std::string error = player.Error_Output();
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 2) << error;
    EXPECT_NE(error.find("korvelt: cannot play " + tone_file + "\n"), std::string::npos) << error;
}

// Launched by a desktop with a start-up id, the player names the launch on
// its skin window, for the window manager, and ends it once the skin is up,
// so that the desktop no longer shows it as starting.
TEST(Start_Up_From_A_Launch, TellsTheLaunchOnItsWindowAndEndsIt) {
    X_Server x;
    Chooser chooser;
    Display* listener = XOpenDisplay(x.Name().c_str());
    ASSERT_TRUE(listener);
    XSelectInput(listener, DefaultRootWindow(listener), PropertyChangeMask);
    XSync(listener, False);
    const std::string id = "menu-42-host-korvelt-0_TIME1234";
    Player player({{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}, {"DESKTOP_STARTUP_ID", id}});
    ASSERT_TRUE(Skin_Whole(x)) << player.Error_Output();
    const auto skin = x.Find_Window("KORVELT");
    ASSERT_TRUE(skin);

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::string told;
    if (XGetWindowProperty(listener, *skin, XInternAtom(listener, "_NET_STARTUP_ID", False), 0, 256, False,
                           XInternAtom(listener, "UTF8_STRING", False), &type, &format, &count, &left,
                           &data) == Success &&
        data)
        told.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    EXPECT_EQ(told, id);

    const Atom begin = XInternAtom(listener, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(listener, "_NET_STARTUP_INFO", False);
    std::string message;
    EXPECT_TRUE(Eventually([&] {
        for (XEvent event; XCheckTypedEvent(listener, ClientMessage, &event);) {
            if (event.xclient.message_type == begin) message.clear();
            if (event.xclient.message_type == begin || event.xclient.message_type == more)
                message.append(event.xclient.data.b, sizeof event.xclient.data.b);
        }
        return message.find('\0') != std::string::npos;
    })) << "the launch was not ended";
    EXPECT_EQ(message.substr(0, message.find('\0')), "remove: ID=" + id);
    XCloseDisplay(listener);
}

} // namespace
