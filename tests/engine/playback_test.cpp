// Pause, resume and moves as the program's media controls make them, heard
// on the null output, where every frame is heard once rendered.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "audio/bass.h"
#include "audio/engine/output.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/modules.h"
#include "tests/support/signal.h"

namespace {

// The ramp is written at this rate and the tests count rendered frames by it, so a rendered frame
// is a file frame and 4410 of them are 0.1 s.
constexpr int rate = 44100;

// The file frame a rendered frame of the ramp came from.
long Ramp_Frame(const std::vector<float>& stereo, std::size_t frame) {
    // The ramp rises by a millionth per frame, so a left sample of 0.00441 is frame 4410. Rounding
    // removes the small float error; it works only on sound at full level, not within a fade.
    return std::lround(static_cast<double>(stereo[2 * frame]) * 1e6);
}

// A pause fades out over a few milliseconds from where it came, then nothing is heard.
bool Fades_Out_Then_Silence(const std::vector<float>& stereo) {
    // The first sample must still sound, so a hard cut fails too. The offset is in floats: 882 of
    // them are 441 stereo frames, or 10 ms, and the caller must pass at least that much.
    return stereo[0] != 0 && std::all_of(stereo.begin() + 2 * rate / 100, stereo.end(),
                                         [](float sample) { return sample == 0; });
}

class Playback : public testing::Test {
  protected:
    void SetUp() override { Write_Ramp(ramp_, rate); }

    // Order matters here: the ramp's path is built from the folder, so the folder must be declared
    // first. The engine, declared last, is destroyed first, before the folder its files are in.
    Temp_Folder folder_;
    const std::string ramp_ = folder_ / "ramp.wav";
    Engine_Without_Device engine_;
};

TEST_F(Playback, A_Pause_Holds_The_Place_And_Play_Resumes_From_It) {
    const HSTREAM stream = Load_Stream(ramp_);
    EXPECT_FALSE(BASS_ChannelPause(stream)) << "not playing yet";
    ASSERT_TRUE(BASS_StreamPlay(stream, false, 0));
    // Frames 0 to 4409 are heard, so the place held by the pause is frame 4410, or 0.1 s.
    engine_.Render(4410);
    ASSERT_TRUE(BASS_ChannelPause(stream));
    EXPECT_FALSE(BASS_ChannelPause(stream)) << "paused already";
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PAUSED);
    EXPECT_DOUBLE_EQ(BASS_ChannelGetPosition(stream), 0.1);

    const std::vector<float> paused = engine_.Render(8820);
    EXPECT_TRUE(Fades_Out_Then_Silence(paused)) << "nothing heard while paused";
    // The fade starts with frame 4410 at full level or less, so the sample cannot be above that
    // frame's value.
    EXPECT_LE(paused[0], 4410 / 1e6f) << "faded from where it was paused";
    EXPECT_DOUBLE_EQ(BASS_ChannelGetPosition(stream), 0.1) << "held";
    EXPECT_EQ(Rms(engine_.Render(4410)), 0);

    ASSERT_TRUE(BASS_StreamPlay(stream, false, 0));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
    const std::vector<float> resumed = engine_.Render(100);
    // The frames used up by the fade do not count as played: the resumed sound starts again at
    // 4410, at full level from its first frame.
    EXPECT_EQ(Ramp_Frame(resumed, 0), 4410) << "from where it was paused";
    EXPECT_EQ(Ramp_Frame(resumed, 99), 4509);
    EXPECT_DOUBLE_EQ(BASS_ChannelGetPosition(stream), 4510.0 / rate);
    EXPECT_TRUE(BASS_StreamPlay(stream, false, 0));
    // Had the play started over, this would be frame 0.
    EXPECT_EQ(Ramp_Frame(engine_.Render(1), 0), 4510) << "a play of a playing channel changes nothing";
}

// A steady level shows the fade as its envelope: no step down to silence.
TEST_F(Playback, A_Pause_Fades_Out_In_A_Few_Milliseconds) {
    Write_Level(folder_ / "level.wav", 0.5f, rate);
    const HSTREAM stream = Load_Stream(folder_ / "level.wav");
    BASS_StreamPlay(stream, false, 0);
    engine_.Render(1000);
    ASSERT_TRUE(BASS_ChannelPause(stream));
    // Only one channel is kept, so from here on an index is a frame and the 10 ms limit is rate /
    // 100, without the factor 2.
    const std::vector<float> after = Side(engine_.Render(2048), 0);
    EXPECT_NEAR(after[0], 0.5, 0.02) << "not cut";
    float largest_step = 0;
    for (std::size_t i = 1; i < after.size(); ++i)
        largest_step = std::max(largest_step, std::fabs(after[i] - after[i - 1]));
    // From 0.5 down to nothing in steps no larger than 0.5 / 44 takes at least 44 frames, which is
    // 1 ms at 44100 Hz.
    EXPECT_LE(largest_step, 0.5f / 44) << "the fade takes at least a millisecond";
    EXPECT_TRUE(std::all_of(after.begin() + rate / 100, after.end(), [](float sample) {
        return sample == 0;
    })) << "silent within 10 ms";
}

TEST_F(Playback, A_Move_While_Paused_Moves_The_Held_Place) {
    const HSTREAM stream = Load_Stream(ramp_);
    BASS_StreamPlay(stream, false, 0);
    engine_.Render(4410);
    BASS_ChannelPause(stream);
    ASSERT_TRUE(BASS_ChannelSetPosition(stream, 0.5));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PAUSED);
    EXPECT_DOUBLE_EQ(BASS_ChannelGetPosition(stream), 0.5);
    // Nothing was rendered between the pause and the move, so the fade was still to come; exact
    // silence here means the move drops it.
    EXPECT_EQ(Rms(engine_.Render(4410)), 0);
    EXPECT_DOUBLE_EQ(BASS_ChannelGetPosition(stream), 0.5);
    BASS_StreamPlay(stream, false, 0);
    EXPECT_EQ(Ramp_Frame(engine_.Render(1), 0), rate / 2);
}

TEST_F(Playback, A_Paused_Channel_Is_Let_Go_By_Its_Free) {
    const HSTREAM stream = Load_Stream(ramp_);
    BASS_StreamPlay(stream, false, 0);
    engine_.Render(4410);
    BASS_ChannelPause(stream);
    // The fade is played out first, so the free meets a channel that is silent but still held.
    engine_.Render(4410);
    EXPECT_TRUE(BASS_StreamFree(stream));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(Rms(engine_.Render(4410)), 0) << "nothing of it is heard again";
    // Counted after the render that follows the free, which gives the engine its chance to let the
    // channel go.
    EXPECT_EQ(engine::Channels_Held(), 0u);
}

TEST_F(Playback, A_Module_Pauses_And_Resumes_Where_It_Was) {
    Write_Bytes(folder_ / "song.it", It_Module());
    const HMUSIC straight_through = Load_Music(folder_ / "song.it");
    BASS_MusicPlay(straight_through);
    // The reference is 0.2 s without a pause; its second half is what the resumed module must
    // play.
    const std::vector<float> straight = engine_.Render(2 * 4410);
    BASS_MusicFree(straight_through);
    // The freed module is rendered out, so that nothing of it is mixed into the second one's
    // sound.
    engine_.Render(4410);

    const HMUSIC music = Load_Music(folder_ / "song.it");
    BASS_MusicPlay(music);
    engine_.Render(4410);
    ASSERT_TRUE(BASS_ChannelPause(music));
    EXPECT_TRUE(Fades_Out_Then_Silence(engine_.Render(4410)));
    EXPECT_DOUBLE_EQ(BASS_ChannelGetPosition(music), 0.1);
    ASSERT_TRUE(BASS_MusicPlay(music));
    const std::vector<float> resumed = engine_.Render(4410);
    // With a tolerance of 0, the module must carry on with the very samples it would have played,
    // its notes and effects undisturbed by the fade. The reference starts at float 8820, which is
    // frame 4410.
    EXPECT_EQ(Difference(resumed, {straight.begin() + 2 * 4410, straight.end()}, 0), "");
    EXPECT_DOUBLE_EQ(BASS_ChannelGetPosition(music), 0.2);
}

struct Move {
    const char* name;
    double seconds;
    bool taken;
    // A 1 also has a special meaning: it stands for the channel's length, which differs between
    // the stream and the module.
    double position; // where it is right after; -2 for where it was
    bool plays_on;   // whether sound follows
};

void PrintTo(const Move& move, std::ostream* out) { *out << move.name; }

class Moves : public testing::TestWithParam<Move> {};

// Of a one-second stream and a module, 0.25 s in: before the start is the
// start, past the end is the end and the channel then plays out, what is no
// number is refused.
TEST_P(Moves, Land_Within_The_File) {
    const Move& move = GetParam();
    Temp_Folder folder;
    Write_Ramp(folder / "ramp.wav", rate);
    Write_Bytes(folder / "song.it", It_Module());
    Engine_Without_Device engine;
    for (const bool module : {false, true}) {
        const std::uint32_t handle =
            module ? Load_Music(folder / "song.it") : Load_Stream(folder / "ramp.wav");
        const double length = BASS_ChannelGetLength(handle);
        ASSERT_GT(length, 0.5);
        module ? BASS_MusicPlay(handle) : BASS_StreamPlay(handle, false, 0);
        engine.Render(rate / 4);
        // Turns the markers into seconds: -2 becomes the 0.25 s played so far, 1 becomes the
        // length, and other values stand as they are.
        const double end = move.position == -2 ? 0.25 : move.position == 1 ? length : move.position;
        EXPECT_EQ(BASS_ChannelSetPosition(handle, move.seconds), move.taken) << module;
        // A module lands on the row that holds the time, which may start a little later.
        const double landed = BASS_ChannelGetPosition(handle);
        EXPECT_GE(landed, end - 1.0 / rate) << module;
        // One frame of rounding is allowed either way. Only the module's move to 0.5 s gets more,
        // 0.1 s upwards.
        EXPECT_LE(landed, end + (module && move.position == 0.5 ? 0.1 : 1.0 / rate)) << module;
        const std::vector<float> after = engine.Render(2205);
        EXPECT_EQ(Rms(after) > 0, move.plays_on) << module;
        EXPECT_EQ(BASS_ChannelIsActive(handle), move.plays_on ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED)
            << module;
        if (!module && move.plays_on) {
            // The ramp tells which frame is really heard, so a position that is reported right but
            // plays from elsewhere fails here.
            EXPECT_EQ(Ramp_Frame(after, 0), std::lround(end * rate));
        }
        module ? BASS_MusicFree(handle) : BASS_StreamFree(handle);
        // Renders the freed channel out before the next kind is tried, so that the sound measured
        // there is its own.
        engine.Render(1024);
    }
}

constexpr double inf = std::numeric_limits<double>::infinity();

// The huge values check that the limit is applied before seconds become a whole frame number: 2^62
// fits a 64-bit integer, but times 44100 it does not, and converting such a double is undefined.
// NaN compares false with every number, so range checks alone would not place it.
INSTANTIATE_TEST_SUITE_P(
    Playback, Moves,
    testing::Values(Move{"minus_one", -1, true, 0, true}, Move{"minus_infinity", -inf, true, 0, true},
                    Move{"lowest_double", -DBL_MAX, true, 0, true}, Move{"zero", 0, true, 0, true},
                    Move{"just_inside", 0.5, true, 0.5, true}, Move{"past_the_end", 1e9, true, 1, false},
                    Move{"two_to_the_62", 0x1p62, true, 1, false},
                    Move{"largest_double", DBL_MAX, true, 1, false}, Move{"infinity", inf, true, 1, false},
                    Move{"not_a_number", NAN, false, -2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The length and the end, one past it and one before it, of both kinds.
TEST_F(Playback, A_Move_Near_The_End_Plays_What_Is_Left_And_Ends) {
    const HSTREAM stream = Load_Stream(ramp_);
    BASS_StreamPlay(stream, false, 0);
    const double length = BASS_ChannelGetLength(stream);
    EXPECT_DOUBLE_EQ(length, 1.0);
    for (const double before_end : {1.0 / rate, 0.1}) {
        // After the first pass the channel has stopped at its end, and the second pass does not
        // call play again: the move alone sets it going.
        ASSERT_TRUE(BASS_ChannelSetPosition(stream, length - before_end));
        const std::vector<float> rest =
            engine_.Render(static_cast<std::size_t>(std::lround(before_end * rate)));
        // The last frame rendered must be 44099, the last of the file, for one frame left as for
        // 4410.
        EXPECT_EQ(Ramp_Frame(rest, rest.size() / 2 - 1), rate - 1) << before_end;
        // Stopped is expected as soon as the last frame is out, without a further render to
        // discover the end.
        EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED) << before_end;
        EXPECT_DOUBLE_EQ(BASS_ChannelGetPosition(stream), 1.0) << before_end;
    }
    ASSERT_TRUE(BASS_ChannelSetPosition(stream, length + 1.0 / rate));
    EXPECT_DOUBLE_EQ(BASS_ChannelGetPosition(stream), 1.0);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
}

} // namespace
