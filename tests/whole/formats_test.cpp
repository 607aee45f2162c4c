// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <tuple>

#include "tests/engine/modules.h"
#include "tests/support/chooser.h"
#include "tests/support/player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signal.h"
#include "tests/support/skin_places.h"
#include "tests/support/tone.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_server.h"

namespace {

using namespace skin_places;

using Environment = std::vector<std::pair<std::string, std::string>>;

constexpr double audible = Pulse_Server::audible;
constexpr int rate = Pulse_Server::rate;

// Files that the name sends to the module loader, which refuses them, and
// that play as streams; and a module with two songs. Each is opened
// through the skin, on a bare X server and under a window manager, and what
// the sink plays is heard.
class Formats : public ::testing::Test {
  protected:
    X_Server x;
    std::unique_ptr<Window_Manager> window_manager;
    Pulse_Server pulse;
    Chooser chooser;
    std::unique_ptr<Player> player;

    void Start(Desktop desktop) {
        if (desktop == Desktop::openbox) window_manager = std::make_unique<Window_Manager>(x);
        pulse.Start_Recording();
        Environment environment = pulse.Client_Environment();
        environment.insert(
            environment.end(),
            {{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
        player = std::make_unique<Player>(environment);
        ASSERT_TRUE(x.Find_Window("KORVELT")) << player->Error_Output();
    }

    // Opens the file and gives where its sound starts in the recording, once
    // `seconds` of it have been recorded; -1 if none was heard.
    long Open_And_Hear(const std::string& path, double seconds) {
        chooser.Choose(path);
        const std::size_t mark = pulse.Recording().size() / 2;
        x.Click(open_x, open_y);
        long onset = -1;
        Eventually(
            [&] {
                const std::vector<float> left = Side(pulse.Recording(), 0);
                onset = -1;
                for (std::size_t i = mark; i + 441 <= left.size(); i += 441)
                    if (Rms(std::span(left).subspan(i, 441)) > audible) {
                        onset = static_cast<long>(i);
                        break;
                    }
                return onset >= 0 && left.size() >= static_cast<std::size_t>(onset) + seconds * rate;
            },
            15000);
        return onset;
    }

    // The pitch heard from `start` (seconds after `onset`) on: the median
    // over short windows, so that a dropout of the loaded machine's sound
    // server does not count as a change of pitch.
    double Pitch_At(long onset, double start, double seconds) const {
        const std::vector<float> left = Side(pulse.Recording(), 0);
        const std::size_t window = rate / 20;
        std::vector<double> heard;
        const auto first = static_cast<std::size_t>(onset + start * rate);
        for (std::size_t at = first; at + window <= first + seconds * rate && at + window <= left.size();
             at += window)
            heard.push_back(Tone_Frequency(std::span(left).subspan(at, window), rate));
        std::sort(heard.begin(), heard.end());
        return heard.empty() ? 0 : heard[heard.size() / 2];
    }
};

struct Encoded {
    const char* name;
    const char* file;
    const char* encoder; // given -o, the file, then the WAV
};

void PrintTo(const Encoded& encoded, std::ostream* out) { *out << encoded.name; }

class Streams_By_Content : public Formats, public testing::WithParamInterface<std::tuple<Encoded, Desktop>> {
  protected:
    void SetUp() override { Start(std::get<Desktop>(GetParam())); }
};

TEST_P(Streams_By_Content, Are_Heard_At_Their_Pitch) {
    const Encoded& encoded = std::get<Encoded>(GetParam());
    const std::string wav = chooser.Folder() + "/in.wav";
    const std::string path = chooser.Folder() + "/" + encoded.file;
    Write_Tone_Wav(wav, {{440, 3}});
    const std::string encode =
        "timeout 60 " + std::string(encoded.encoder) + " -o '" + path + "' '" + wav + "'";
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    const long onset = Open_And_Hear(path, 1);
    ASSERT_GE(onset, 0) << "nothing heard\n" << player->Error_Output();
    EXPECT_NEAR(Pitch_At(onset, 0.2, 0.6), 440, 5);
}

INSTANTIATE_TEST_SUITE_P(Formats, Streams_By_Content,
                         testing::Combine(testing::Values(Encoded{"ogg_vorbis", "tone.ogg", "oggenc --quiet"},
                                                          Encoded{"flac", "tone.flac", "flac --silent -f"}),
                                          testing::Values(Desktop::bare, Desktop::openbox)),
                         [](const auto& info) {
                             return std::string(std::get<Encoded>(info.param).name) + "_" +
                                    Name_Of(std::get<Desktop>(info.param));
                         });

class Modules : public Formats, public testing::WithParamInterface<Desktop> {
  protected:
    void SetUp() override { Start(GetParam()); }
};

// Each song of the module is 2.56 s long and opens on a C, the second an
// octave above the first.
TEST_P(Modules, Module_Is_Heard_Into_Its_Second_Song) {
    const std::string path = chooser.Folder() + "/songs.it";
    std::ofstream(path, std::ios::binary) << It_Songs(2);
    const long onset = Open_And_Hear(path, 3.2);
    ASSERT_GE(onset, 0) << "nothing heard\n" << player->Error_Output();
    const double first = Pitch_At(onset, 0.1, 0.4);
    EXPECT_NEAR(first, 130.8, 3);
    EXPECT_NEAR(Pitch_At(onset, 2.66, 0.4), 2 * first, 6) << "the second song was not heard";
}

INSTANTIATE_TEST_SUITE_P(Formats, Modules, testing::Values(Desktop::bare, Desktop::openbox),
                         [](const auto& info) { return Name_Of(info.param); });

} // namespace
