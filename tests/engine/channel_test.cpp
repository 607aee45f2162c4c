#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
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
    HSTREAM Stream() const { return Load_Stream(tone_); }
    HMUSIC Music() const { return Load_Music(song_); }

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

// On the null output every frame is heard once rendered.
TEST_F(Channels, A_Stream_Is_Active_From_Its_Play_Until_Its_Last_Frame) {
    Write_Tone(tone_, {.seconds = 0.1}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const HSTREAM stream = Stream();
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED) << "not played yet";
    EXPECT_EQ(BASS_ChannelGetPosition(stream), 0.0);
    Stream_Play(stream);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
    engine_.Render(2205);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
    EXPECT_DOUBLE_EQ(BASS_ChannelGetPosition(stream), 0.05);
    engine_.Render(2205);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED) << "played out";
    EXPECT_DOUBLE_EQ(BASS_ChannelGetPosition(stream), 0.1);
    EXPECT_TRUE(BASS_StreamFree(stream));
    for (const std::uint32_t handle : {stream, HSTREAM{0}, stream + 100}) {
        EXPECT_EQ(BASS_ChannelIsActive(handle), BASS_ACTIVE_STOPPED) << handle;
        EXPECT_EQ(BASS_ChannelGetPosition(handle), -1) << handle;
        EXPECT_EQ(BASS_ChannelGetLength(handle), -1) << handle;
        EXPECT_EQ(BASS_ChannelGetTags(handle, BASS_TAG_TITLE), nullptr) << handle;
        EXPECT_FALSE(BASS_ChannelSetPosition(handle, 0)) << handle;
    }
}

TEST_F(Channels, A_Module_Is_Active_Until_It_Is_Freed_Or_Ends) {
    const HMUSIC music = Music();
    ASSERT_TRUE(BASS_MusicPlay(music));
    engine_.Render(engine::null_block_frames);
    EXPECT_EQ(BASS_ChannelIsActive(music), BASS_ACTIVE_PLAYING);
    EXPECT_GT(BASS_ChannelGetPosition(music), 0.09);
    EXPECT_TRUE(BASS_ChannelSetPosition(music, -1)) << "before its start is its start";
    EXPECT_EQ(BASS_ChannelGetPosition(music), 0);
    BASS_MusicFree(music);
    EXPECT_EQ(BASS_ChannelIsActive(music), BASS_ACTIVE_STOPPED);
}

TEST_F(Channels, The_Volume_Is_A_Gain_That_Holds_For_Later_Channels) {
    Write_Level(tone_, 0.5f, 44100);
    EXPECT_EQ(BASS_GetVolume(), 1.0f);
    EXPECT_TRUE(BASS_SetVolume(0.5f));
    EXPECT_FALSE(BASS_SetVolume(1.5f));
    EXPECT_FALSE(BASS_SetVolume(-0.1f));
    EXPECT_FALSE(BASS_SetVolume(NAN));
    EXPECT_EQ(BASS_GetVolume(), 0.5f) << "a refused volume changes nothing";
    for (const char* play : {"first", "later"}) {
        const HSTREAM stream = Stream();
        Stream_Play(stream);
        EXPECT_NEAR(Rms(Side(engine_.Render(1000), 0)), 0.25, 0.001) << play;
        BASS_StreamFree(stream);
        engine_.Render(1000);
    }
}

// Loading a module and letting it go, over and over as a flood of plays
// does, holds no more than one at a time: each is given back by its free.
TEST_F(Channels, A_Flood_Of_Plays_Holds_One_Module_At_A_Time) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep what was freed";
#endif
    constexpr int held = 10, cycles = 10000;
    const long before = Resident_Kb();
    std::vector<HMUSIC> loaded;
    for (int i = 0; i < held; ++i) {
        loaded.push_back(Music());
        BASS_MusicPlay(loaded.back());
    }
    const double one_copy = static_cast<double>(Resident_Kb() - before) / held;
    ASSERT_GT(one_copy, 50) << "kB that a loaded module costs";
    for (const HMUSIC music : loaded) BASS_MusicFree(music);
    engine_.Render(engine::null_block_frames);
    ASSERT_EQ(engine::Channels_Held(), 0u);

    const long base = Reset_Peak_Kb();
    for (int i = 0; i < cycles; ++i) {
        const HMUSIC music = Music();
        ASSERT_TRUE(BASS_MusicPlay(music));
        ASSERT_TRUE(BASS_MusicFree(music));
    }
    EXPECT_EQ(engine::Channels_Held(), 0u) << "before any render";
    EXPECT_LT(static_cast<double>(Peak_Kb() - base), 3 * one_copy) << "one copy costs " << one_copy << " kB";
}

// A steady level shows the fade as its envelope: no step down to silence,
// and silence within a few milliseconds.
TEST(Channel, Free_Fades_Out_In_A_Few_Milliseconds) {
    Temp_Folder folder;
    Write_Level(folder / "level.wav", 0.5f, 44100);
    Engine_Without_Device engine;
    const HSTREAM stream = Load_Stream(folder / "level.wav");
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
        stream = Load_Stream(tone);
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

namespace {

// The file frame a ramp's sample stands for.
long Ramp_Frame(float sample) { return std::lround(sample * 1e6); }

constexpr std::uint32_t rate = 44100;

class Mixer_Test : public testing::Test {
  protected:
    Mixer_Test() { mixer_.Set_Rate(rate, engine::null_block_frames); }
    std::uint32_t Play(Test_Decoder::Options options) {
        const std::uint32_t handle =
            mixer_.Add_Channel(++last_handle_, Test_File(options), engine::Kind::stream);
        EXPECT_NE(handle, 0u);
        EXPECT_TRUE(mixer_.Play_Channel(handle, engine::Kind::stream));
        return handle;
    }
    std::vector<float> Render(std::size_t frames) {
        std::vector<float> stereo(2 * frames);
        rendered_ = mixer_.Render(stereo.data(), frames);
        mixer_.Service();
        return stereo;
    }

    engine::Mixer mixer_;
    std::uint32_t last_handle_ = 0;
    std::uint64_t rendered_ = 0;
};

TEST_F(Mixer_Test, The_Mix_Never_Leaves_Full_Scale) {
    const struct {
        float level;
        float volume;
        float heard;
    } cases[] = {
        {30.0f, 1.0f, 1.0f}, {30.0f, 0.5f, 1.0f}, {1.5f, 0.5f, 0.75f}, {0.5f, 0.5f, 0.25f}, {NAN, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        mixer_.Set_Volume(c.volume);
        const std::uint32_t handle = Play({.level = c.level});
        const std::vector<float> out = Render(1000);
        for (const float sample : out) ASSERT_EQ(sample, c.heard) << c.level << " at volume " << c.volume;
        mixer_.Free_Channel(handle, engine::Kind::stream);
        Render(1000); // the fade
    }
}

TEST_F(Mixer_Test, Two_Channels_Past_Full_Scale_Together_Are_Limited) {
    mixer_.Set_Volume(1);
    Play({.level = 0.75f});
    Play({.level = 0.75f});
    const std::vector<float> out = Render(1000);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float sample) { return sample == 1.0f; }));
}

TEST_F(Mixer_Test, The_Volume_Holds_For_Later_Channels) {
    mixer_.Set_Volume(0.5f);
    const std::uint32_t first = Play({.level = 0.8f});
    EXPECT_FLOAT_EQ(Render(100)[0], 0.4f);
    mixer_.Free_Channel(first, engine::Kind::stream);
    Render(1000);
    Play({.level = 0.8f});
    EXPECT_FLOAT_EQ(Render(100)[0], 0.4f);
    mixer_.Set_Volume(7); // the nearer end
    EXPECT_FLOAT_EQ(Render(100)[0], 0.8f);
}

// The device still holds what was mixed last: a channel has played out only
// once its last frame is heard, and its position is what has been heard.
TEST_F(Mixer_Test, A_Channel_Ends_When_Its_Last_Frame_Is_Heard) {
    const std::uint32_t handle = Play({.frames = 1000});
    Render(4096); // all of it mixed at once
    EXPECT_TRUE(mixer_.Active(handle, 0)) << "nothing heard yet";
    EXPECT_EQ(mixer_.Position(handle, 0), 0);
    EXPECT_TRUE(mixer_.Active(handle, 999));
    EXPECT_EQ(mixer_.Position(handle, 600), 600);
    EXPECT_FALSE(mixer_.Active(handle, 1000));
    EXPECT_EQ(mixer_.Position(handle, 4096), 1000) << "stays at its end";
    EXPECT_TRUE(mixer_.Play_Channel(handle, engine::Kind::stream)) << "the handle stays";
    EXPECT_FALSE(mixer_.Active(handle, 4096)) << "a play again changes nothing";
}

TEST_F(Mixer_Test, Position_Follows_What_Is_Heard_Over_Many_Blocks) {
    Render(700); // the output ran before the channel came
    const std::uint32_t handle = Play({});
    for (int block = 0; block < 10; ++block) Render(1000);
    EXPECT_EQ(mixer_.Position(handle, 700), 0);
    EXPECT_EQ(mixer_.Position(handle, 700 + 4321), 4321);
    EXPECT_EQ(mixer_.Position(handle, rendered_), 10000);
    EXPECT_EQ(mixer_.Position(handle + 1, rendered_), -1) << "no such channel";
}

TEST(Mixer, A_Channel_That_Is_Not_Played_Or_Is_Freed_Is_Not_Active) {
    engine::Mixer mixer;
    mixer.Set_Rate(rate, engine::null_block_frames);
    ASSERT_EQ(mixer.Add_Channel(1, Test_File({}), engine::Kind::stream), 1u);
    EXPECT_FALSE(mixer.Active(1, 0)) << "loaded, not played";
    mixer.Play_Channel(1, engine::Kind::stream);
    EXPECT_TRUE(mixer.Active(1, 0));
    mixer.Free_Channel(1, engine::Kind::stream);
    EXPECT_FALSE(mixer.Active(1, 0));
    EXPECT_FALSE(mixer.Active(2, 0)) << "no such channel";
}

TEST_F(Mixer_Test, A_Seek_Plays_From_There_At_Once) {
    const std::uint32_t handle = Play({});
    Render(3000);
    const std::uint64_t at_seek = rendered_;
    ASSERT_TRUE(mixer_.Seek(handle, 50000));
    EXPECT_EQ(mixer_.Position(handle, at_seek - 1000), 50000) << "what was mixed before the move is past";
    const std::vector<float> after = Render(10);
    EXPECT_EQ(Ramp_Frame(after[0]), 50000) << "not what the ring held";
    EXPECT_EQ(Ramp_Frame(after[18]), 50009);
    EXPECT_EQ(mixer_.Position(handle, at_seek + 5), 50005);
}

TEST_F(Mixer_Test, A_Seek_The_File_Refuses_Changes_Nothing) {
    const std::uint32_t handle = Play({.seekable = false});
    Render(3000);
    EXPECT_FALSE(mixer_.Seek(handle, 100));
    EXPECT_EQ(Ramp_Frame(Render(10)[0]), 3000);
    EXPECT_EQ(mixer_.Position(handle, rendered_), 3010);
}

TEST_F(Mixer_Test, A_Seek_Back_Plays_An_Ended_Channel_Again) {
    const std::uint32_t handle = Play({.frames = 500});
    Render(4096);
    ASSERT_FALSE(mixer_.Active(handle, rendered_));
    ASSERT_TRUE(mixer_.Seek(handle, 100));
    EXPECT_TRUE(mixer_.Active(handle, rendered_));
    EXPECT_EQ(Ramp_Frame(Render(10)[0]), 100);
}

// A device that dropped what it held has the mixer render again what was
// not heard, as far as the rings kept it: a change is heard at once, and
// nothing of the file is skipped.
TEST(Mixer, After_A_Flush_What_Was_Not_Heard_Is_Rendered_Again) {
    const struct {
        std::size_t kept;
        long again_from;
    } cases[] = {{20000, 4000}, {2000, 8000}, {0, 10000}};
    for (const auto& c : cases) {
        engine::Mixer mixer;
        mixer.Set_Rate(rate, 1000, c.kept);
        mixer.Add_Channel(1, Test_File({}), engine::Kind::stream);
        mixer.Play_Channel(1, engine::Kind::stream);
        std::vector<float> out(2 * 1000);
        std::uint64_t rendered = 0;
        for (int block = 0; block < 10; ++block) {
            rendered = mixer.Render(out.data(), 1000);
            mixer.Service();
        }
        mixer.Rewind(4000);
        EXPECT_EQ(mixer.Position(1, rendered), c.again_from) << "kept " << c.kept;
        mixer.Render(out.data(), 1000);
        EXPECT_EQ(Ramp_Frame(out[0]), c.again_from) << "kept " << c.kept;
        EXPECT_EQ(Ramp_Frame(out[2 * 999]), c.again_from + 999) << "kept " << c.kept;
    }
}

// The device goes on playing what it held until the pause's flush: the
// place held is the one heard at the pause, and a resume plays from it.
TEST(Mixer, A_Pause_Holds_What_Was_Heard_Then_And_Resumes_From_It) {
    engine::Mixer mixer;
    mixer.Set_Rate(rate, 1000, 20000);
    mixer.Add_Channel(1, Test_File({}), engine::Kind::stream);
    mixer.Play_Channel(1, engine::Kind::stream);
    std::vector<float> out(2 * 1000);
    for (int block = 0; block < 10; ++block) {
        mixer.Render(out.data(), 1000);
        mixer.Service();
    }
    ASSERT_TRUE(mixer.Pause_Channel(1, 4000));
    EXPECT_EQ(mixer.Position(1, 6000), 4000);
    mixer.Rewind(6000);
    EXPECT_EQ(mixer.Position(1, 6000), 4000);
    mixer.Render(out.data(), 1000);
    // The fade of the pause, again from the place paused, as the device dropped it.
    EXPECT_NEAR(out[0] * 1e6, 4000, 25);
    EXPECT_TRUE(std::all_of(out.begin() + 2 * rate / 100, out.end(), [](float sample) {
        return sample == 0;
    })) << "paused";
    EXPECT_FALSE(mixer.Sound_Wanted()) << "the output may close";
    ASSERT_TRUE(mixer.Play_Channel(1, engine::Kind::stream));
    mixer.Render(out.data(), 1000);
    EXPECT_EQ(Ramp_Frame(out[0]), 4000);
    EXPECT_EQ(Ramp_Frame(out[2 * 999]), 4999);
}

TEST(Mixer, A_Free_Fades_From_What_Is_Heard) {
    engine::Mixer mixer;
    mixer.Set_Rate(rate, 1000, 20000);
    mixer.Add_Channel(1, Test_File({}), engine::Kind::stream);
    mixer.Play_Channel(1, engine::Kind::stream);
    std::vector<float> out(2 * 1000);
    for (int block = 0; block < 10; ++block) {
        mixer.Render(out.data(), 1000);
        mixer.Service();
    }
    ASSERT_TRUE(mixer.Free_Channel(1, engine::Kind::stream, 4000));
    mixer.Render(out.data(), 1000);
    EXPECT_NEAR(out[0] * 1e6, 4000, 25) << "the fade starts at the frame heard, not at the 10000th mixed";
    EXPECT_EQ(out[2 * 999], 0.0f);
}

// Before the output knows its rate the channel waits: opened, played, and
// decoded once the rate is told.
TEST(Mixer, A_Channel_Added_Before_The_Rate_Plays_Once_It_Is_Known) {
    engine::Mixer mixer;
    const std::uint32_t handle = mixer.Add_Channel(1, Test_File({.level = 0.5f}), engine::Kind::stream);
    ASSERT_EQ(handle, 1u);
    ASSERT_TRUE(mixer.Play_Channel(handle, engine::Kind::stream));
    EXPECT_TRUE(mixer.Active(handle, 0)) << "it is to be heard";
    Test_Decoder::told_rate = 0;
    mixer.Set_Rate(48000, engine::null_block_frames);
    mixer.Service();
    EXPECT_EQ(Test_Decoder::told_rate, 48000u);
    std::vector<float> out(2 * 100);
    mixer.Render(out.data(), 100);
    EXPECT_EQ(out[0], 0.5f);
}

// Opened before the rate is known, a file that cannot play at it, or has no
// sound, fails once the rate is known, and its decoder is let go then.
TEST(Mixer, A_Channel_That_Cannot_Play_At_The_Rate_Plays_Nothing) {
    engine::Mixer mixer;
    const int before = Test_Decoder::alive;
    mixer.Add_Channel(1, Test_File({.level = 0.5f, .takes_rate = false}), engine::Kind::stream);
    mixer.Add_Channel(3, Test_File({.frames = 0}), engine::Kind::stream);
    mixer.Play_Channel(1, engine::Kind::stream);
    EXPECT_EQ(mixer.State_Of(1, 0), engine::Mixer::State::playing) << "not known yet";
    mixer.Set_Rate(48000, engine::null_block_frames);
    mixer.Service();
    EXPECT_EQ(mixer.State_Of(1, 0), engine::Mixer::State::failed);
    EXPECT_EQ(mixer.State_Of(3, 0), engine::Mixer::State::failed);
    EXPECT_EQ(Test_Decoder::alive, before);
    EXPECT_FALSE(mixer.Active(1, 0));
    std::vector<float> out(2 * 100);
    mixer.Render(out.data(), 100);
    EXPECT_EQ(out[0], 0.0f);
    // Once the rate is known, such a file gives no handle at all.
    EXPECT_EQ(mixer.Add_Channel(2, Test_File({.takes_rate = false}), engine::Kind::stream), 0u);
}

TEST_F(Mixer_Test, A_Free_Gives_The_Decoder_Back_At_Once_And_Still_Fades) {
    const int before = Test_Decoder::alive;
    const std::uint32_t heard = Play({.level = 0.5f});
    const std::uint32_t unheard = Play({.level = 0.5f});
    Render(100);
    const std::uint32_t never_mixed = Play({.level = 0.5f});
    ASSERT_EQ(Test_Decoder::alive, before + 3);
    for (const std::uint32_t handle : {heard, unheard, never_mixed})
        EXPECT_TRUE(mixer_.Free_Channel(handle, engine::Kind::stream));
    EXPECT_EQ(Test_Decoder::alive, before) << "before any render";
    EXPECT_EQ(mixer_.Channels_Held(), 2u) << "only the two that were heard fade";
    const std::vector<float> fade = Render(1000);
    EXPECT_GT(fade[0], 0.9f) << "faded from where they were";
    EXPECT_EQ(fade[2 * 999], 0.0f);
    EXPECT_EQ(mixer_.Channels_Held(), 0u);
}

} // namespace
