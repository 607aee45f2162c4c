// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "tests/support/chooser.h"
#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/skin_places.h"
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
        Sleep_Ms(100);
    }

    // The player still draws its skin and answers a click on the close box.
    void Expect_Still_Answering() {
        Sleep_Ms(300);
        ASSERT_FALSE(player.Wait_Exit(0)) << player.Error_Output();
        EXPECT_EQ(x.Pixel(1 + 5, 1 + 5), expected_skin::At(5, 5));
        x.Click(close_x, close_y);
        EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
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

TEST_F(Fault, LostDisplayEndsTheProgram) {
    x.Kill();
    const auto status = player.Wait_Exit(3000);
    ASSERT_TRUE(status) << "still running a while after the display went away";
    EXPECT_NE(*status, 0);
}

} // namespace
