// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "resources/mime_types.h"
#include "tests/support/player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/session_bus.h"
#include "tests/support/signal.h"
#include "tests/support/tone.h"
#include "tests/support/x_server.h"

namespace {

// What the media control tells a desktop the player opens is the list the
// desktop entry and the metainfo declare.
TEST(Declared_Types, MediaControlSupportsTheTypesOfTheList) {
    // The servers are declared before the player because its environment carries their addresses,
    // and locals are destroyed in reverse, so the player goes while both still run.
    X_Server x;
    Session_Bus bus;
    Player player{
        {{"DISPLAY", x.Name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.Address()}, {"SDL_AUDIODRIVER", "dummy"}}};
    Session_Bus::Output answer;
    // The name is not on the bus the moment the process starts, so the query is repeated until
    // busctl exits with 0. The last answer is kept outside the lambda for the parsing below and
    // for the failure message.
    ASSERT_TRUE(Eventually(
        [&] {
            answer = bus.Run({"busctl", "--user", "get-property", "org.mpris.MediaPlayer2.korvelt",
                              "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2", "SupportedMimeTypes"});
            return answer.status == 0;
        },
        5000))
        << answer.text << player.Error_Output();
    std::vector<std::string> supported;
    // busctl prints a string array as its type, a count and quoted strings: as 2 "audio/x"
    // "audio/y" yields audio/x and audio/y through capture 1. The iterator refers to the regex and
    // the text, so both must outlive the loop.
    const std::regex quoted("\"([^\"]*)\"");
    for (auto match = std::sregex_iterator(answer.text.begin(), answer.text.end(), quoted);
         match != std::sregex_iterator(); ++match)
        supported.push_back((*match)[1]);
    // Comparing vectors checks the order and duplicates too, not just membership.
    EXPECT_EQ(supported, std::vector<std::string>(std::begin(mime_types), std::end(mime_types)))
        << answer.text;
}

// Kinds the list declares beside those the format tests play: a 440 Hz
// tone in each, named on the command line, is heard at its pitch.
struct Kind {
    const char* name;
    const char* file;
    // Goes unquoted into a shell command, so it may carry options, as "opusenc --quiet" does.
    const char* encoder; // given the WAV, then the file
};

// GoogleTest finds this by argument lookup and uses it to show the parameter; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

class Declared_Kinds : public ::testing::TestWithParam<Kind> {
  protected:
    X_Server x;
    Pulse_Server pulse;
    std::filesystem::path folder;

    void SetUp() override {
        // mkdtemp writes the folder's name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/korvelt-kinds-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_P(Declared_Kinds, PlayWhenNamedOnTheCommandLine) {
    const Kind& kind = GetParam();
    const std::string wav = (folder / "tone.wav").string(), path = (folder / kind.file).string();
    Write_Tone_Wav(wav, {{440, 2}});
    // An encoder that hangs is ended after 60 seconds with a non-zero status, which the assertion
    // below catches.
    const std::string encode = "timeout 60 " + std::string(kind.encoder) + " '" + wav + "' '" + path + "'";
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;

    pulse.Start_Recording();
    std::vector<std::pair<std::string, std::string>> environment = pulse.Client_Environment();
    environment.emplace_back("DISPLAY", x.Name());
    Player player{environment, "", {path}};
    constexpr int rate = Pulse_Server::rate;
    // Half a second of sound heard, past its first tenth.
    std::vector<float> heard;
    ASSERT_TRUE(Eventually(
        [&] {
            // The start of the sound is the first hundredth of a second whose level reaches 0.05.
            // At a rate of 44100 that is a block of 441 samples.
            const std::vector<float> left = Side(pulse.Recording(), 0);
            for (std::size_t at = 0; at + rate / 100 <= left.size(); at += rate / 100) {
                if (Rms(std::span(left).subspan(at, rate / 100)) < 0.05) continue;
                // The sound has begun but 0.6 seconds of it are not recorded yet: poll again with
                // a longer recording.
                if (left.size() < at + 0.6 * rate) return false;
                heard.assign(left.begin() + at + rate / 10, left.begin() + at + 0.6 * rate);
                return true;
            }
            return false;
        },
        15000))
        << "nothing heard\n"
        << player.Error_Output();
    std::vector<double> pitches;
    // Half a second gives ten windows of a twentieth each. The median, element 5 after sorting,
    // keeps a single disturbed window from deciding the pitch.
    for (std::size_t at = 0; at + rate / 20 <= heard.size(); at += rate / 20)
        pitches.push_back(Tone_Frequency(std::span(heard).subspan(at, rate / 20), rate));
    std::sort(pitches.begin(), pitches.end());
    EXPECT_NEAR(pitches[pitches.size() / 2], 440, 5);
    EXPECT_EQ(player.Error_Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Declared_Kinds,
                         ::testing::Values(Kind{"aiff", "tone.aiff", "sox"}, Kind{"aifc", "tone.aifc", "sox"},
                                           Kind{"au", "tone.au", "sox"}, Kind{"voc", "tone.voc", "sox"},
                                           Kind{"opus", "tone.opus", "opusenc --quiet"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
