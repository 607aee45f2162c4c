#include <gtest/gtest.h>

#include "audio/audio.h"
#include "platform/pacing.h"
#include "shell/shell.h"
#include "skin/skin.h"
#include "tests/fakes/fake.h"

namespace {

class Shell : public ::testing::Test {
  protected:
    void SetUp() override { fake::Reset(); }

    // Runs the main loop for the given number of idle frames, 20 ms each
    // after the first, then a press on the close box.
    void Run_Frames(int frames) {
        const std::uint32_t pressed_at = fake::now + static_cast<std::uint32_t>(frames) * 20;
        const auto pressed = [pressed_at] { return static_cast<std::int32_t>(fake::now - pressed_at) >= 0; };
        fake::pointer = [pressed] { return pressed() ? Point{13, 2} : Point{-5, -5}; };
        fake::buttons = [pressed] { return pressed() ? 1 : 0; };
        Main_Loop();
    }

    static std::size_t Paints() { return fake::Named("SetPixel").size() / 128; }
};

TEST_F(Shell, InitWindowOpensTheSkinThenLoadsThePicture) {
    fake::picture = 9;
    Init_Window();
    EXPECT_EQ(fake::calls, (std::vector<fake::Call>{
                               {"Screen_Size"},
                               {"Open_Window", {skin_window, 0, 0, skin_width + 2, skin_height + 2}},
                               {"Set_Window_Title", {skin_window}, "KORVELT"},
                               {"Window_Surface"},
                               {"LoadImage", {0, 0, 0, 0, 0x10}, "Korvelt.bmp"},
                           }));
    EXPECT_EQ(skin_surface, 77u);
    EXPECT_EQ(info_picture, 9u);
    EXPECT_EQ(skin_pixels[0][0], 0xFFFFFFu);
}

TEST_F(Shell, InfoWindowIsCentredWithHalvesRoundedToEven) {
    const struct {
        Point screen;
        Screen_Point origin;
    } cases[] = {
        {{1920, 1080}, {704, 284}}, {{1921, 1081}, {704, 284}}, {{1923, 1083}, {706, 286}},
        {{1366, 768}, {427, 128}},  {{513, 515}, {0, 2}},       {{511, 509}, {0, -2}},
        {{400, 300}, {-56, -106}},  {{512, 512}, {0, 0}},
    };
    for (const auto& c : cases) {
        fake::screen_size = c.screen;
        Init_Window();
        EXPECT_EQ(info_origin.x, c.origin.x) << c.screen.x << " x " << c.screen.y;
        EXPECT_EQ(info_origin.y, c.origin.y) << c.screen.x << " x " << c.screen.y;
    }
}

TEST_F(Shell, WhiteCornerRepaintsEveryFrameWhileItReadsWhite) {
    Init_Window();
    fake::read_pixel = [](int x, int y) { return x == 0 && y == 0 ? 0xFFFFFFu : 0u; };
    Run_Frames(10);
    // The first paint, one for each of the idle frames and one in the frame that quits.
    EXPECT_EQ(Paints(), 1u + 11u);
}

TEST_F(Shell, NoRepaintWhileTheCornerCannotBeRead) {
    Init_Window();
    Run_Frames(10);
    EXPECT_EQ(Paints(), 1u);
}

TEST_F(Shell, ExposeRepaints) {
    Init_Window();
    fake::event_code = expose_event_code;
    Run_Frames(10);
    EXPECT_EQ(Paints(), 1u + 11u);
    fake::Reset();
    Init_Window();
    fake::event_code = 12;
    Run_Frames(10);
    EXPECT_EQ(Paints(), 1u);
}

TEST_F(Shell, LoopRunsAtTheFramePace) {
    Init_Window();
    const std::uint32_t start = fake::now;
    Run_Frames(50);
    EXPECT_EQ(frame_ms, 19);
    // The first frame returns at once; the 50 after it take 20 ms each.
    EXPECT_EQ(fake::now - start, 50u * 20u);
}

TEST_F(Shell, ShutDownReleasesAudioThenLibraryThenPictureThenWindow) {
    fake::picture = 9;
    Init_Window();
    Init_Wave_Audio(44100);
    current_file = "/music/tune.xm";
    Play_Wave_MP3_MOD(current_file);
    fake::calls.clear();
    Run_Frames(2);
    EXPECT_EQ(fake::Names_Except({"Tick_Count", "Process_Events", "Wait_For_Event", "Last_Event_Code",
                                  "GetPixel", "SetPixel", "Pointer_Position", "Button_State"}),
              (std::vector<std::string>{"BASS_MusicFree", "BASS_Free", "DeleteObject", "Close_Window"}));
    EXPECT_EQ(fake::Named("DeleteObject")[0].numbers, std::vector<long>{9});
    EXPECT_EQ(fake::Named("Close_Window")[0].numbers, std::vector<long>{1});
}

TEST_F(Shell, MissingPictureIsNotReleased) {
    Init_Window();
    EXPECT_EQ(info_picture, 0u);
    Run_Frames(2);
    EXPECT_TRUE(fake::Named("DeleteObject").empty());
    EXPECT_EQ(fake::Named("Close_Window").size(), 1u);
    EXPECT_EQ(fake::Named("BASS_Free").size(), 1u);
    EXPECT_TRUE(fake::Named("BASS_StreamFree").empty());
}

TEST_F(Shell, CloseFromTheDesktopEndsThroughTheShutDown) {
    Init_Window();
    fake::calls.clear();
    fake::close_requested = true;
    Main_Loop();
    EXPECT_EQ(quit_flag, 1);
    EXPECT_EQ(fake::Names_Except({"Tick_Count", "Process_Events", "Wait_For_Event", "Last_Event_Code",
                                  "GetPixel", "SetPixel", "Pointer_Position", "Button_State"}),
              (std::vector<std::string>{"BASS_Free", "Close_Window"}));
}

} // namespace
