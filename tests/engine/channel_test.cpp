#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <set>
#include <sndfile.h>

#include "audio/bass.h"
#include "audio/engine/engine.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/modules.h"
#include "tests/support/signal.h"

namespace {

bool Stream_Play(std::uint32_t handle) { return BASS_StreamPlay(handle, false, 0); }

class Channels : public testing::Test {
  protected:
    void SetUp() override {
        Write_Tone(tone_, {.seconds = 1}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        Write_Bytes(song_, Xm_Module());
    }
    HSTREAM Stream() const { return BASS_StreamCreateFile(false, tone_.c_str(), 0, 0, 0); }
    HMUSIC Music() const { return BASS_MusicLoad(false, song_.c_str(), 0, 0, 0); }

    Temp_Folder folder_;
    const std::string tone_ = folder_ / "tone.wav";
    const std::string song_ = folder_ / "song.xm";
    Engine_Without_Device engine_;
};

TEST_F(Channels, Calls_For_No_Channel_Of_Their_Kind_Fail_And_Change_Nothing) {
    const HSTREAM stream = Stream();
    const HMUSIC music = Music();
    const HSTREAM freed = Stream();
    ASSERT_NE(stream, 0u);
    ASSERT_NE(music, 0u);
    ASSERT_TRUE(BASS_StreamFree(freed));
    ASSERT_TRUE(Stream_Play(stream));
    ASSERT_TRUE(BASS_MusicPlay(music));

    struct Call {
        const char* what;
        bool (*call)(std::uint32_t);
        std::uint32_t handle;
    };
    const Call calls[] = {
        {"StreamPlay(0)", Stream_Play, 0},
        {"StreamFree(0)", BASS_StreamFree, 0},
        {"MusicPlay(0)", BASS_MusicPlay, 0},
        {"MusicFree(0)", BASS_MusicFree, 0},
        {"StreamPlay(freed)", Stream_Play, freed},
        {"StreamFree(freed)", BASS_StreamFree, freed},
        {"MusicPlay(stream)", BASS_MusicPlay, stream},
        {"MusicFree(stream)", BASS_MusicFree, stream},
        {"StreamPlay(module)", Stream_Play, music},
        {"StreamFree(module)", BASS_StreamFree, music},
        {"StreamFree(never made)", BASS_StreamFree, std::max(stream, music) + 100},
    };
    for (const Call& call : calls) EXPECT_FALSE(call.call(call.handle)) << call.what;

    engine_.Render(engine::null_block_frames);
    EXPECT_EQ(engine::Channels_Held(), 2u) << "the freed stream is released, the others stay";
    EXPECT_TRUE(BASS_StreamFree(stream));
    EXPECT_TRUE(BASS_MusicFree(music));
}

TEST_F(Channels, A_Second_Free_Releases_Nothing) {
    const HSTREAM first = Stream();
    const HSTREAM second = Stream();
    Stream_Play(first);
    Stream_Play(second);
    EXPECT_TRUE(BASS_StreamFree(first));
    EXPECT_FALSE(BASS_StreamFree(first));
    engine_.Render(engine::null_block_frames);
    EXPECT_EQ(engine::Channels_Held(), 1u);
    EXPECT_GT(Rms(engine_.Render(engine::null_block_frames)), 0.2) << "the second stream plays on";
}

TEST_F(Channels, Handles_Are_Never_Reused_In_A_Run) {
    std::set<std::uint32_t> handles;
    auto make_and_free = [&] {
        for (int i = 0; i < 3; ++i) {
            const HSTREAM stream = Stream();
            const HMUSIC music = Music();
            handles.insert({stream, music});
            BASS_StreamFree(stream);
            BASS_MusicFree(music);
            engine_.Render(512);
        }
    };
    make_and_free();
    ASSERT_TRUE(BASS_Free());
    ASSERT_TRUE(engine::Start_Null_Output(44100));
    make_and_free();
    EXPECT_EQ(handles.size(), 12u);
    EXPECT_FALSE(handles.contains(0));
}

TEST_F(Channels, Freeing_Lets_The_File_Go) {
    const int before = Open_Descriptors();
    const HSTREAM played = Stream();
    const HSTREAM never_played = Stream();
    EXPECT_EQ(Open_Descriptors(), before + 2) << "a stream reads its file as it plays";
    Stream_Play(played);
    engine_.Render(1024);
    BASS_StreamFree(played);
    BASS_StreamFree(never_played);
    engine_.Render(1024);
    EXPECT_EQ(engine::Channels_Held(), 0u);
    EXPECT_EQ(Open_Descriptors(), before);
}

TEST_F(Channels, The_First_Block_Is_Ready_When_Play_Returns) {
    Stream_Play(Stream());
    const std::vector<float> first = engine_.Render(512); // rendered before any pass of the worker
    const std::vector<float> reference = Sndfile_Decode(tone_);
    EXPECT_EQ(Difference(first, {reference.begin(), reference.begin() + 2 * 512}, 0), "");
}

TEST_F(Channels, The_End_Is_Silence_And_The_Handle_Stays) {
    Write_Tone(tone_, {.seconds = 0.1}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const HSTREAM stream = Stream();
    Stream_Play(stream);
    const std::vector<float> played = engine_.Render(44100);
    EXPECT_GT(Rms(std::span(played).first(2 * 4410)), 0.2);
    EXPECT_TRUE(
        std::all_of(played.begin() + 2 * 4410, played.end(), [](float sample) { return sample == 0; }));
    EXPECT_EQ(engine::Channels_Held(), 1u);
    EXPECT_TRUE(Stream_Play(stream));
    EXPECT_TRUE(BASS_StreamFree(stream));
}

// A steady level shows the fade as its envelope: no step down to silence,
// and silence within a few milliseconds.
TEST(Channel, Free_Fades_Out_In_A_Few_Milliseconds) {
    Temp_Folder folder;
    Write_Level(folder / "level.wav", 0.5f, 44100);
    Engine_Without_Device engine;
    const HSTREAM stream = BASS_StreamCreateFile(false, (folder / "level.wav").c_str(), 0, 0, 0);
    BASS_StreamPlay(stream, false, 0);
    engine.Render(1000);
    ASSERT_TRUE(BASS_StreamFree(stream));
    const std::vector<float> after = Side(engine.Render(2048), 0);

    EXPECT_NEAR(after[0], 0.5, 0.02) << "not cut";
    float largest_step = 0;
    for (std::size_t i = 1; i < after.size(); ++i)
        largest_step = std::max(largest_step, std::fabs(after[i] - after[i - 1]));
    EXPECT_LE(largest_step, 0.5f / 44) << "the fade takes at least a millisecond";
    const auto silent = std::find(after.begin(), after.end(), 0.0f);
    EXPECT_LE(silent - after.begin(), 441) << "silent within 10 ms";
    EXPECT_TRUE(std::all_of(silent, after.end(), [](float sample) { return sample == 0; }));
    EXPECT_EQ(engine::Channels_Held(), 0u);
}

TEST(Engine_Life, Calls_Fail_Cleanly_Unless_It_Runs) {
    Temp_Folder folder;
    const std::string tone = folder / "tone.wav";
    Write_Tone(tone, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(BASS_StreamCreateFile(false, tone.c_str(), 0, 0, 0), 0u);
    EXPECT_FALSE(BASS_Start());
    EXPECT_FALSE(BASS_Free());
    HSTREAM stream = 0;
    {
        Engine_Without_Device engine;
        EXPECT_TRUE(BASS_Start());
        EXPECT_FALSE(BASS_Init(-1, 44100, 0, nullptr)) << "already running";
        stream = BASS_StreamCreateFile(false, tone.c_str(), 0, 0, 0);
        EXPECT_NE(stream, 0u);
        // Only whole files from disk.
        EXPECT_EQ(BASS_StreamCreateFile(true, tone.c_str(), 0, 0, 0), 0u);
        EXPECT_EQ(BASS_StreamCreateFile(false, tone.c_str(), 44, 0, 0), 0u);
        EXPECT_EQ(BASS_MusicLoad(false, tone.c_str(), 0, 100, 0), 0u);
    }
    EXPECT_EQ(engine::Channels_Held(), 0u) << "BASS_Free released the stream";
    EXPECT_FALSE(BASS_StreamPlay(stream, false, 0));
    EXPECT_EQ(BASS_StreamCreateFile(false, tone.c_str(), 0, 0, 0), 0u);
    EXPECT_FALSE(BASS_Free());
}

} // namespace
