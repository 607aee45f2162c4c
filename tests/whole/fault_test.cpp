// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "tests/support/chooser.h"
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

// A running player with its skin drawn and a Chooser whose behaviour a test can set, but no sound
// server: these tests are about the player staying responsive, not about what is heard.
class Fault : public ::testing::Test {
  protected:
    X_Server x;
    Chooser chooser;
    // Built from x and chooser, so it must be declared after them; it is also destroyed before
    // them.
    Player player{{{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}, {"XDG_CURRENT_DESKTOP", "GNOME"}}};

    void SetUp() override {
        ASSERT_TRUE(x.Find_Window("KORVELT")) << player.Error_Output();
        ASSERT_TRUE(Eventually([&] { return expected_skin::Shown(x); })) << "the first frames";
    }

    // The player still draws its skin and answers clicks, the close box's too.
    void Expect_Still_Answering() {
        Expect_Answering_Clicks(player, x);
        // Comes last, because it ends the player.
        Expect_Alive_And_Closing(player, x);
    }
};

TEST_F(Fault, ChoosingWhatIsNoFileHangsNothing) {
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and here
    // nobody does. /dev/zero below is the opposite trap: it opens at once and never ends.
    const std::string fifo = chooser.Folder() + "/fifo.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = chooser.Folder() + "/folder.mod";
    std::filesystem::create_directory(folder);
    for (const std::string& name :
         {fifo, folder, std::string("/dev/zero"), chooser.Folder() + "/missing.mp3"}) {
        chooser.Choose(name);
        const std::size_t before = chooser.Calls().size();
        x.Click(open_x, open_y);
        // Waits for a new entry in the call log as well as for the end of the run; "not running"
        // alone would already hold before the chooser has started.
        ASSERT_TRUE(Eventually([&] { return chooser.Calls().size() > before && !chooser.Running(); }))
            << name;
        Expect_Answering_Clicks(player, x);
        // A fatal assertion inside a helper returns only from that helper, so the loop has to stop
        // by itself.
        if (HasFatalFailure()) return;
    }
    Expect_Still_Answering();
}

// A tone plays, chosen on the skin; what a fault of the chooser brings must
// not change it: it plays on, and play starts that same tone again.
class Fault_While_Playing : public ::testing::Test {
  protected:
    static constexpr double tone_hz = 440;
    X_Server x;
    Pulse_Server pulse;
    Chooser chooser;
    std::unique_ptr<Player> player;

    void SetUp() override {
        const std::string tone = chooser.Folder() + "/tone.wav";
        // A minute long, so that the tone does not end by itself while a test waits.
        Write_Tone_Wav(tone, {{tone_hz, 60}});
        pulse.Start_Recording();
        auto environment = pulse.Client_Environment();
        environment.insert(
            environment.end(),
            {{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
        player = std::make_unique<Player>(environment);
        ASSERT_TRUE(x.Find_Window("KORVELT")) << player->Error_Output();
        ASSERT_TRUE(Eventually([&] { return expected_skin::Shown(x); })) << "the first frames";
        chooser.Choose(tone);
        x.Click(open_x, open_y);
        ASSERT_TRUE(Tone_Heard()) << "the tone did not play\n" << player->Error_Output();
    }

    // The tone is heard in the last tenth of a second recorded from now on.
    bool Tone_Heard() const {
        // The recording interleaves two channels, so half its size is the number of samples on
        // each side. Once 4410 more have come, a tenth of a second at 44100, the last 4410 lie
        // wholly after this call and old sound cannot satisfy it.
        const std::size_t from = pulse.Recording().size() / 2;
        return Eventually(
            [&] {
                const std::vector<float> left = Side(pulse.Recording(), 0);
                if (left.size() < from + 4410) return false;
                const auto last = std::span(left).last(4410);
                // The level is checked first, as a frequency measured in silence means nothing.
                return Rms(last) > 0.05 && std::abs(Tone_Frequency(last, Pulse_Server::rate) - tone_hz) < 5;
            },
            5000);
    }

    // What played still plays, and play starts it again.
    void Expect_Nothing_Changed() {
        EXPECT_TRUE(Tone_Heard()) << "the tone stopped";
        x.Click(stop_x, stop_y);
        x.Click(play_x, play_y);
        EXPECT_TRUE(Tone_Heard()) << "play does not play the tone again: the current file changed";
        Expect_Answering_Clicks(*player, x);
        Expect_Alive_And_Closing(*player, x);
    }
};

TEST_F(Fault_While_Playing, GarbageFromTheChooserChangesNothing) {
    // The length is given because the text contains a zero byte, where a plain literal would end
    // after 15 characters. The 24 are 4 + 11 + 1 + 7 and the literal's own closing zero.
    chooser.Choose(std::string("\x01\xff\n\n/etc/passwd\0garbage", 24));
    const std::size_t runs = chooser.Calls().size();
    x.Click(open_x, open_y);
    ASSERT_TRUE(Eventually([&] { return chooser.Calls().size() > runs && !chooser.Running(); }));
    Expect_Nothing_Changed();
}

TEST_F(Fault_While_Playing, ChooserKilledWhileOpenChangesNothing) {
    chooser.Choose(chooser.Folder() + "/never.wav");
    chooser.Hang();
    // Removes what the open in SetUp may have left, so a pid file found after the click belongs to
    // this run.
    std::filesystem::remove(chooser.Folder() + "/pid");
    x.Click(open_x, open_y);
    ASSERT_TRUE(Eventually([&] { return chooser.Running(); }));
    // While the chooser is open the skin stays drawn, even after it was covered.
    Display* display = x.Connection();
    const Window cover = x.Cover_Unmanaged(0x00FF00FF);
    ASSERT_TRUE(Eventually([&] { return x.Pixel(5, 5) == 0xFF00FF; }));
    XDestroyWindow(display, cover);
    XSync(display, False);
    EXPECT_TRUE(Eventually([&] { return expected_skin::Shown(x); }))
        << "not drawn again while the chooser is open";
    // Shows that the redraw above happened while the chooser was still open, not after it had
    // ended.
    EXPECT_TRUE(chooser.Running());
    chooser.Kill();
    Expect_Nothing_Changed();
}

// The most memory the player has taken, in kilobytes.
long Peak_Memory_Kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    // No such process, or no such line. This is below any limit, so a caller must first make sure
    // that the process lives.
    return -1;
}

TEST_F(Fault, ChoosersThatMisbehaveAreBounded) {
    const struct {
        const char* what;
        void (Chooser::*behave)() const;
    } cases[] = {
        {"pours out bytes without end", &Chooser::Flood},
        {"ends while a child of its own keeps its output open", &Chooser::Leave_Child},
        {"fails at once", &Chooser::Fail_At_Once},
    };
    chooser.Choose("/etc/hostname");
    // Each click must add exactly one line to the call log, so the log's line count has to keep
    // step with this.
    int runs = 0;
    for (const auto& c : cases) {
        (chooser.*c.behave)();
        x.Click(open_x, open_y);
        ++runs;
        // The wait for it ends with it, and the player goes on.
        EXPECT_TRUE(Eventually([&] { return !chooser.Running(); }, 10000)) << c.what;
        Expect_Answering_Clicks(player, x);
        const std::string calls = chooser.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), runs) << c.what;
        // A wait of 0 only asks whether the player has ended. It stands before the memory check,
        // which would pass for a player that is gone.
        ASSERT_FALSE(player.Wait_Exit(0)) << c.what << ": " << player.Error_Output();
        // The limit is 65536 kB, or 64 MB. The peak never falls, so the endless output of the
        // first case still counts in the later ones.
        EXPECT_LT(Peak_Memory_Kb(player.Pid()), 64 * 1024) << c.what;
    }
    Expect_Still_Answering();
}

TEST(Without_Chooser, SaysSoOncePerPress) {
    X_Server x;
    Player player{{{"DISPLAY", x.Name()}, {"PATH", "/nonexistent"}}};
    ASSERT_TRUE(x.Find_Window("KORVELT")) << player.Error_Output();
    ASSERT_TRUE(Eventually([&] { return expected_skin::Shown(x); })) << "the first frames";
    // One press held for a second and one short click are two presses, so two lines are due; a
    // message repeated while the button is down would make more.
    x.Move_Pointer(open_x, open_y);
    x.Press();
    Sleep_Ms(1000); // a long press
    x.Release();
    x.Click(open_x, open_y);
    EXPECT_TRUE(Eventually([&] {
        const std::string said = player.Error_Output();
        return std::count(said.begin(), said.end(), '\n') >= 2;
    }));
    Expect_Answering_Clicks(player, x);
    // Read again after the clicks above, so that a surplus line arriving late is counted too.
    const std::string error = player.Error_Output();
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 2) << error;
    EXPECT_NE(error.find("no file chooser"), std::string::npos) << error;
}

// An 8-bit display with a colour map (PseudoColor) is refused in one line.
TEST(Eight_Bit_Display, IsNotSupportedAndSaysSo) {
    X_Server x("1280x1024x8");
    // Makes sure the server really offers a colour-mapped visual, without which the refusal below
    // would prove nothing.
    ASSERT_EQ(DefaultVisual(x.Connection(), DefaultScreen(x.Connection()))->c_class, PseudoColor);
    Player player{{{"DISPLAY", x.Name()}}};
    EXPECT_EQ(player.Wait_Exit(5000), 1);
    const std::string error = player.Error_Output();
    EXPECT_NE(error.find("not supported"), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

TEST_F(Fault, LostDisplayEndsTheProgram) {
    x.Kill();
    const auto status = player.Wait_Exit(3000);
    // An empty status means the wait ran out, so it is checked before the value is read.
    ASSERT_TRUE(status) << "still running a while after the display went away";
    EXPECT_NE(*status, 0);
}

} // namespace
