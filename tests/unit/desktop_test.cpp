#include <gtest/gtest.h>

#include "audio/audio.h"
#include "audio/bass.h"
#include "shell/shell.h"
#include "skin/skin.h"
#include "tests/fakes/fake.h"

namespace {

using Kind = Desktop_Request::Kind;

class Desktop_Requests : public ::testing::Test {
  protected:
    void SetUp() override { Fresh(); }

    // Two files of a minute each.
    static void Fresh() {
        fake::Reset();
        fake::existing_files = {"/music/a.wav", "/music/b.xm"};
        fake::files_said["/music/a.wav"].length = 60;
        fake::files_said["/music/b.xm"].length = 60;
    }
    static double Heard_At() { return fake::channels[audio_handle].position; }

    static bool Sounding() { return Audio_Playing(); }
};

enum class Before { playing, stopped, ended };

// What each request of the desktop does, from a player that plays the file
// last chosen, has it stopped, or has played it to its end.
TEST_F(Desktop_Requests, EachRequestDoesWhatMediaControlAsks) {
    const struct {
        Desktop_Request request;
        Before before;
        bool playing_after;
        bool from_the_start; // a new playback of the file (else the one before goes on, or none)
        std::string file_after;
        int quit;
    } cases[] = {
        {{Kind::play}, Before::playing, true, false, "/music/a.wav", 0},
        {{Kind::play}, Before::stopped, true, true, "/music/a.wav", 0},
        {{Kind::play}, Before::ended, true, true, "/music/a.wav", 0},
        {{Kind::stop}, Before::playing, false, false, "/music/a.wav", 0},
        {{Kind::stop}, Before::stopped, false, false, "/music/a.wav", 0},
        {{Kind::play_pause}, Before::playing, false, false, "/music/a.wav", 0},
        {{Kind::play_pause}, Before::stopped, true, true, "/music/a.wav", 0},
        {{Kind::play_pause}, Before::ended, true, true, "/music/a.wav", 0},
        {{Kind::open, "/music/b.xm"}, Before::playing, true, true, "/music/b.xm", 0},
        {{Kind::open, "/music/b.xm"}, Before::stopped, true, true, "/music/b.xm", 0},
        {{Kind::open, "/music/missing.xm"}, Before::playing, true, false, "/music/a.wav", 0},
        {{Kind::quit}, Before::playing, true, false, "/music/a.wav", 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.request.kind) + " " + test.request.file + " from " +
                     std::to_string(static_cast<int>(test.before)));
        Fresh();
        ASSERT_TRUE(Play_Chosen_File("/music/a.wav"));
        if (test.before == Before::stopped) Free_Audio(audio_handle, audio_kind);
        if (test.before == Before::ended) fake::channels[audio_handle].played_out = true;
        const std::uint32_t before = audio_handle;
        fake::desktop_requests = {test.request};
        Answer_Desktop();
        EXPECT_EQ(Sounding(), test.playing_after);
        EXPECT_EQ(audio_handle != before && audio_handle != 0, test.from_the_start);
        EXPECT_EQ(current_file, test.file_after);
        EXPECT_EQ(quit_flag, test.quit);
        EXPECT_EQ(fake::playback.playing, test.playing_after);
    }
}

TEST_F(Desktop_Requests, WithNoFileChosenPlayAndPlayPauseStaySilent) {
    fake::desktop_requests = {{Kind::play}, {Kind::play_pause}};
    Answer_Desktop();
    EXPECT_FALSE(Sounding());
    EXPECT_TRUE(fake::desktop_requests.empty());
}

TEST_F(Desktop_Requests, RequestsOfOneFrameAreTakenInOrder) {
    fake::desktop_requests = {{Kind::open, "/music/a.wav"}, {Kind::stop}, {Kind::open, "/music/b.xm"}};
    Answer_Desktop();
    EXPECT_TRUE(Sounding());
    EXPECT_EQ(current_file, "/music/b.xm");
    EXPECT_EQ(audio_kind, module_kind);
}

// Files handed over one after another cost the loop no frames: the pointer
// and the close box come next.
TEST_F(Desktop_Requests, FilesHandedOverCostNoTime) {
    for (int i = 0; i < 100; ++i)
        fake::desktop_requests.push_back({Kind::open, i % 2 ? "/music/a.wav" : "/music/b.xm"});
    const std::uint32_t start = fake::now;
    Answer_Desktop();
    EXPECT_EQ(fake::now, start) << "the frame waited for handed files";
    EXPECT_EQ(current_file, "/music/a.wav");
    EXPECT_TRUE(Sounding());
}

TEST_F(Desktop_Requests, SeekMovesThePlaybackByTheOffsetWithinTheFile) {
    const struct {
        double at_s;
        std::int64_t offset_us;
        double after_s;
    } cases[] = {{10, 5'000'000, 15}, {10, -4'000'000, 6}, {3, -10'000'000, 0}, {0, 59'000'000, 59}};
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.at_s) + " s by " + std::to_string(test.offset_us) + " us");
        Fresh();
        ASSERT_TRUE(Play_Chosen_File("/music/a.wav"));
        fake::channels[audio_handle].position = test.at_s;
        fake::desktop_requests = {{Kind::seek, {}, test.offset_us}};
        Answer_Desktop();
        EXPECT_DOUBLE_EQ(Heard_At(), test.after_s);
        EXPECT_EQ(fake::playback.position_us, static_cast<std::int64_t>(test.after_s * 1e6));
        EXPECT_TRUE(Sounding());
    }
}

TEST_F(Desktop_Requests, SetPositionMovesOnlyThePlaybackItWasMeantFor) {
    ASSERT_TRUE(Play_Chosen_File("/music/a.wav"));
    const std::uint32_t first = audio_handle;
    fake::desktop_requests = {{Kind::set_position, {}, 42'000'000, first}};
    Answer_Desktop();
    EXPECT_DOUBLE_EQ(Heard_At(), 42);
    EXPECT_EQ(fake::playback.position_us, 42'000'000);

    // Meant for the file before the one that plays now.
    fake::desktop_requests = {{Kind::open, "/music/b.xm"}, {Kind::set_position, {}, 7'000'000, first}};
    Answer_Desktop();
    EXPECT_EQ(current_file, "/music/b.xm");
    EXPECT_DOUBLE_EQ(Heard_At(), 0);
}

TEST_F(Desktop_Requests, VolumeIsAGainOnTheMixThatHoldsForTheNextFile) {
    ASSERT_TRUE(Play_Chosen_File("/music/a.wav"));
    const struct {
        double asked;
        double set;
    } cases[] = {{0.5, 0.5}, {0.0, 0.0}, {1.7, 1.0}, {-0.2, 0.0}, {0.25, 0.25}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.asked);
        fake::desktop_requests = {{Kind::set_volume, {}, 0, 0, test.asked}};
        Answer_Desktop();
        EXPECT_FLOAT_EQ(BASS_GetVolume(), static_cast<float>(test.set));
        EXPECT_DOUBLE_EQ(fake::playback.volume, test.set);
    }
    fake::desktop_requests = {{Kind::open, "/music/b.xm"}};
    Answer_Desktop();
    EXPECT_EQ(current_file, "/music/b.xm");
    EXPECT_FLOAT_EQ(BASS_GetVolume(), 0.25f);
    EXPECT_DOUBLE_EQ(fake::playback.volume, 0.25);
}

TEST_F(Desktop_Requests, TheDesktopIsToldWhatPlaysWhereAndThatItStoppedOrEnded) {
    Answer_Desktop();
    EXPECT_FALSE(fake::playback.playing);
    EXPECT_EQ(fake::playback.file, "");
    EXPECT_FALSE(fake::playback.can_seek);

    fake::desktop_requests = {{Kind::open, "/music/b.xm"}};
    Answer_Desktop();
    EXPECT_EQ(fake::playback.file, "/music/b.xm");
    EXPECT_TRUE(fake::playback.playing);
    EXPECT_TRUE(fake::playback.can_seek);
    EXPECT_EQ(fake::playback.title, "b.xm"); // the fake engine reads no tags
    EXPECT_EQ(fake::playback.track, audio_handle);

    // What was heard, as the engine says, each frame.
    fake::channels[audio_handle].position = 12.5;
    Answer_Desktop();
    EXPECT_EQ(fake::playback.position_us, 12'500'000);

    // Played to its end: the desktop is told it stopped, on the next frame.
    fake::channels[audio_handle].played_out = true;
    Answer_Desktop();
    EXPECT_FALSE(fake::playback.playing);
    EXPECT_FALSE(fake::playback.can_seek);
    EXPECT_EQ(fake::playback.file, "/music/b.xm");

    fake::desktop_requests = {{Kind::play}};
    Answer_Desktop();
    EXPECT_TRUE(fake::playback.playing);
    fake::desktop_requests = {{Kind::stop}};
    Answer_Desktop();
    EXPECT_EQ(fake::playback.file, "/music/b.xm");
    EXPECT_FALSE(fake::playback.playing);
}

} // namespace
