#include <gtest/gtest.h>

#include "audio/audio.h"
#include "platform/pacing.h"
#include "skin/skin.h"
#include "tests/fakes/fake.h"

namespace {

const std::string playing_file = "/music/tone.wav";

class Pointer : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::Reset();
        Set_Frame_Rate(50);
        skin_surface = 77;
        Build_Skin();
        Serve_Playback_With(What_Plays);
    }

    // A file is playing, chosen earlier with the open button.
    static void Play_A_File() {
        Start_File(playing_file);
        Follow_Playback();
        fake::calls.clear();
    }

    static bool Click(Point at, std::vector<int> buttons) {
        fake::pointer = [at] { return at; };
        fake::buttons = fake::Sequence(std::move(buttons));
        return Handle_Mouse();
    }

    // Which action a click caused, told from the calls it made.
    static std::string Action_Taken() {
        std::string taken;
        const auto add = [&taken](const char* action) {
            taken += taken.empty() ? action : std::string("+") + action;
        };
        if (!fake::Named("Move_Window").empty()) add("drag");
        if (quit_flag == 1) add("quit");
        if (!fake::Named("BASS_StreamCreateFile").empty() && fake::Named("Select_File").empty()) add("play");
        if (!fake::Named("BASS_StreamFree").empty() && fake::Named("BASS_StreamCreateFile").empty())
            add("stop");
        if (!fake::Named("Select_File").empty()) add("open");
        if (!fake::Named("Open_Window").empty()) add("info");
        return taken.empty() ? "nothing" : taken;
    }
};

TEST_F(Pointer, EachClickDoesTheActionOfItsRegion) {
    const struct {
        Point at;
        int buttons;
        const char* action;
        // clang-format off
    } cases[] = {
        // The corners of every region.
        {{0, 0}, 1, "drag"}, {{11, 0}, 1, "drag"}, {{0, 3}, 1, "drag"}, {{11, 3}, 1, "drag"},
        {{12, 0}, 1, "quit"}, {{15, 0}, 1, "quit"}, {{12, 3}, 1, "quit"}, {{15, 3}, 1, "quit"},
        {{0, 4}, 1, "play"}, {{3, 4}, 1, "play"}, {{0, 7}, 1, "play"}, {{3, 7}, 1, "play"},
        {{4, 4}, 1, "stop"}, {{7, 4}, 1, "stop"}, {{4, 7}, 1, "stop"}, {{7, 7}, 1, "stop"},
        {{8, 4}, 1, "open"}, {{11, 4}, 1, "open"}, {{8, 7}, 1, "open"}, {{11, 7}, 1, "open"},
        {{12, 4}, 1, "info"}, {{15, 4}, 1, "info"}, {{12, 7}, 1, "info"}, {{15, 7}, 1, "info"},
        {{13, 2}, 1, "quit"}, {{11, 2}, 1, "drag"},
        // Other buttons, two at once, none.
        {{13, 2}, 2, "nothing"}, {{13, 2}, 4, "nothing"}, {{13, 2}, 3, "nothing"}, {{1, 5}, 5, "nothing"},
        {{9, 5}, 2, "nothing"}, {{1, 5}, 0, "nothing"},
        // The frame and beyond.
        {{-1, 0}, 1, "nothing"}, {{16, 0}, 1, "nothing"}, {{0, -1}, 1, "nothing"}, {{0, 8}, 1, "nothing"},
        {{16, 8}, 1, "nothing"}, {{-1, -1}, 1, "nothing"}, {{300, 4}, 1, "nothing"},
        // Only the low 16 bits of a position count.
        {{65536 + 13, 2}, 1, "quit"},
    };
    // clang-format on
    for (const auto& c : cases) {
        fake::Reset();
        Set_Frame_Rate(50);
        Play_A_File();
        fake::chosen_file = "/music/other.mp3";
        Click(c.at, {c.buttons, 0, 0, 1, 0});
        EXPECT_EQ(Action_Taken(), c.action) << "at " << c.at.x << ", " << c.at.y << " buttons " << c.buttons;
    }
}

TEST_F(Pointer, DragMovesTheWindowWithThePointerUntilRelease) {
    int reads = 0;
    std::vector<std::uint32_t> move_times;
    const Point screen[] = {{100, 50}, {130, 70}, {131, 90}, {400, 300}};
    fake::screen_pointer = [&] {
        move_times.push_back(fake::now);
        return screen[std::min(reads++, 3)];
    };
    // Pressed at (5, 2); held for two more frames, let go in the third.
    Click({5, 2}, {1, 1, 1, 0});
    EXPECT_EQ(fake::Named("Move_Window"), (std::vector<fake::Call>{{"Move_Window", {skin_window, 94, 47}},
                                                                   {"Move_Window", {skin_window, 124, 67}},
                                                                   {"Move_Window", {skin_window, 125, 87}}}));
    // The window follows once a frame.
    for (std::size_t i = 1; i < move_times.size(); ++i)
        EXPECT_GT(move_times[i] - move_times[i - 1], static_cast<std::uint32_t>(frame_ms)) << "move " << i;
    EXPECT_EQ(Action_Taken(), "drag");
}

// The pointer may be far from the press by the first frame of the drag: the
// skin pixel pressed stays under the pointer all the same.
TEST_F(Pointer, DragKeepsThePressedPixelUnderThePointerHoweverFastItStarts) {
    const std::uint32_t pressed_at = fake::now;
    // Pressed at (5, 2) on the skin at (0, 0); moved by (100, 50) before the
    // first frame ends, let go a frame later.
    fake::pointer = [pressed_at] { return fake::now == pressed_at ? Point{5, 2} : Point{105, 52}; };
    fake::screen_pointer = [] { return Point{106, 53}; };
    fake::buttons = fake::Sequence({1, 1, 0});
    Handle_Mouse();
    ASSERT_FALSE(fake::Named("Move_Window").empty());
    EXPECT_EQ(fake::Named("Move_Window").back(), (fake::Call{"Move_Window", {skin_window, 100, 50}}));
}

TEST_F(Pointer, DragRepaintsOnExpose) {
    fake::event_code = expose_event_code;
    Click({0, 0}, {1, 1, 0});
    EXPECT_EQ(fake::Named("SetPixel").size(), 2u * 128u);
}

TEST_F(Pointer, PlayAndStopDoNothingBeforeAFileWasChosen) {
    const std::uint32_t start = fake::now;
    Click({1, 5}, {1, 0});
    Click({5, 5}, {1, 0});
    EXPECT_EQ(Action_Taken(), "nothing");
    EXPECT_EQ(fake::now, start) << "no frame was waited for";
}

TEST_F(Pointer, PlayRestartsTheFileFromItsStartAndWaitsForRelease) {
    Play_A_File();
    const std::uint32_t first = audio_handle;
    fake::channels[first].position = 42;
    // Held on the button for 100 ms.
    const std::uint32_t release = fake::now + 100;
    fake::pointer = [] { return Point{1, 5}; };
    fake::buttons = [release] { return fake::now < release ? 1 : 0; };
    EXPECT_FALSE(Handle_Mouse());
    Follow_Playback();
    EXPECT_EQ(fake::Named("BASS_StreamFree")[0].numbers, std::vector<long>{static_cast<long>(first)});
    EXPECT_EQ(fake::Named("BASS_StreamCreateFile")[0].text, playing_file);
    EXPECT_NE(audio_handle, first);
    EXPECT_TRUE(fake::Heard(audio_handle));
    EXPECT_EQ(fake::Shown().position_us, 0) << "heard from its beginning";
    // It played once, and returned only once the button was let go.
    EXPECT_EQ(fake::Named("BASS_StreamCreateFile").size(), 1u);
    EXPECT_GE(fake::now, release);
}

// Silent at once: a file gone meanwhile is not heard again, and one that
// takes its time to open again starts from its beginning.
TEST_F(Pointer, PlayStopsWhatPlaysBeforeTheFileOpensAgain) {
    Play_A_File();
    const std::uint32_t first = audio_handle;
    fake::hanging_files = {playing_file};
    Click({1, 5}, {1, 0});
    Follow_Playback();
    EXPECT_FALSE(fake::Heard(first));
    EXPECT_EQ(fake::Shown().state, Playback::stopped);
    fake::hanging_files.clear();
    Follow_Playback();
    EXPECT_TRUE(fake::Heard(audio_handle));
    EXPECT_EQ(fake::Shown().state, Playback::playing);
}

TEST_F(Pointer, StopTwiceReleasesOnceAndPlayAfterStopRestarts) {
    Play_A_File();
    const std::uint32_t first = audio_handle;
    Click({5, 5}, {1, 0});
    Click({5, 5}, {1, 0});
    EXPECT_EQ(fake::Named("BASS_StreamFree"),
              (std::vector<fake::Call>{{"BASS_StreamFree", {static_cast<long>(first)}}}));
    EXPECT_FALSE(fake::Heard(first));
    EXPECT_EQ(current_file, playing_file);

    fake::calls.clear();
    Click({1, 5}, {1, 0});
    Follow_Playback();
    EXPECT_TRUE(fake::Named("BASS_StreamFree").empty());
    EXPECT_EQ(fake::Named("BASS_StreamCreateFile")[0].text, playing_file);
    EXPECT_TRUE(fake::Heard(audio_handle));
}

// The old file is heard until the new one has opened, and released before
// the new one starts.
TEST_F(Pointer, OpenPlaysTheChosenFileInPlaceOfTheOldOnceItHasOpened) {
    Play_A_File();
    const std::uint32_t first = audio_handle;
    fake::chosen_file = "/music/new song.xm";
    EXPECT_TRUE(Click({9, 5}, {1}));
    EXPECT_EQ(fake::Named("Select_File")[0].text, "*.*|*.*");
    EXPECT_TRUE(fake::Heard(first));
    Follow_Playback();
    EXPECT_EQ(
        fake::Names_Except({"Tick_Count", "Process_Events", "Wait_For_Event", "Pointer_Position",
                            "Button_State", "Tell_Playback_Changed"}),
        (std::vector<std::string>{"Select_File", "BASS_MusicLoad", "BASS_StreamFree", "BASS_MusicPlay"}));
    EXPECT_EQ(fake::Named("BASS_StreamFree")[0].numbers, std::vector<long>{static_cast<long>(first)});
    EXPECT_EQ(current_file, "/music/new song.xm");
    EXPECT_EQ(audio_kind, module_kind);
    EXPECT_TRUE(fake::Heard(audio_handle));
}

TEST_F(Pointer, FirstOpenPlaysWithoutFreeing) {
    fake::chosen_file = "/music/first.mp3";
    Click({9, 5}, {1});
    Follow_Playback();
    EXPECT_TRUE(fake::Named("BASS_StreamFree").empty());
    EXPECT_EQ(fake::Named("BASS_StreamCreateFile")[0].text, "/music/first.mp3");
    EXPECT_EQ(current_file, "/music/first.mp3");
    EXPECT_TRUE(fake::Heard(audio_handle));
}

// A cancelled chooser, or a file that gives no sound (missing, or no sound
// in it): what plays goes on, and the file that does not play says so once.
TEST_F(Pointer, ARefusedChoiceChangesNothing) {
    const struct {
        const char* choice;
        std::vector<std::string> said;
    } cases[] = {{"", {}}, {"/music/gone.mp3", {"cannot play /music/gone.mp3"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        fake::Reset();
        Serve_Playback_With(What_Plays);
        fake::unplayable_files = {"/music/gone.mp3"};
        Play_A_File();
        const std::uint32_t playing = audio_handle;
        fake::chosen_file = c.choice;
        EXPECT_EQ(Click({9, 5}, {1}), !c.said.empty()) << "a file was chosen";
        Follow_Playback();
        Follow_Playback();
        std::vector<std::string> said;
        for (const fake::Call& call : fake::Named("Say")) said.push_back(call.text);
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(current_file, playing_file);
        EXPECT_EQ(audio_handle, playing);
        EXPECT_TRUE(fake::Heard(playing));
        EXPECT_EQ(fake::Shown().file, playing_file);
        EXPECT_TRUE(fake::Told().empty()) << "the desktop was told of a change";
    }
}

// A file whose file system does not answer holds nothing: the old file plays
// on, the close box acts, and a later choice takes its place.
TEST_F(Pointer, AChoiceThatHangsHoldsNothing) {
    Play_A_File();
    const std::uint32_t playing = audio_handle;
    fake::hanging_files = {"/mnt/frozen/a.xm"};
    fake::chosen_file = "/mnt/frozen/a.xm";
    Click({9, 5}, {1, 0});
    Follow_Playback();
    EXPECT_TRUE(fake::Heard(playing));
    const std::uint32_t hanging = static_cast<std::uint32_t>(fake::Named("BASS_MusicLoad")[0].numbers[4]);

    fake::chosen_file = "/music/b.xm";
    Click({9, 5}, {1, 0});
    Follow_Playback();
    EXPECT_FALSE(fake::channels.contains(hanging)) << "the load that hangs is still held";
    EXPECT_EQ(current_file, "/music/b.xm");
    EXPECT_TRUE(fake::Heard(audio_handle));

    fake::chosen_file = "/mnt/frozen/a.xm";
    Click({9, 5}, {1, 0});
    Click({13, 2}, {1, 0});
    EXPECT_EQ(quit_flag, 1);
}

TEST_F(Pointer, InfoShowsThePictureUntilTheNextClickAndSwallowsIt) {
    info_origin = {704, 284};
    info_picture = 9;
    // Pressed and let go at once; 100 ms later the closing click, held for 50 ms.
    const std::uint32_t start = fake::now;
    fake::pointer = [] { return Point{13, 5}; };
    fake::buttons = [start] {
        const std::uint32_t held = fake::now - start;
        return held < 10 || (held >= 100 && held < 150) ? 1 : 0;
    };
    Handle_Mouse();
    EXPECT_EQ(fake::Named("Open_Window"),
              (std::vector<fake::Call>{{"Open_Window", {info_window, 704, 284, info_size, info_size}}}));
    // Drawn again on every frame while it was open.
    EXPECT_GE(fake::Named("Draw_Bitmap").size(), 4u);
    EXPECT_EQ(fake::Named("Draw_Bitmap")[0].numbers, (std::vector<long>{0, 0, 9}));
    EXPECT_EQ(fake::Named("Close_Window"), (std::vector<fake::Call>{{"Close_Window", {info_window}}}));
    // The closing click was let go before the action returned, so the next
    // frame does not see it: at the close box's place it would end the program.
    EXPECT_GE(fake::now - start, 150u);
    fake::pointer = [] { return Point{13, 2}; };
    Handle_Mouse();
    EXPECT_EQ(quit_flag, 0);
}

TEST_F(Pointer, InfoWithoutAPictureStillOpensAndCloses) {
    info_picture = 0;
    Click({13, 5}, {1, 0, 1, 0});
    EXPECT_EQ(fake::Named("Open_Window").size(), 1u);
    EXPECT_EQ(fake::Named("Draw_Bitmap")[0].numbers, (std::vector<long>{0, 0, 0}));
    EXPECT_EQ(fake::Named("Close_Window").size(), 1u);
}

} // namespace
