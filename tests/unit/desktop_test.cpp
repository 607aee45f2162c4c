#include <gtest/gtest.h>

#include "audio/audio.h"
#include "shell/shell.h"
#include "skin/skin.h"
#include "tests/fakes/fake.h"

namespace {

using Kind = Desktop_Request::Kind;

class Desktop_Requests : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::Reset();
        fake::existing_files = {"/music/a.wav", "/music/b.xm"};
    }

    static bool Sounding() { return audio_handle != 0; }
};

// What each request of the desktop does, from a player that plays the file
// last chosen or has it stopped.
TEST_F(Desktop_Requests, EachRequestDoesWhatItsButtonWould) {
    const struct {
        Desktop_Request request;
        bool playing_before;
        bool playing_after;
        std::string file_after;
        int quit;
    } cases[] = {
        {{Kind::play}, false, true, "/music/a.wav", 0},
        {{Kind::play}, true, true, "/music/a.wav", 0},
        {{Kind::stop}, true, false, "/music/a.wav", 0},
        {{Kind::stop}, false, false, "/music/a.wav", 0},
        {{Kind::play_pause}, true, false, "/music/a.wav", 0},
        {{Kind::play_pause}, false, true, "/music/a.wav", 0},
        {{Kind::open, "/music/b.xm"}, true, true, "/music/b.xm", 0},
        {{Kind::open, "/music/missing.xm"}, true, true, "/music/a.wav", 0},
        {{Kind::quit}, true, true, "/music/a.wav", 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.request.kind) + ": " + test.request.file);
        fake::Reset();
        fake::existing_files = {"/music/a.wav", "/music/b.xm"};
        ASSERT_TRUE(Play_Chosen_File("/music/a.wav"));
        if (!test.playing_before) Free_Audio(audio_handle, audio_kind);
        const std::uint32_t before = audio_handle;
        fake::desktop_requests = {test.request};
        Answer_Desktop();
        EXPECT_EQ(Sounding(), test.playing_after);
        EXPECT_EQ(current_file, test.file_after);
        EXPECT_EQ(quit_flag, test.quit);
        // Play starts the file again from its beginning, as a new playback.
        if (test.request.kind == Kind::play) {
            EXPECT_NE(audio_handle, before);
        }
    }
}

TEST_F(Desktop_Requests, WithNoFileChosenPlayAndPlayPauseStaySilent) {
    fake::desktop_requests = {{Kind::play}, {Kind::play_pause}};
    Answer_Desktop();
    EXPECT_FALSE(Sounding());
    EXPECT_TRUE(fake::desktop_requests.empty());
}

TEST_F(Desktop_Requests, RequestsOfOneFrameAreAllTakenInOrder) {
    fake::desktop_requests = {{Kind::open, "/music/a.wav"}, {Kind::stop}, {Kind::open, "/music/b.xm"}};
    Answer_Desktop();
    EXPECT_TRUE(Sounding());
    EXPECT_EQ(current_file, "/music/b.xm");
    EXPECT_EQ(audio_kind, module_kind);
}

TEST_F(Desktop_Requests, TheDesktopIsToldWhatPlaysAndThatItStopped) {
    Answer_Desktop();
    EXPECT_FALSE(fake::playback.playing);
    EXPECT_EQ(fake::playback.file, "");

    fake::desktop_requests = {{Kind::open, "/music/b.xm"}};
    Answer_Desktop();
    EXPECT_EQ(fake::playback.file, "/music/b.xm");
    EXPECT_TRUE(fake::playback.playing);
    EXPECT_EQ(fake::playback.title, "b.xm"); // the fake engine reads no tags
    EXPECT_EQ(fake::playback.track, audio_handle);

    fake::desktop_requests = {{Kind::stop}};
    Answer_Desktop();
    EXPECT_EQ(fake::playback.file, "/music/b.xm");
    EXPECT_FALSE(fake::playback.playing);
}

} // namespace
