#include <gtest/gtest.h>

#include "audio/audio.h"
#include "audio/bass.h"
#include "platform/requests.h"
#include "shell/shell.h"
#include "skin/skin.h"
#include "tests/fakes/fake.h"

namespace {

using Kind = Desktop_Request::Kind;

class Desktop_Requests : public ::testing::Test {
  protected:
    void SetUp() override { Fresh(); }

    // Two files of a minute each, the desktop joined.
    static void Fresh() {
        fake::Reset();
        fake::files_said["/music/a.wav"].length = 60;
        fake::files_said["/music/b.xm"].length = 60;
        Join_The_Desktop();
    }
    static void Ask(std::deque<Desktop_Request> requests) {
        fake::desktop_requests = std::move(requests);
        Answer_Desktop();
    }
    static void Play_A() { Ask({{Kind::open, "/music/a.wav"}}); }
    static double Heard_At() { return fake::channels[audio_handle].position; }
    static bool Sounding() { return fake::Heard(audio_handle); }
};

enum class Before { playing, paused, stopped, ended };

// What each request of the desktop does, from a player that plays the file
// last opened 10 s in, has it paused there, stopped, or played to its end.
TEST_F(Desktop_Requests, EachRequestDoesWhatMediaControlAsks) {
    constexpr auto playing = Playback::playing, paused = Playback::paused, stopped = Playback::stopped;
    const struct {
        Desktop_Request request;
        Before before;
        Playback::State after;
        double heard_at; // where the playback is, 0 for a file started again
        std::string file_after;
        int quit;
    } cases[] = {
        {{Kind::play}, Before::playing, playing, 10, "/music/a.wav", 0},
        {{Kind::play}, Before::paused, playing, 10, "/music/a.wav", 0},
        {{Kind::play}, Before::stopped, playing, 0, "/music/a.wav", 0},
        {{Kind::play}, Before::ended, playing, 0, "/music/a.wav", 0},
        {{Kind::pause}, Before::playing, paused, 10, "/music/a.wav", 0},
        {{Kind::pause}, Before::paused, paused, 10, "/music/a.wav", 0},
        {{Kind::pause}, Before::stopped, stopped, 0, "/music/a.wav", 0},
        {{Kind::pause}, Before::ended, stopped, 60, "/music/a.wav", 0},
        {{Kind::stop}, Before::playing, stopped, 0, "/music/a.wav", 0},
        {{Kind::stop}, Before::paused, stopped, 0, "/music/a.wav", 0},
        {{Kind::stop}, Before::stopped, stopped, 0, "/music/a.wav", 0},
        {{Kind::play_pause}, Before::playing, paused, 10, "/music/a.wav", 0},
        {{Kind::play_pause}, Before::paused, playing, 10, "/music/a.wav", 0},
        {{Kind::play_pause}, Before::stopped, playing, 0, "/music/a.wav", 0},
        {{Kind::play_pause}, Before::ended, playing, 0, "/music/a.wav", 0},
        {{Kind::open, "/music/b.xm"}, Before::playing, playing, 0, "/music/b.xm", 0},
        {{Kind::open, "/music/b.xm"}, Before::paused, playing, 0, "/music/b.xm", 0},
        {{Kind::open, "/music/b.xm"}, Before::stopped, playing, 0, "/music/b.xm", 0},
        {{Kind::open, "/music/missing.xm"}, Before::playing, playing, 10, "/music/a.wav", 0},
        {{Kind::open, "/music/missing.xm"}, Before::paused, paused, 10, "/music/a.wav", 0},
        {{Kind::quit}, Before::playing, playing, 10, "/music/a.wav", 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.request.kind) + " " + test.request.file + " from " +
                     std::to_string(static_cast<int>(test.before)));
        Fresh();
        fake::unplayable_files = {"/music/missing.xm"};
        Play_A();
        fake::channels[audio_handle].position = 10;
        if (test.before == Before::paused) Ask({{Kind::pause}});
        if (test.before == Before::stopped) Ask({{Kind::stop}});
        if (test.before == Before::ended) {
            fake::channels[audio_handle].played_out = true;
            fake::channels[audio_handle].position = 60;
            Answer_Desktop();
        }
        Ask({test.request});
        const Playback shown = fake::Shown();
        EXPECT_EQ(shown.state, test.after);
        EXPECT_EQ(Sounding(), test.after == playing);
        EXPECT_EQ(shown.position_us, static_cast<std::int64_t>(test.heard_at * 1e6));
        EXPECT_EQ(current_file, test.file_after);
        EXPECT_EQ(shown.file, test.file_after);
        EXPECT_EQ(quit_flag, test.quit);
    }
}

TEST_F(Desktop_Requests, WithNoFileChosenPlayAndPlayPauseStaySilent) {
    Ask({{Kind::play}, {Kind::play_pause}, {Kind::pause}});
    EXPECT_FALSE(Sounding());
    EXPECT_TRUE(fake::channels.empty());
    EXPECT_TRUE(fake::desktop_requests.empty());
}

TEST_F(Desktop_Requests, RequestsOfOneFrameAreTakenInOrder) {
    Ask({{Kind::open, "/music/a.wav"}, {Kind::stop}, {Kind::open, "/music/b.xm"}});
    EXPECT_TRUE(Sounding());
    EXPECT_EQ(current_file, "/music/b.xm");
    EXPECT_EQ(audio_kind, module_kind);
    EXPECT_EQ(fake::channels.size(), 1u);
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
    EXPECT_EQ(fake::channels.size(), 1u) << "files handed over are still held";
}

// Seeks as the desktop sends them, once or twice in a frame (the waiting
// requests sum them): past the end is the end, where the file plays out and
// stops; before the start is the start.
TEST_F(Desktop_Requests, SeeksOnceOrTwiceInAFrameStayWithinTheFile) {
    const std::int64_t length = 60'000'000, at = 10'000'000;
    const struct {
        std::int64_t offset;
        int times;
        std::int64_t heard;
        Playback::State state;
    } cases[] = {
        {INT64_MIN, 1, 0, Playback::playing},
        {INT64_MIN, 2, 0, Playback::playing},
        {INT64_MAX, 1, length, Playback::stopped},
        {INT64_MAX, 2, length, Playback::stopped},
        {1LL << 62, 1, length, Playback::stopped},
        {1LL << 62, 2, length, Playback::stopped},
        {-1, 1, at - 1, Playback::playing},
        {-1, 2, at - 2, Playback::playing},
        {length - at - 1, 1, length - 1, Playback::playing},
        {length - at + 1, 1, length, Playback::stopped},
        {(length - at) / 2, 2, length, Playback::stopped},
        {5'000'000, 2, at + 10'000'000, Playback::playing},
        {-4'000'000, 2, at - 8'000'000, Playback::playing},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.offset) + " us, " + std::to_string(test.times) + " times");
        Fresh();
        Play_A();
        fake::channels[audio_handle].position = 10;
        for (int i = 0; i < test.times; ++i) Queue_Request({Kind::seek, {}, test.offset});
        for (Desktop_Request request; (request = Take_Request()).kind != Kind::none;)
            fake::desktop_requests.push_back(request);
        Answer_Desktop();
        EXPECT_EQ(fake::Shown().position_us, test.heard);
        EXPECT_EQ(fake::Shown().state, test.state);
        EXPECT_EQ(Sounding(), test.state == Playback::playing);
    }
}

TEST_F(Desktop_Requests, SetPositionMovesOnlyThePlaybackItWasMeantFor) {
    Play_A();
    const std::uint32_t first = audio_handle;
    Ask({{Kind::set_position, {}, 42'000'000, first}});
    EXPECT_DOUBLE_EQ(Heard_At(), 42);
    EXPECT_EQ(fake::Shown().position_us, 42'000'000);

    // Meant for the file before the one that plays now.
    fake::desktop_requests = {{Kind::open, "/music/b.xm"}, {Kind::set_position, {}, 7'000'000, first}};
    Answer_Desktop();
    Ask({{Kind::set_position, {}, 7'000'000, first}});
    EXPECT_EQ(current_file, "/music/b.xm");
    EXPECT_DOUBLE_EQ(Heard_At(), 0);
}

TEST_F(Desktop_Requests, VolumeIsOnTheServersScaleAndHoldsForTheNextFile) {
    Play_A();
    const struct {
        double asked;
        float gain;
    } cases[] = {{0.5, 0.125f}, {0.0, 0.0f}, {1.0, 1.0f}, {0.25, 0.015625f}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.asked);
        Ask({{Kind::set_volume, {}, 0, 0, test.asked}});
        EXPECT_FLOAT_EQ(BASS_GetVolume(), test.gain);
        EXPECT_DOUBLE_EQ(fake::Shown().volume, test.asked);
    }
    Ask({{Kind::open, "/music/b.xm"}});
    EXPECT_EQ(current_file, "/music/b.xm");
    EXPECT_FLOAT_EQ(BASS_GetVolume(), 0.015625f);
    EXPECT_DOUBLE_EQ(fake::Shown().volume, 0.25);
}

// A file that gives no sound says so once, however it came, and shows no
// track where none played before.
TEST_F(Desktop_Requests, AFileThatGivesNoSoundSaysSoOnceAndShowsNoTrack) {
    fake::unplayable_files = {"/music/empty.wav"};
    Ask({{Kind::open, "/music/empty.wav"}});
    Answer_Desktop();
    EXPECT_EQ(fake::Named("Say"), (std::vector<fake::Call>{{"Say", {}, "cannot play /music/empty.wav"}}));
    EXPECT_EQ(fake::Shown().file, "");
    EXPECT_EQ(fake::Shown().state, Playback::stopped);
}

TEST_F(Desktop_Requests, TheDesktopIsToldOfEachChangeOnce) {
    Answer_Desktop();
    EXPECT_TRUE(fake::Told().empty());
    Play_A();
    EXPECT_EQ(fake::Told(), std::vector<unsigned>{status_changed | track_changed});
    EXPECT_EQ(fake::Shown().track, audio_handle);
    fake::calls.clear();
    fake::channels[audio_handle].position = 12.5;
    Answer_Desktop();
    EXPECT_EQ(fake::Shown().position_us, 12'500'000);
    EXPECT_TRUE(fake::Told().empty()) << "the place changes without a signal";

    const struct {
        Desktop_Request request;
        std::vector<unsigned> told;
    } cases[] = {
        {{Kind::pause}, {status_changed}},
        {{Kind::pause}, {}},
        {{Kind::seek, {}, 1'000'000}, {position_jumped}},
        {{Kind::play}, {status_changed}},
        {{Kind::set_volume, {}, 0, 0, 0.5}, {volume_changed}},
        {{Kind::set_volume, {}, 0, 0, 0.5}, {}},
        {{Kind::stop}, {status_changed}},
        {{Kind::play}, {status_changed | track_changed}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.request.kind);
        fake::calls.clear();
        Ask({test.request});
        EXPECT_EQ(fake::Told(), test.told);
    }
    fake::calls.clear();
    fake::channels[audio_handle].played_out = true;
    Answer_Desktop();
    Answer_Desktop();
    EXPECT_EQ(fake::Told(), std::vector<unsigned>{status_changed});
    EXPECT_EQ(fake::Shown().state, Playback::stopped);
    EXPECT_EQ(fake::Shown().file, "/music/a.wav");
}

} // namespace
