#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <span>
#include <unistd.h>

#include "audio/bass.h"
#include "tests/engine/fixtures.h"
#include "tests/support/signal.h"

namespace {

constexpr std::size_t margin = 4096; // frames rendered past the end, which must be silent

// Plays the file from the start through the callback's path.
std::vector<float> Play(Engine_Without_Device& engine, const std::string& path, std::size_t frames) {
    const HSTREAM stream = BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    EXPECT_NE(stream, 0u) << path;
    EXPECT_TRUE(BASS_StreamPlay(stream, false, 0));
    return engine.Render(frames);
}

// Frames [first, first + count) of interleaved stereo.
std::vector<float> Frames(const std::vector<float>& stereo, std::size_t first, std::size_t count) {
    return {stereo.begin() + static_cast<long>(2 * first),
            stereo.begin() + static_cast<long>(2 * (first + count))};
}

bool Silent(const std::vector<float>& stereo) {
    return std::all_of(stereo.begin(), stereo.end(), [](float sample) { return sample == 0; });
}

// The engine's sound is the reference decoder's, sample for sample, then silence.
void Expect_Same_Then_Silence(const std::vector<float>& engine, const std::vector<float>& reference) {
    ASSERT_GT(Rms(reference), 0.1) << "the fixture is silent";
    const std::size_t frames = reference.size() / 2;
    EXPECT_EQ(Difference(Frames(engine, 0, frames), reference, 0), "");
    EXPECT_TRUE(Silent(Frames(engine, frames, margin)));
}

struct Sound_File {
    const char* name;
    const char* file;
    int format;
    int channels;
    int rate;
};

void PrintTo(const Sound_File& sound, std::ostream* out) { *out << sound.name; }

class Sndfile_Formats : public testing::TestWithParam<Sound_File> {};

TEST_P(Sndfile_Formats, Play_As_Libsndfile_Decodes_Them) {
    const Sound_File& sound = GetParam();
    Temp_Folder folder;
    const std::string path = folder / sound.file;
    Write_Tone(path, {.rate = sound.rate, .channels = sound.channels, .seconds = 0.3}, sound.format);
    const std::vector<float> reference = Sndfile_Decode(path);
    Engine_Without_Device engine(static_cast<std::uint32_t>(sound.rate));
    Expect_Same_Then_Silence(Play(engine, path, reference.size() / 2 + margin), reference);
}

INSTANTIATE_TEST_SUITE_P(
    Stream, Sndfile_Formats,
    testing::Values(Sound_File{"pcm_u8", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100},
                    Sound_File{"pcm_16", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100},
                    Sound_File{"pcm_24", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100},
                    Sound_File{"pcm_32", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 44100},
                    Sound_File{"float", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100},
                    Sound_File{"double", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 44100},
                    Sound_File{"a_law", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 2, 44100},
                    Sound_File{"u_law", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, 44100},
                    Sound_File{"ima_adpcm", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 44100},
                    Sound_File{"ms_adpcm", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 44100},
                    Sound_File{"mono", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100},
                    Sound_File{"rf64", "tone.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 44100},
                    Sound_File{"output_at_48000", "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000},
                    Sound_File{"flac", "tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100},
                    Sound_File{"aiff", "tone.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100},
                    Sound_File{"ogg_vorbis", "tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100},
                    Sound_File{"wav_named_mp3", "tone.mp3", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100}),
    [](const auto& info) { return std::string(info.param.name); });

struct Mpeg_File {
    const char* name;
    const char* file;
    const char* encoder; // reads in.wav, writes the file
    int rate;            // of the WAV it is made from
    int channels;
};

void PrintTo(const Mpeg_File& sound, std::ostream* out) { *out << sound.name; }

class Mpeg_Formats : public testing::TestWithParam<Mpeg_File> {};

TEST_P(Mpeg_Formats, Play_As_Libmpg123_Decodes_Them) {
    const Mpeg_File& sound = GetParam();
    Temp_Folder folder;
    const std::string path = folder / sound.file;
    Write_Tone(folder / "in.wav", {.rate = sound.rate, .channels = sound.channels, .seconds = 0.5},
               SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(Run_Shell(std::string(sound.encoder) + " '" + folder / "in.wav" + "' '" + path + "'"));
    long rate = 0;
    const std::vector<float> reference = Mpg123_Decode(path, rate);
    ASSERT_EQ(rate, sound.rate);
    // The output at the file's rate, so that nothing is resampled.
    Engine_Without_Device engine(static_cast<std::uint32_t>(rate));
    Expect_Same_Then_Silence(Play(engine, path, reference.size() / 2 + margin), reference);
}

INSTANTIATE_TEST_SUITE_P(
    Stream, Mpeg_Formats,
    testing::Values(Mpeg_File{"mp3_cbr", "tone.mp3", "lame --quiet -b 128", 44100, 2},
                    Mpeg_File{"mp3_vbr", "tone.mp3", "lame --quiet -V 4", 44100, 2},
                    Mpeg_File{"mp3_mono", "tone.mp3", "lame --quiet -m m -b 64", 44100, 1},
                    Mpeg_File{"mp3_mpeg2", "tone.mp3", "lame --quiet -b 64", 22050, 2},
                    Mpeg_File{"mp3_mpeg2_5", "tone.mp3", "lame --quiet -b 32", 11025, 1},
                    Mpeg_File{"mp3_id3_tags", "tone.mp3", "lame --quiet --add-id3v2 --tt Title --ta Artist",
                              44100, 2},
                    Mpeg_File{"mp3_named_wav", "tone.wav", "lame --quiet", 44100, 2},
                    Mpeg_File{"mp2", "tone.mp2", "twolame --quiet -b 192", 44100, 2},
                    Mpeg_File{"mp2_mpeg2", "tone.mp2", "twolame --quiet -b 64", 22050, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct Other_Rate {
    const char* name;
    int rate;
    int channels;
    const char* encoder; // nullptr for the WAV itself
};

void PrintTo(const Other_Rate& sound, std::ostream* out) { *out << sound.name; }

class Other_Rates : public testing::TestWithParam<Other_Rate> {};

// 997 Hz for 1 s, played at 44100 Hz: resampled, not sped up or slowed down.
TEST_P(Other_Rates, Keep_Pitch_And_Length) {
    const Other_Rate& sound = GetParam();
    Temp_Folder folder;
    std::string path = folder / "tone.wav";
    Write_Tone(path, {.frequency = 997, .rate = sound.rate, .channels = sound.channels, .seconds = 1},
               SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    if (sound.encoder) {
        ASSERT_TRUE(Run_Shell(std::string(sound.encoder) + " '" + path + "' '" + folder / "tone.mp3" + "'"));
        path = folder / "tone.mp3";
    }
    Engine_Without_Device engine(44100);
    const std::vector<float> played = Play(engine, path, 2 * 44100);
    const std::vector<float> left = Side(played, 0);

    EXPECT_NEAR(Tone_Frequency(std::span(left).subspan(11025, 22050), 44100), 997, 3);
    std::size_t last = left.size();
    while (last > 0 && std::fabs(left[last - 1]) < 0.05) --last;
    EXPECT_NEAR(static_cast<double>(last), 44100, 0.02 * 44100);
    if (sound.channels == 1) {
        EXPECT_EQ(Difference(left, Side(played, 1), 0), "") << "mono on both sides";
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, Other_Rates,
                         testing::Values(Other_Rate{"wav_22050_mono", 22050, 1, nullptr},
                                         Other_Rate{"wav_48000_stereo", 48000, 2, nullptr},
                                         Other_Rate{"mp3_22050_mono", 22050, 1, "lame --quiet -b 64"},
                                         Other_Rate{"mp3_48000_stereo", 48000, 2, "lame --quiet -b 128"}),
                         [](const auto& info) { return std::string(info.param.name); });

long Resident_Kilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A WAV of 1 GiB of silence, sparse on disk.
void Write_Large_Wav(const std::string& path) {
    constexpr std::uint32_t data_bytes = 1u << 30;
    std::string header = "RIFF....WAVEfmt ....";
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            header[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    };
    put32(4, 36 + data_bytes);
    put32(16, 16);
    header += std::string("\x01\x00\x02\x00", 4); // PCM, stereo
    header += "........";
    put32(24, 44100);
    put32(28, 44100 * 4);
    header += std::string("\x04\x00\x10\x00", 4); // 4 bytes a frame, 16 bits
    header += "data....";
    put32(40, data_bytes);
    Write_Bytes(path, header);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(header.size()) + data_bytes), 0);
}

TEST(Stream, Reads_A_Large_File_As_It_Plays) {
    Temp_Folder folder;
    Write_Large_Wav(folder / "large.wav");
    Engine_Without_Device engine;
    const long before = Resident_Kilobytes();
    const HSTREAM stream = BASS_StreamCreateFile(false, (folder / "large.wav").c_str(), 0, 0, 0);
    ASSERT_NE(stream, 0u);
    BASS_StreamPlay(stream, false, 0);
    engine.Render(44100);
    EXPECT_LT(Resident_Kilobytes() - before, 64 * 1024) << "a 1 GiB file is not read whole";
}

} // namespace
