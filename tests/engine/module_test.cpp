#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <stdexcept>

#include "audio/bass.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/modules.h"
#include "tests/support/signal.h"

namespace {

struct Module_Case {
    const char* name;
    const char* file;
    std::string (*make)();
    const char* type; // as libopenmpt names it
    int rate;
};

void PrintTo(const Module_Case& module, std::ostream* out) { *out << module.name; }

class Modules : public testing::TestWithParam<Module_Case> {};

// Played as the reference up to its last few milliseconds, which fade out
// no louder than the reference, then silence.
void Expect_Played_To_Its_Length(const std::vector<float>& played, const std::vector<float>& reference,
                                 int rate) {
    ASSERT_GE(played.size(), reference.size());
    const std::size_t fading = 2 * static_cast<std::size_t>(rate / 100);
    const auto fade = played.begin() + static_cast<long>(reference.size() - fading);
    const auto end = played.begin() + static_cast<long>(reference.size());
    EXPECT_EQ(Difference({played.begin(), fade},
                         {reference.begin(), reference.end() - static_cast<long>(fading)}, 1e-6f),
              "");
    for (std::size_t i = reference.size() - fading; i < reference.size(); ++i)
        ASSERT_LE(std::abs(played[i]), std::abs(reference[i]) + 1e-6f) << "louder at the end, sample " << i;
    EXPECT_TRUE(std::all_of(end, played.end(), [](float sample) { return sample == 0; }))
        << "it goes on past its length, or loops";
}

// libopenmpt's own rendering at the output rate, once through, then silence.
TEST_P(Modules, Play_Once_As_Libopenmpt_Renders_Them) {
    const Module_Case& module = GetParam();
    Temp_Folder folder;
    const std::string path = folder / module.file;
    Write_Bytes(path, module.make());
    ASSERT_EQ(Openmpt_Type(path), module.type) << "the fixture is not the format it should be";
    const std::vector<float> whole = Openmpt_Render(path, module.rate);
    ASSERT_GT(Rms(whole), 0.05) << "the fixture is silent";
    // It ends at the length it tells, not with libopenmpt's last tick past it.
    const std::size_t told = Openmpt_Told_Frames(path, module.rate);
    ASSERT_LT(told, whole.size() / 2);
    const std::vector<float> reference(whole.begin(), whole.begin() + static_cast<long>(2 * told));

    Engine_Without_Device engine(static_cast<std::uint32_t>(module.rate));
    const HMUSIC music = Load_Music(path);
    ASSERT_NE(music, 0u);
    ASSERT_TRUE(BASS_MusicPlay(music));
    constexpr std::size_t margin = engine::null_block_frames; // rendered past the end, which must be silent
    const std::vector<float> played = engine.Render(told + margin);

    Expect_Played_To_Its_Length(played, reference, module.rate);
    EXPECT_TRUE(BASS_MusicFree(music)) << "the handle stays valid after the end";
}

INSTANTIATE_TEST_SUITE_P(Module, Modules,
                         testing::Values(Module_Case{"mod", "song.mod", Mod_Module, "mod", 44100},
                                         Module_Case{"s3m", "song.s3m", S3m_Module, "s3m", 44100},
                                         Module_Case{"xm", "song.xm", Xm_Module, "xm", 44100},
                                         Module_Case{"it", "song.it", It_Module, "it", 44100},
                                         Module_Case{"xm_at_48000", "song.xm", Xm_Module, "xm", 48000},
                                         Module_Case{"it_named_wav", "song.wav", It_Module, "it", 44100}),
                         [](const auto& info) { return std::string(info.param.name); });

// libopenmpt's rendering of one song of the file, alone; every song but the
// last is cut at its end, where the next one starts.
// A song as libopenmpt renders it alone, up to the length it tells.
std::vector<float> Openmpt_Song(const std::string& data, int song) {
    openmpt_module* module = openmpt_module_create_from_memory2(data.data(), data.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!module) throw std::runtime_error("libopenmpt cannot load the module");
    openmpt_module_select_subsong(module, song);
    const auto length =
        static_cast<std::size_t>(std::lround(openmpt_module_get_duration_seconds(module) * 44100));
    std::vector<float> stereo;
    std::vector<float> block(2 * 1024);
    while (const std::size_t frames =
               openmpt_module_read_interleaved_float_stereo(module, 44100, 1024, block.data()))
        stereo.insert(stereo.end(), block.begin(), block.begin() + static_cast<long>(2 * frames));
    openmpt_module_destroy(module);
    stereo.resize(2 * length);
    return stereo;
}

// The second song is reached only as a song of its own, so a player of the
// first song alone never plays it.
TEST(Module, Plays_Every_Song_Of_The_File_In_Order_Then_Silence) {
    Temp_Folder folder;
    const std::string path = folder / "songs.it";
    const std::string data = It_Songs(2);
    Write_Bytes(path, data);
    const std::vector<float> first = Openmpt_Song(data, 0), second = Openmpt_Song(data, 1);
    ASSERT_GT(Rms(first), 0.05);
    ASSERT_GT(Rms(second), 0.05);
    ASSERT_LT(Openmpt_Render(path, 44100).size(), first.size() + second.size() / 2)
        << "the fixture's second song is played as part of the first";
    // An octave apart, so that each is told by its pitch.
    const double first_pitch = Tone_Frequency(Side(first, 0), 44100);
    ASSERT_NEAR(Tone_Frequency(Side(second, 0), 44100), 2 * first_pitch, 0.1 * first_pitch);

    std::vector<float> reference = first;
    reference.insert(reference.end(), second.begin(), second.end());
    Engine_Without_Device engine;
    const HMUSIC music = Load_Music(path);
    ASSERT_TRUE(BASS_MusicPlay(music));
    constexpr std::size_t margin = engine::null_block_frames; // rendered past the end, which must be silent
    const std::vector<float> played = engine.Render(reference.size() / 2 + margin);
    Expect_Played_To_Its_Length(played, reference, 44100);
}

} // namespace

namespace {

// Three songs of 2.56 s, each an octave above the one before (the first of
// their notes is told apart by its pitch): a move goes to that time of the
// songs played in turn, lands on a row there and says so, and the file ends
// at its length, with the last note's ring that libopenmpt renders past it.
TEST(Module, A_Move_Goes_To_Its_Time_In_The_Songs_Played_In_Turn) {
    Temp_Folder folder;
    Write_Bytes(folder / "songs.it", It_Songs(3));
    Engine_Without_Device engine;
    const HMUSIC music = Load_Music(folder / "songs.it");
    ASSERT_TRUE(BASS_MusicPlay(music));
    const double length = BASS_ChannelGetLength(music);
    EXPECT_NEAR(length, 3 * 2.56, 0.001);
    const double first_pitch = Tone_Frequency(Side(engine.Render(8192), 0), 44100);
    ASSERT_GT(first_pitch, 100);

    const struct {
        double seconds;
        int song;
    } moves[] = {{2.9, 1}, {0.3, 0}, {5.5, 2}, {2.6, 1}, {5.2, 2}, {0.1, 0}};
    for (const auto& move : moves) {
        ASSERT_TRUE(BASS_ChannelSetPosition(music, move.seconds)) << move.seconds;
        const double landed = BASS_ChannelGetPosition(music);
        EXPECT_GE(landed, move.seconds - 1e-3) << move.seconds;
        EXPECT_LT(landed, move.seconds + 0.1) << "the next row's start, " << move.seconds;
        const std::vector<float> heard = engine.Render(2048);
        EXPECT_NEAR(Tone_Frequency(Side(heard, 0), 44100), first_pitch * (1 << move.song), 0.05 * first_pitch)
            << move.seconds;
        EXPECT_NEAR(BASS_ChannelGetPosition(music), landed + 2048.0 / 44100, 1e-9)
            << "what was heard since the move, " << move.seconds;
    }

    ASSERT_TRUE(BASS_ChannelSetPosition(music, length - 1));
    std::size_t frames = 0;
    while (BASS_ChannelIsActive(music) == BASS_ACTIVE_PLAYING && frames < 10 * 44100)
        frames += engine.Render(441).size() / 2;
    EXPECT_GE(static_cast<double>(frames) / 44100, 1) << "from a second before its end";
    EXPECT_LE(static_cast<double>(frames) / 44100, 1.15) << "from a second before its end";
}

} // namespace
