#include <gtest/gtest.h>

#include <algorithm>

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
    Start_File("/music/tune.xm");
    Follow_Playback();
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

TEST_F(Shell, AFileFromTheCommandLinePlaysOnceAfterTheFirstFrameHasShownTheSkin) {
    Init_Window();
    handed_file = "/music/a.wav";
    Run_Frames(5);
    handed_file.clear();
    const auto names = fake::Names();
    const auto painted = std::find(names.begin(), names.end(), "SetPixel");
    const auto played = std::find(names.begin(), names.end(), "BASS_StreamCreateFile");
    ASSERT_NE(played, names.end()) << "it never played";
    EXPECT_LT(painted, played) << "played before the skin was painted";
    EXPECT_GT(std::count(names.begin(), played, "Wait_For_Event") +
                  std::count(names.begin(), played, "Process_Events"),
              0)
        << "played before the first frame";
    EXPECT_EQ(fake::Named("BASS_StreamCreateFile").size(), 1u) << "played more than once";
    EXPECT_EQ(fake::Named("BASS_StreamPlay").size(), 1u) << "it never played";
}

// As from any other route: one line, and no track for the desktop.
TEST_F(Shell, AFileFromTheCommandLineThatGivesNoSoundSaysSoOnce) {
    Init_Window();
    fake::unplayable_files = {"/music/empty.wav"};
    handed_file = "/music/empty.wav";
    Run_Frames(5);
    handed_file.clear();
    EXPECT_EQ(fake::Named("Say"), (std::vector<fake::Call>{{"Say", {}, "cannot play /music/empty.wav"}}));
    EXPECT_EQ(fake::Shown().file, "");
    EXPECT_EQ(fake::Shown().state, Playback::stopped);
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

// What the desktop asks for while the program waits inside an action (the
// info window, a drag, a held button, the chooser) is carried out there, as
// every wait of the platform carries out requests.
class Requests_While_Waiting : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::Reset();
        Set_Frame_Rate(50);
        skin_surface = 77;
        Build_Skin();
        Serve_Requests_With(Answer_Desktop);
        Start_File("/music/a.wav");
        Follow_Playback();
        fake::calls.clear();
        start = fake::now;
    }

    // The desktop asks for this once `after_ms` have passed; the buttons
    // follow `buttons`, by the time since the start.
    void Script(std::uint32_t after_ms, Desktop_Request request, std::function<int(std::uint32_t)> buttons) {
        fake::buttons = [this, after_ms, request, buttons] {
            const std::uint32_t since = fake::now - start;
            if (since >= after_ms && !asked) {
                asked = true;
                fake::desktop_requests.push_back(request);
            }
            return buttons(since);
        };
    }

    // Where in the calls the sound was stopped, and where the named call came.
    static std::ptrdiff_t Index_Of(const std::string& name, bool last = false) {
        const auto names = fake::Names();
        const auto found = last ? std::find(names.rbegin(), names.rend(), name).base() - 1
                                : std::find(names.begin(), names.end(), name);
        return found - names.begin();
    }

    std::uint32_t start = 0;
    bool asked = false;
};

TEST_F(Requests_While_Waiting, StopIsCarriedOutWhileTheInfoWindowIsOpen) {
    fake::pointer = [] { return Point{13, 5}; };
    // A click opens it; the stop comes 100 ms later; a click 400 ms later closes it.
    Script(100, {Desktop_Request::stop},
           [](std::uint32_t since) { return since < 10 || (since >= 500 && since < 520) ? 1 : 0; });
    Handle_Mouse();
    EXPECT_EQ(audio_handle, 0u) << "still playing";
    EXPECT_LT(Index_Of("BASS_StreamFree"), Index_Of("Close_Window")) << "stopped only once it closed";
    EXPECT_GT(Index_Of("BASS_StreamFree"), Index_Of("Open_Window"));
}

TEST_F(Requests_While_Waiting, QuitOrTheDesktopsCloseEndsTheInfoWindowAndTheProgram) {
    for (const bool from_window_manager : {false, true}) {
        SCOPED_TRACE(from_window_manager ? "the window manager's close" : "quit from media control");
        quit_flag = 0;
        asked = false;
        fake::close_requested = false;
        fake::calls.clear();
        start = fake::now;
        fake::pointer = [] { return Point{13, 5}; };
        // Opened with a click, never clicked again.
        if (from_window_manager) {
            fake::buttons = [this] {
                const std::uint32_t since = fake::now - start;
                if (since >= 100) fake::close_requested = true;
                return since < 10 ? 1 : 0;
            };
        } else {
            Script(100, {Desktop_Request::quit}, [](std::uint32_t since) { return since < 10 ? 1 : 0; });
        }
        Handle_Mouse();
        EXPECT_EQ(fake::Named("Close_Window").size(), 1u);
        EXPECT_EQ(quit_flag, 1);
    }
}

TEST_F(Requests_While_Waiting, StopIsCarriedOutDuringADragAndQuitEndsIt) {
    fake::pointer = [] { return Point{5, 2}; };
    fake::screen_pointer = [] { return Point{200, 100}; };
    Script(100, {Desktop_Request::stop}, [](std::uint32_t since) { return since < 300 ? 1 : 0; });
    Handle_Mouse();
    EXPECT_EQ(audio_handle, 0u) << "still playing";
    EXPECT_LT(Index_Of("BASS_StreamFree"), Index_Of("Move_Window", true)) << "stopped only once it ended";

    // Held for ever, the drag ends on a quit.
    asked = false;
    start = fake::now;
    Script(100, {Desktop_Request::quit}, [](std::uint32_t) { return 1; });
    Handle_Mouse();
    EXPECT_EQ(quit_flag, 1);
}

TEST_F(Requests_While_Waiting, PlayIsCarriedOutWhileTheStopButtonIsHeld) {
    fake::pointer = [] { return Point{5, 5}; };
    Script(100, {Desktop_Request::play}, [](std::uint32_t since) { return since < 300 ? 1 : 0; });
    Handle_Mouse();
    EXPECT_NE(audio_handle, 0u) << "the play asked for while the button was held is lost";
}

// While the chooser is open, stop is carried out; a file to open waits for
// it to close, and opens then unless a file was chosen in it.
TEST_F(Requests_While_Waiting, WhileTheChooserIsOpenStopIsCarriedOutAndAnOpenWaits) {
    const struct {
        std::string chosen;
        std::string file_after;
    } cases[] = {{"", "/music/b.xm"}, {"/music/c.mp3", "/music/c.mp3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("chosen \"" + c.chosen + "\"");
        Start_File("/music/a.wav");
        Follow_Playback();
        fake::chosen_file = c.chosen;
        bool stopped_in_chooser = false;
        fake::while_choosing = [&] {
            fake::desktop_requests = {{Desktop_Request::stop}, {Desktop_Request::open, "/music/b.xm"}};
            fake::Carry_Out_Requests();
            stopped_in_chooser = audio_handle == 0;
            EXPECT_EQ(current_file, "/music/a.wav") << "opened while the chooser was open";
        };
        fake::pointer = [] { return Point{9, 5}; };
        fake::buttons = [] { return 1; };
        Open_Held_File(Handle_Mouse());
        Follow_Playback();
        EXPECT_TRUE(stopped_in_chooser);
        EXPECT_EQ(current_file, c.file_after);
        EXPECT_NE(audio_handle, 0u);
    }
}

} // namespace
