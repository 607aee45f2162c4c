#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sndfile.h>
#include <span>
#include <unistd.h>

#include "audio/bass.h"
#include "tests/engine/fixtures.h"
#include "tests/support/bytes.h"
#include "tests/support/signal.h"

namespace {

constexpr std::size_t margin = engine::null_block_frames; // rendered past the end, which must be silent

// Plays the file from the start through the callback's path.
std::vector<float> Play(Engine_Without_Device& engine, const std::string& path, std::size_t frames) {
    const HSTREAM stream = Load_Stream(path);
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
                    Mpeg_File{"mp3_free_format", "tone.mp3", "lame --quiet --freeformat -b 400", 44100, 2},
                    Mpeg_File{"mp2", "tone.mp2", "twolame --quiet -b 192", 44100, 2},
                    Mpeg_File{"mp2_mpeg2", "tone.mp2", "twolame --quiet -b 64", 22050, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// MPEG 1 Layer I, mono, 44100 Hz, 192 kbit/s, as no encoder at hand writes
// it: every frame holds one subband at one level, which the decoder's
// filter bank turns into a tone.
std::string Layer_I_File(int frames) {
    std::string file;
    for (int frame = 0; frame < frames; ++frame) {
        std::string bits = "11111111111"
                           "11"
                           "11"
                           "1"; // sync, MPEG 1, Layer I, no CRC
        bits += "0110"
                "00"
                "0"
                "0"
                "11"
                "00"
                "0"
                "0"
                "00"; // 192 kbit/s, 44100 Hz, mono
        constexpr int band = 2;
        for (int subband = 0; subband < 32; ++subband)
            bits += subband == band ? "0011" : "0000";              // 4 bits a sample
        bits += "000011";                                           // scale factor 1.0
        for (int sample = 0; sample < 12; ++sample) bits += "1100"; // +0.67
        bits.resize(8 * 208, '0');                                  // 12 * 192000 / 44100 slots of 4 bytes
        for (std::size_t at = 0; at < bits.size(); at += 8)
            file += static_cast<char>(std::stoi(bits.substr(at, 8), nullptr, 2));
    }
    return file;
}

TEST(Stream, Mp1_Plays_As_Libmpg123_Decodes_It) {
    Temp_Folder folder;
    const std::string path = folder / "tone.mp1";
    Write_Bytes(path, Layer_I_File(40));
    long rate = 0;
    const std::vector<float> reference = Mpg123_Decode(path, rate);
    ASSERT_EQ(rate, 44100);
    Engine_Without_Device engine;
    Expect_Same_Then_Silence(Play(engine, path, reference.size() / 2 + margin), reference);
}

// A 16-bit WAV at 44100 Hz written byte by byte, so that the test decides
// what names its layout: a channel mask (WAVE_FORMAT_EXTENSIBLE), or none.
void Write_Wav(const std::string& path, int channels, std::optional<std::uint32_t> mask,
               const std::vector<std::int16_t>& samples) {
    const auto width = static_cast<unsigned>(channels);
    std::string format;
    Le16(format, mask ? 0xFFFE : 1);
    Le16(format, width);
    Le32(format, 44100);
    Le32(format, 44100 * 2 * width);
    Le16(format, 2 * width);
    Le16(format, 16);
    if (mask) {
        Le16(format, 22);
        Le16(format, 16);
        Le32(format, *mask);
        format += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16); // PCM
    }
    std::string data;
    for (const std::int16_t sample : samples) Le16(data, static_cast<std::uint16_t>(sample));
    std::string file = "RIFF";
    Le32(file, static_cast<std::uint32_t>(4 + 8 + format.size() + 8 + data.size()));
    file += "WAVEfmt ";
    Le32(file, static_cast<std::uint32_t>(format.size()));
    file += format + "data";
    Le32(file, static_cast<std::uint32_t>(data.size()));
    Write_Bytes(path, file + data);
}

constexpr double half = 0.70710678; // -3 dB

struct Layout {
    const char* name;
    std::optional<std::uint32_t> mask;
    // Where each channel is heard, left and right, before the whole is scaled
    // so that neither side adds up to more than 1.
    std::vector<std::array<double, 2>> sides;
    int format = 0;           // libsndfile's for a file it writes; 0 for a WAV written here
    double tolerance = 0.002; // of the level on each side
};

// Float samples through libsndfile, which writes the channels in the order
// given, at 48000 Hz as Opus needs; the engine resamples them.
void Write_Channels(const std::string& path, int channels, int format, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(file);
}

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class Layouts : public testing::TestWithParam<Layout> {};

// A tone in one channel at a time lands on the sides the standard downmix
// gives it, at its level there.
TEST_P(Layouts, Mix_Down_To_Stereo_With_The_Standard_Matrix) {
    const Layout& layout = GetParam();
    const int channels = static_cast<int>(layout.sides.size());
    double left_sum = 0, right_sum = 0;
    for (const auto& [left, right] : layout.sides) {
        left_sum += left;
        right_sum += right;
    }
    const double scale = 1 / std::max({1.0, left_sum, right_sum});
    constexpr std::size_t frames = 16384;
    constexpr double level = 0.5;
    Temp_Folder folder;
    Engine_Without_Device engine;
    for (int toned = 0; toned < channels; ++toned) {
        std::vector<float> samples(frames * static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < frames; ++i)
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(toned)] =
                static_cast<float>(level * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 44100));
        const std::string path = folder / ("tone" + std::to_string(toned));
        if (layout.format) {
            Write_Channels(path, channels, layout.format, samples);
        } else {
            std::vector<std::int16_t> pcm;
            for (const float sample : samples)
                pcm.push_back(static_cast<std::int16_t>(std::lround(32767 * sample)));
            Write_Wav(path, channels, layout.mask, pcm);
        }
        const HSTREAM stream = Load_Stream(path);
        ASSERT_TRUE(BASS_StreamPlay(stream, false, 0)) << "channel " << toned;
        // The middle, away from a lossy coder's start and end.
        const std::vector<float> played = Frames(engine.Render(frames), frames / 4, frames / 2);
        BASS_StreamFree(stream);
        engine.Render(1024); // the fade after free
        for (int side = 0; side < 2; ++side) {
            const double expected = level / std::sqrt(2.0) * scale * layout.sides[toned][side];
            EXPECT_NEAR(Rms(Side(played, side)), expected, layout.tolerance)
                << "channel " << toned << (side ? " on the right" : " on the left");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stream, Layouts,
    testing::Values(
        Layout{"mono", std::nullopt, {{1, 1}}}, Layout{"stereo", std::nullopt, {{1, 0}, {0, 1}}},
        Layout{"three_front", 0x7, {{1, 0}, {0, 1}, {half, half}}},
        Layout{"quad", 0x33, {{1, 0}, {0, 1}, {half, 0}, {0, half}}},
        Layout{"five_one_from_the_mask", 0x3F, {{1, 0}, {0, 1}, {half, half}, {0, 0}, {half, 0}, {0, half}}},
        Layout{"five_one_with_side_surrounds",
               0x60F,
               {{1, 0}, {0, 1}, {half, half}, {0, 0}, {half, 0}, {0, half}}},
        Layout{"five_one_without_a_mask",
               std::nullopt,
               {{1, 0}, {0, 1}, {half, half}, {0, 0}, {half, 0}, {0, half}}},
        Layout{"seven_one",
               0x63F,
               {{1, 0}, {0, 1}, {half, half}, {0, 0}, {half, 0}, {0, half}, {half, 0}, {0, half}}},
        // Vorbis's order: the centre second, the low frequencies last.
        Layout{"ogg_vorbis_five_one",
               std::nullopt,
               {{1, 0}, {half, half}, {0, 1}, {half, 0}, {0, half}, {0, 0}},
               SF_FORMAT_OGG | SF_FORMAT_VORBIS,
               0.006},
        Layout{"opus_three_front",
               std::nullopt,
               {{1, 0}, {half, half}, {0, 1}},
               SF_FORMAT_OGG | SF_FORMAT_OPUS,
               0.006}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stream, Full_Scale_In_Every_Channel_Of_A_Five_One_File_Does_Not_Clip) {
    Temp_Folder folder;
    constexpr std::size_t frames = 4410;
    std::vector<std::int16_t> samples(6 * frames);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 6) % 100 < 50 ? 32767 : -32767;
    Write_Wav(folder / "loud.wav", 6, 0x3F, samples);
    Engine_Without_Device engine;
    const std::vector<float> played = Play(engine, folder / "loud.wav", frames);
    float peak = 0;
    for (const float sample : played) peak = std::max(peak, std::fabs(sample));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.99f) << "the mix is no quieter than it must be";
}

// libsndfile does not know the file; libmpg123 finds the first frame past the junk.
TEST(Stream, Mp3_With_Junk_Before_Its_First_Frame_Plays_As_Libmpg123_Decodes_It) {
    Temp_Folder folder;
    Write_Tone(folder / "in.wav", {.seconds = 0.5}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(Run_Shell("lame --quiet -b 128 '" + folder / "in.wav" + "' '" + folder / "tone.mp3" + "'"));
    std::string junk;
    while (junk.size() < 600) junk += "not a frame, ";
    const std::string path = folder / "junk.mp3";
    Write_Bytes(path, junk + Read_Bytes(folder / "tone.mp3"));
    // By its content: given a name, libsndfile would go by its ending.
    Write_Bytes(folder / "junk", Read_Bytes(path));
    SF_INFO info{};
    SNDFILE* sound_file = sf_open((folder / "junk").c_str(), SFM_READ, &info);
    if (sound_file) sf_close(sound_file);
    ASSERT_EQ(sound_file, nullptr) << "libsndfile reads this file itself: it shows nothing";
    long rate = 0;
    const std::vector<float> reference = Mpg123_Decode(path, rate);
    ASSERT_EQ(rate, 44100);
    Engine_Without_Device engine;
    Expect_Same_Then_Silence(Play(engine, path, reference.size() / 2 + margin), reference);
}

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
    const HSTREAM stream = Load_Stream(folder / "large.wav");
    ASSERT_NE(stream, 0u);
    BASS_StreamPlay(stream, false, 0);
    engine.Render(44100);
    EXPECT_LT(Resident_Kilobytes() - before, 64 * 1024) << "a 1 GiB file is not read whole";
}

// An ID3v2 tag of exactly `size` bytes: a title, then padding.
std::string Id3v2_Tag(std::size_t size) {
    const std::string title = "Title";
    std::string frame = "TIT2";
    for (int shift = 24; shift >= 0; shift -= 8)
        frame += static_cast<char>((title.size() + 1) >> shift & 0xFF);
    frame += std::string(2, '\0') + '\0' + title;
    const std::size_t body = size - 10;
    std::string tag = std::string("ID3\x03\0\0", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += static_cast<char>(body >> shift & 0x7F); // seven bits a byte
    tag += frame;
    tag.resize(size, '\0');
    return tag;
}

struct Mpeg_Length {
    const char* name;
    const char* encoder; // reads in.wav, writes tone.mp3
    int rate;            // of the WAV it is made from
    double seconds;
    std::size_t tag; // bytes of an ID3v2 tag put before it; 0 for none
    int frame;       // samples a frame
};

void PrintTo(const Mpeg_Length& sound, std::ostream* out) { *out << sound.name; }

class Mpeg_Lengths : public testing::TestWithParam<Mpeg_Length> {};

// The length is the decoded sound's, to within a frame, whatever the first
// frame says; a move reaches anywhere up to it and the file then plays out.
TEST_P(Mpeg_Lengths, Are_Exact_And_Reached_By_A_Move) {
    const Mpeg_Length& sound = GetParam();
    Temp_Folder folder;
    const std::string path = folder / "tone.mp3";
    Write_Tone(folder / "in.wav", {.frequency = 440, .rate = sound.rate, .seconds = sound.seconds},
               SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(Run_Shell(std::string(sound.encoder) + " '" + folder / "in.wav" + "' '" + path + "'"));
    if (sound.tag) Write_Bytes(path, Id3v2_Tag(sound.tag) + Read_Bytes(path));
    long rate = 0;
    const double decoded =
        static_cast<double>(Mpg123_Decode(path, rate).size() / 2) / static_cast<double>(rate);
    ASSERT_EQ(rate, sound.rate);
    const double frame = static_cast<double>(sound.frame) / rate;

    Engine_Without_Device engine(static_cast<std::uint32_t>(rate));
    const HSTREAM stream = Load_Stream(path);
    const double length = BASS_ChannelGetLength(stream);
    EXPECT_NEAR(length, decoded, frame);
    // Where no frame tells the encoder's delay, the decoder's 529 samples, the encoder's 576 and
    // the last frame's padding.
    EXPECT_NEAR(length, sound.seconds, (1105.0 + sound.frame) / rate)
        << "the encoder's delay and padding at most";

    ASSERT_TRUE(BASS_StreamPlay(stream, false, 0));
    const double move = length - 0.25;
    ASSERT_TRUE(BASS_ChannelSetPosition(stream, move));
    EXPECT_NEAR(BASS_ChannelGetPosition(stream), move, 1.0 / rate);
    EXPECT_GT(Rms(engine.Render(static_cast<std::size_t>(rate) / 5)), 0.1) << "heard there";
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
    engine.Render(static_cast<std::size_t>(rate) / 10);
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED) << "played out at its length";
}

INSTANTIATE_TEST_SUITE_P(
    Stream, Mpeg_Lengths,
    testing::Values(Mpeg_Length{"mpeg2_behind_a_padded_id3v2",
                                "lame --quiet -V 5 -t --pad-id3v2-size 8192 --tt Title", 22050, 2.4, 0, 576},
                    Mpeg_Length{"vbr_without_xing", "lame --quiet -V 5 -t", 44100, 10, 0, 1152},
                    Mpeg_Length{"vbr_with_xing", "lame --quiet -V 5", 44100, 10, 0, 1152},
                    Mpeg_Length{"mpeg2_5", "lame --quiet -b 16", 8000, 3, 0, 576},
                    Mpeg_Length{"mp2_behind_a_tag", "twolame --quiet -b 192", 44100, 3, 1200, 1152}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
