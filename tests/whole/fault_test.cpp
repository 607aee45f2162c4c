// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "tests/support/chooser.h"
#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/skin_places.h"
#include "tests/support/still_answering.h"
#include "tests/support/x_server.h"

namespace {

using namespace skin_places;

class Fault : public ::testing::Test {
  protected:
    X_Server x;
    Chooser chooser;
    Player player{{{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}, {"XDG_CURRENT_DESKTOP", "GNOME"}}};

    void SetUp() override {
        ASSERT_TRUE(x.Find_Window("KORVELT")) << player.Error_Output();
        ASSERT_TRUE(Eventually([&] { return expected_skin::Shown(x); })) << "the first frames";
    }

    // The player still draws its skin and answers a click on the close box.
    void Expect_Still_Answering() {
        Sleep_Ms(300); // time for a fault to show, if there is one
        Expect_Alive_And_Closing(player, x);
    }
};

TEST_F(Fault, ChoosingWhatIsNoFileHangsNothing) {
    const std::string fifo = chooser.Folder() + "/fifo.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = chooser.Folder() + "/folder.mod";
    std::filesystem::create_directory(folder);
    for (const std::string& name :
         {fifo, folder, std::string("/dev/zero"), chooser.Folder() + "/missing.mp3"}) {
        chooser.Choose(name);
        const std::size_t before = chooser.Calls().size();
        x.Click(open_x, open_y);
        ASSERT_TRUE(Eventually([&] { return chooser.Calls().size() > before; })) << name;
        Sleep_Ms(500);
        ASSERT_FALSE(player.Wait_Exit(0)) << name;
    }
    Expect_Still_Answering();
}

TEST_F(Fault, GarbageFromTheChooserChangesNothing) {
    chooser.Choose(std::string("\x01\xff\n\n/etc/passwd\0garbage", 24));
    x.Click(open_x, open_y);
    ASSERT_TRUE(Eventually([&] { return !chooser.Calls().empty(); }));
    Expect_Still_Answering();
}

TEST_F(Fault, ChooserKilledWhileOpenChangesNothing) {
    chooser.Choose(chooser.Folder() + "/never.wav");
    chooser.Hang();
    x.Click(open_x, open_y);
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(chooser.Folder() + "/pid"); }));
    Sleep_Ms(500);
    // While the chooser is open the skin stays drawn.
    EXPECT_EQ(x.Pixel(1 + 9, 1 + 5), expected_skin::At(9, 5));
    chooser.Kill();
    Expect_Still_Answering();
}

// The most memory the player has taken, in kilobytes.
long Peak_Memory_Kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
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
    int runs = 0;
    for (const auto& c : cases) {
        (chooser.*c.behave)();
        x.Click(open_x, open_y);
        ++runs;
        // The wait for it ends with it, and the player goes on.
        EXPECT_TRUE(Eventually([&] { return !chooser.Running(); }, 10000)) << c.what;
        Sleep_Ms(300);
        const std::string calls = chooser.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), runs) << c.what;
        ASSERT_FALSE(player.Wait_Exit(0)) << c.what << ": " << player.Error_Output();
        EXPECT_LT(Peak_Memory_Kb(player.Pid()), 64 * 1024) << c.what;
    }
    Expect_Still_Answering();
}

TEST(Without_Chooser, SaysSoOncePerPress) {
    X_Server x;
    Player player{{{"DISPLAY", x.Name()}, {"PATH", "/nonexistent"}}};
    ASSERT_TRUE(x.Find_Window("KORVELT")) << player.Error_Output();
    ASSERT_TRUE(Eventually([&] { return expected_skin::Shown(x); })) << "the first frames";
    x.Move_Pointer(open_x, open_y);
    x.Press();
    Sleep_Ms(1000); // a long press
    x.Release();
    x.Click(open_x, open_y);
    Sleep_Ms(300);
    const std::string error = player.Error_Output();
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 2) << error;
    EXPECT_NE(error.find("no file chooser"), std::string::npos) << error;
}

// An 8-bit display with a colour map (PseudoColor) is refused in one line.
TEST(Eight_Bit_Display, IsNotSupportedAndSaysSo) {
    X_Server x("1280x1024x8");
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
    ASSERT_TRUE(status) << "still running a while after the display went away";
    EXPECT_NE(*status, 0);
}

} // namespace
