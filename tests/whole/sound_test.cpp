// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/chooser.h"
#include "tests/support/eventually.h"
#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signal.h"
#include "tests/support/skin_places.h"
#include "tests/support/still_answering.h"
#include "tests/support/tone.h"
#include "tests/support/x_server.h"

namespace {

using namespace skin_places;

// The tone file opens with 330 Hz and goes on at 660 Hz, so what is heard
// tells whether playback started from the beginning.
constexpr double opening_hz = 330, body_hz = 660;
constexpr double audible = Pulse_Server::audible;

using Environment = std::vector<std::pair<std::string, std::string>>;

Environment Player_Environment(const X_Server& x, const Pulse_Server& pulse, const std::string& path) {
    Environment environment = pulse.Client_Environment();
    environment.insert(environment.end(),
                       {{"DISPLAY", x.Name()}, {"PATH", path}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
    return environment;
}

using Flavour = Pulse_Server::Flavour;

class Sound_Test : public ::testing::Test {
  protected:
    explicit Sound_Test(Flavour flavour) : pulse({.flavour = flavour}) {}

    X_Server x;
    Pulse_Server pulse;
    Chooser chooser;
    std::unique_ptr<Player> player;
    std::string tone_file;

    void SetUp() override {
        // A name that needs every byte as it is: spaces, quotes, non-UTF-8.
        tone_file = chooser.Folder() + "/a \"tone\" \xe9t\xe9.wav";
        Write_Tone_Wav(tone_file, {{opening_hz, 0.4}, {body_hz, 20}});
        pulse.Start_Recording();
        player = std::make_unique<Player>(Player_Environment(x, pulse, chooser.Path()));
        ASSERT_TRUE(x.Find_Window("KORVELT")) << player->Error_Output();
        Sleep_Ms(100);
    }

    // Where the sound heard after `from` (a sample index of the recording)
    // starts, once it has gone on for at least `seconds`; -1 if it did not.
    long Onset_After(std::size_t from, double seconds, int timeout_ms = 5000) const {
        long onset = -1;
        Eventually(
            [&] {
                const std::vector<float> left = Side(pulse.Recording(), 0);
                onset = -1;
                for (std::size_t i = from; i + 441 <= left.size(); i += 441) {
                    if (Rms(std::span(left).subspan(i, 441)) > audible) {
                        onset = static_cast<long>(i);
                        break;
                    }
                }
                return onset >= 0 &&
                       left.size() >= static_cast<std::size_t>(onset) + seconds * Pulse_Server::rate;
            },
            timeout_ms);
        return onset;
    }

    // The tone heard from `start` on: the median over short windows, so
    // that a dropout of the loaded test machine's sound server does not
    // count as a change of pitch.
    double Frequency_At(long start, double seconds) const {
        const std::vector<float> left = Side(pulse.Recording(), 0);
        const std::size_t window = Pulse_Server::rate / 20;
        std::vector<double> heard;
        for (auto at = static_cast<std::size_t>(start); at + window <= start + seconds * Pulse_Server::rate;
             at += window)
            heard.push_back(Tone_Frequency(std::span(left).subspan(at, window), Pulse_Server::rate));
        std::sort(heard.begin(), heard.end());
        return heard.empty() ? 0 : heard[heard.size() / 2];
    }

    void Open_Tone() {
        chooser.Choose(tone_file);
        const std::size_t mark = pulse.Recorded();
        x.Click(open_x, open_y);
        ASSERT_GE(Onset_After(mark, 0.5), 0) << "nothing heard after open\n" << player->Error_Output();
    }

    // The player still draws its skin and answers clicks, and the close box
    // ends it through its ordered shut-down.
    void Expect_Still_Answering() {
        Sleep_Ms(300);
        Expect_Alive_And_Closing(*player, x);
    }
};

class Sound : public Sound_Test {
  protected:
    Sound() : Sound_Test(Flavour::pulseaudio) {}
};

// PulseAudio, and PipeWire with its pulse server.
class Sound_Server : public Sound_Test, public testing::WithParamInterface<Flavour> {
  protected:
    Sound_Server() : Sound_Test(GetParam()) {}
};

TEST_P(Sound_Server, OpenPlaysStopSilencesPlayStartsAgainFromTheBeginning) {
    chooser.Choose(tone_file);
    std::size_t mark = pulse.Recorded();
    x.Click(open_x, open_y);
    long onset = Onset_After(mark, 1.0);
    ASSERT_GE(onset, 0) << "nothing heard after open\n" << player->Error_Output();
    EXPECT_NEAR(Frequency_At(onset + 2000, 0.25), opening_hz, 5);
    EXPECT_NEAR(Frequency_At(onset + 0.6 * Pulse_Server::rate, 0.3), body_hz, 5);

    // What the sound server had queued (about a second) is dropped.
    mark = pulse.Recorded();
    x.Click(stop_x, stop_y);
    ASSERT_TRUE(Eventually([&] { return pulse.Recorded() > mark + Pulse_Server::rate; }, 5000));
    const std::vector<float> left = Side(pulse.Recording(), 0);
    const std::size_t soon = mark + Pulse_Server::rate * 3 / 10;
    EXPECT_LT(Rms(std::span(left).subspan(soon)), 0.001) << "still heard 0.3 s after stop";

    mark = pulse.Recorded();
    x.Click(play_x, play_y);
    onset = Onset_After(mark, 1.0);
    ASSERT_GE(onset, 0) << "nothing heard after play";
    EXPECT_NEAR(Frequency_At(onset + 2000, 0.25), opening_hz, 5) << "did not start from the beginning";
    EXPECT_NEAR(Frequency_At(onset + 0.6 * Pulse_Server::rate, 0.3), body_hz, 5);

    x.Click(close_x, close_y);
    EXPECT_EQ(player->Wait_Exit(5000), 0) << player->Error_Output();
}

// With the sound server gone every button still does its work, at once and
// without a word: what each leaves is what is heard once the server is back.
TEST_F(Sound, ButtonsWorkWhileTheSoundServerIsGone) {
    Open_Tone();
    const std::size_t said = player->Error_Output().size();
    const auto Server_Back = [&] {
        pulse.Restart();
        pulse.Start_Recording();
    };

    pulse.Kill();
    x.Click(stop_x, stop_y);
    Expect_Answering_Clicks(*player, x);
    Server_Back();
    EXPECT_TRUE(pulse.Silent()) << "the tone stopped while the server was gone came back with it";

    pulse.Kill();
    x.Click(play_x, play_y);
    Expect_Answering_Clicks(*player, x);
    Server_Back();
    EXPECT_GE(Onset_After(0, 0.5, 10000), 0) << "play while the server was gone was not heard\n"
                                             << player->Error_Output();

    x.Click(stop_x, stop_y);
    pulse.Kill();
    chooser.Choose(tone_file);
    x.Click(open_x, open_y);
    ASSERT_TRUE(Eventually([&] { return chooser.Running(); }, 5000));
    ASSERT_TRUE(Eventually([&] { return !chooser.Running(); }, 5000));
    Expect_Answering_Clicks(*player, x);
    Server_Back();
    EXPECT_GE(Onset_After(0, 0.5, 10000), 0) << "a file opened while the server was gone was not heard\n"
                                             << player->Error_Output();

    // The engine tried to reach the server meanwhile, quietly.
    EXPECT_EQ(player->Error_Output().size(), said) << player->Error_Output();
    Expect_Still_Answering();
}

TEST_P(Sound_Server, SoundComesBackWhenTheServerRestarts) {
    Open_Tone();
    pulse.Restart();
    pulse.Start_Recording();
    const long onset = Onset_After(0, 0.5, 10000);
    ASSERT_GE(onset, 0) << "no sound after the server came back\n" << player->Error_Output();
    EXPECT_NEAR(Frequency_At(onset + 2000, 0.25), body_hz, 5);
    Expect_Still_Answering();
}

INSTANTIATE_TEST_SUITE_P(Servers, Sound_Server, testing::Values(Flavour::pulseaudio, Flavour::pipewire),
                         [](const auto& info) {
                             return info.param == Flavour::pipewire ? "pipewire" : "pulseaudio";
                         });

// A stuck sound server holds up neither the buttons nor the close box: the
// window goes and the process ends soon after the click.
TEST_F(Sound, FrozenServerLetsThePlayerStopAndClose) {
    Open_Tone();
    pulse.Freeze();
    x.Click(stop_x, stop_y);
    x.Click(play_x, play_y);
    x.Click(stop_x, stop_y);
    x.Click(close_x, close_y);
    EXPECT_EQ(player->Wait_Exit(2000), 0) << player->Error_Output();
    EXPECT_TRUE(x.Windows().empty());
    pulse.Thaw();
}

// A machine with only ALSA: the program's own sound-server output cannot
// connect, and ALSA's default leads to the server through its pulse plugin.
// The second play goes out the same way as the first.
TEST_F(Sound, AlsaAloneHearsTheFirstAndTheSecondPlay) {
    const std::string home = chooser.Folder() + "/home";
    std::filesystem::create_directories(home + "/runtime");
    const std::string server = pulse.Client_Environment().front().second;
    std::ofstream(home + "/.asoundrc") << "pcm.!default { type pulse server \"" << server << "\" }\n"
                                       << "ctl.!default { type pulse server \"" << server << "\" }\n";
    player.reset();
    player = std::make_unique<Player>(Environment{{"DISPLAY", x.Name()},
                                                  {"PATH", chooser.Path()},
                                                  {"HOME", home},
                                                  {"XDG_RUNTIME_DIR", home + "/runtime"},
                                                  {"PULSE_SERVER", "unix:" + home + "/no-server"}});
    ASSERT_TRUE(x.Find_Window("KORVELT")) << player->Error_Output();
    Open_Tone();
    x.Click(stop_x, stop_y);
    ASSERT_TRUE(Eventually([&] { return pulse.Playback_Streams() == 0; }, 10000)) << "the output stayed open";
    const std::size_t mark = pulse.Recorded();
    x.Click(play_x, play_y);
    EXPECT_GE(Onset_After(mark, 0.5), 0) << "the second play was not heard\n" << player->Error_Output();
    x.Click(close_x, close_y);
    EXPECT_EQ(player->Wait_Exit(5000), 0) << player->Error_Output();
}

TEST_F(Sound, FileDeletedOrTruncatedWhilePlaying) {
    Open_Tone();
    std::filesystem::remove(tone_file);
    Sleep_Ms(500);
    ASSERT_FALSE(player->Wait_Exit(0)) << player->Error_Output();

    // The play button finds the file gone, says so and plays nothing.
    x.Click(play_x, play_y);
    EXPECT_TRUE(pulse.Silent()) << "something was heard of a file that is gone";
    // The name's Latin-1 bytes are not UTF-8: the line shows them escaped.
    const std::string shown_name = chooser.Folder() + "/a \"tone\" \\xE9t\\xE9.wav";
    EXPECT_NE(player->Error_Output().find("korvelt: cannot play " + shown_name + "\n"), std::string::npos)
        << player->Error_Output();

    Write_Tone_Wav(tone_file, {{opening_hz, 0.4}, {body_hz, 20}});
    x.Click(play_x, play_y);
    ASSERT_GE(Onset_After(pulse.Recorded(), 0.3), 0);
    // Cut short under the player, the file ends where it was cut.
    std::filesystem::resize_file(tone_file, 3000);
    EXPECT_TRUE(Eventually([&] { return pulse.Silent(); }, 10000)) << "a cut file went on playing";
    Expect_Still_Answering();
}

TEST_F(Sound, RealZenityPicksTheFileByKeystrokes) {
    // The real chooser this time: the player's PATH without the stand-in.
    player.reset();
    const char* path = std::getenv("PATH");
    player = std::make_unique<Player>(Player_Environment(x, pulse, path ? path : "/usr/bin:/bin"));
    ASSERT_TRUE(x.Find_Window("KORVELT")) << player->Error_Output();
    const std::string plain_name = chooser.Folder() + "/tone.wav";
    std::filesystem::copy_file(tone_file, plain_name);

    const std::size_t mark = pulse.Recorded();
    x.Click(open_x, open_y);
    const auto dialog = x.Find_Window("Open a file", 15000);
    ASSERT_TRUE(dialog) << player->Error_Output();
    Sleep_Ms(500); // let the chooser settle before typing into it
    const std::string window = std::to_string(*dialog);
    // Ctrl+L opens the chooser's location field; the name and Return accept
    // it. Each step waits for GTK to have shown what the last one asked for.
    const std::string keys = "xdotool windowfocus --sync " + window + " key ctrl+l && sleep 0.7 && " +
                             "xdotool type --delay 30 '" + plain_name +
                             "' && sleep 0.7 && xdotool key Return";
    ASSERT_EQ(std::system(("export DISPLAY=" + x.Name() + "; " + keys).c_str()), 0);
    const long onset = Onset_After(mark, 1.0, 15000);
    ASSERT_GE(onset, 0) << "nothing heard\n" << player->Error_Output();
    EXPECT_NEAR(Frequency_At(onset + 2000, 0.25), opening_hz, 5);
}

} // namespace
