#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <mpg123.h>
#include <sndfile.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/bass.h"
#include "audio/engine/engine.h"
#include "audio/engine/output.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/modules.h"
#include "tests/support/bytes.h"
#include "tests/support/signal.h"

namespace {

std::uint32_t Load(engine::Kind kind, const std::string& path) {
    return kind == engine::Kind::stream ? Load_Stream(path) : Load_Music(path);
}

// What `body` writes on standard error.
template <typename Body> std::string Error_Output_Of(Body body) {
    std::fflush(stderr);
    char name[] = "/tmp/korvelt-stderr-XXXXXX";
    const int file = mkstemp(name);
    const int saved = dup(STDERR_FILENO);
    dup2(file, STDERR_FILENO);
    body();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    const std::string text = Read_Bytes(name);
    unlink(name);
    return text;
}

std::string Tone_Wav(const Temp_Folder& folder) {
    Write_Tone(folder / "tone.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    return Read_Bytes(folder / "tone.wav");
}

std::string Text() { return "These are notes, not sound.\nNothing here is audio at all.\n"; }

// A tag with one title frame, and nothing after it.
std::string Id3v2_Only() {
    const std::string frame = std::string("TIT2\0\0\0\x06\0\0\0", 11) + "Title";
    std::string tag = std::string("ID3\x04\0\0\0\0\0", 10) + frame;
    tag[9] = static_cast<char>(frame.size()); // syncsafe size, small enough for one byte
    return tag;
}

// A file of `bytes` that starts with `opening` and holds nothing after it, sparse on disk.
std::string Sparse_File(const Temp_Folder& folder, const std::string& name, const std::string& opening,
                        off_t bytes) {
    Write_Bytes(folder / name, opening);
    if (truncate((folder / name).c_str(), bytes) != 0) throw std::runtime_error("cannot size " + name);
    return folder / name;
}

struct Bad_Input {
    const char* name;
    engine::Kind kind;
    std::string (*make)(const Temp_Folder& folder); // the path
};

void PrintTo(const Bad_Input& input, std::ostream* out) { *out << input.name; }

class Bad_Inputs : public testing::TestWithParam<Bad_Input> {};

// The channel fails with nothing heard and nothing said (the program says
// it), and holds no file.
TEST_P(Bad_Inputs, Fail_Silently_And_Hold_Nothing) {
    Temp_Folder folder;
    const std::string path = GetParam().make(folder);
    Engine_Without_Device engine;
    const int descriptors = Open_Descriptors();
    std::uint32_t handle = 0;
    const std::string said = Error_Output_Of([&] { handle = Load(GetParam().kind, path); });
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(BASS_ChannelIsActive(handle), BASS_ACTIVE_FAILED);
    EXPECT_EQ(said, "");
    EXPECT_EQ(Open_Descriptors(), descriptors);
    EXPECT_FALSE(GetParam().kind == engine::Kind::stream ? BASS_StreamPlay(handle, false, 0)
                                                         : BASS_MusicPlay(handle));
    EXPECT_EQ(Rms(engine.Render(8192)), 0);
    EXPECT_EQ(BASS_ChannelGetLength(handle), -1);
    EXPECT_TRUE(GetParam().kind == engine::Kind::stream ? BASS_StreamFree(handle) : BASS_MusicFree(handle));
    EXPECT_EQ(engine::Channels_Held(), 0u);
}

constexpr engine::Kind stream = engine::Kind::stream;
constexpr engine::Kind module = engine::Kind::module;

INSTANTIATE_TEST_SUITE_P(
    Bad_Input, Bad_Inputs,
    testing::Values(
        Bad_Input{"missing_file", stream, [](const Temp_Folder& f) { return f / "missing.wav"; }},
        Bad_Input{"empty_wav", stream,
                  [](const Temp_Folder& f) {
                      Write_Bytes(f / "empty.wav", "");
                      return f / "empty.wav";
                  }},
        Bad_Input{"empty_module", module,
                  [](const Temp_Folder& f) {
                      Write_Bytes(f / "empty.mod", "");
                      return f / "empty.mod";
                  }},
        Bad_Input{"wav_header_cut", stream,
                  [](const Temp_Folder& f) {
                      Write_Bytes(f / "cut.wav", Tone_Wav(f).substr(0, 30));
                      return f / "cut.wav";
                  }},
        Bad_Input{"wav_without_frames", stream,
                  [](const Temp_Folder& f) {
                      Write_Tone(f / "none.wav", {.seconds = 0}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                      return f / "none.wav";
                  }},
        Bad_Input{"xm_header_cut", module,
                  [](const Temp_Folder& f) {
                      Write_Bytes(f / "cut.xm", Xm_Module().substr(0, 60));
                      return f / "cut.xm";
                  }},
        Bad_Input{"mp3_cut_in_its_first_frame", stream,
                  [](const Temp_Folder& f) {
                      Tone_Wav(f);
                      if (!Run_Shell("lame --quiet -b 128 '" + f / "tone.wav" + "' '" + f / "tone.mp3" + "'"))
                          throw std::runtime_error("lame failed");
                      Write_Bytes(f / "cut.mp3", Read_Bytes(f / "tone.mp3").substr(0, 200));
                      return f / "cut.mp3";
                  }},
        Bad_Input{"text_named_wav", stream,
                  [](const Temp_Folder& f) {
                      Write_Bytes(f / "notes.wav", Text());
                      return f / "notes.wav";
                  }},
        Bad_Input{"text_named_mp3", stream,
                  [](const Temp_Folder& f) {
                      Write_Bytes(f / "notes.mp3", Text());
                      return f / "notes.mp3";
                  }},
        Bad_Input{"text_named_module", module,
                  [](const Temp_Folder& f) {
                      Write_Bytes(f / "notes.it", Text());
                      return f / "notes.it";
                  }},
        Bad_Input{"text_named_ogg", stream,
                  [](const Temp_Folder& f) {
                      Write_Bytes(f / "notes.ogg", Text());
                      return f / "notes.ogg";
                  }},
        Bad_Input{"ogg_header_cut", stream,
                  [](const Temp_Folder& f) {
                      Write_Tone(f / "tone.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
                      Write_Bytes(f / "cut.ogg", Read_Bytes(f / "tone.ogg").substr(0, 100));
                      return f / "cut.ogg";
                  }},
        Bad_Input{"flac_header_cut", stream,
                  [](const Temp_Folder& f) {
                      Write_Tone(f / "tone.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
                      Write_Bytes(f / "cut.flac", Read_Bytes(f / "tone.flac").substr(0, 40));
                      return f / "cut.flac";
                  }},
        Bad_Input{"module_as_stream", stream,
                  [](const Temp_Folder& f) {
                      Write_Bytes(f / "song.wav", It_Module());
                      return f / "song.wav";
                  }},
        // libsndfile's own MPEG reader, and libmpg123's, give up on it.
        Bad_Input{"one_mp3_frame_then_junk", stream,
                  [](const Temp_Folder& f) {
                      Tone_Wav(f);
                      if (!Run_Shell("lame --quiet -b 128 '" + f / "tone.wav" + "' '" + f / "tone.mp3" + "'"))
                          throw std::runtime_error("lame failed");
                      Write_Bytes(f / "junk.mp3",
                                  Read_Bytes(f / "tone.mp3").substr(0, 418) + std::string(100000, 'j'));
                      return f / "junk.mp3";
                  }},
        Bad_Input{"junk_named_module", module,
                  [](const Temp_Folder& f) {
                      Write_Bytes(f / "junk.mod", std::string(1 << 20, '\x5a'));
                      return f / "junk.mod";
                  }},
        Bad_Input{"id3v2_tag_only_mp3", stream,
                  [](const Temp_Folder& f) {
                      Write_Bytes(f / "tag.mp3", Id3v2_Only());
                      return f / "tag.mp3";
                  }},
        Bad_Input{"directory_stream", stream,
                  [](const Temp_Folder& f) {
                      std::filesystem::create_directory(f / "folder.wav");
                      return f / "folder.wav";
                  }},
        Bad_Input{"directory_module", module,
                  [](const Temp_Folder& f) {
                      std::filesystem::create_directory(f / "folder.mod");
                      return f / "folder.mod";
                  }},
        Bad_Input{"fifo_stream", stream,
                  [](const Temp_Folder& f) {
                      mkfifo((f / "pipe.wav").c_str(), 0644);
                      return f / "pipe.wav";
                  }},
        Bad_Input{"fifo_module", module,
                  [](const Temp_Folder& f) {
                      mkfifo((f / "pipe.mod").c_str(), 0644);
                      return f / "pipe.mod";
                  }},
        Bad_Input{"dev_zero_stream", stream, [](const Temp_Folder&) { return std::string("/dev/zero"); }},
        Bad_Input{"dev_zero_module", module, [](const Temp_Folder&) { return std::string("/dev/zero"); }}),
    [](const auto& info) { return std::string(info.param.name); });

long Peak_Resident_Kilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A film chosen by mistake: libopenmpt's probe of its opening refuses it.
TEST(Bad_Input, Two_Gigabytes_Named_Mod_Are_Refused_Unread) {
    Temp_Folder folder;
    const std::string path =
        Sparse_File(folder, "film.mod", std::string("\0\0\0 ftypisom", 12), off_t{2} << 30);
    Engine_Without_Device engine;
    const long before = Peak_Resident_Kilobytes();
    EXPECT_EQ(BASS_ChannelIsActive(Load_Music(path)), BASS_ACTIVE_FAILED);
    EXPECT_LT(Peak_Resident_Kilobytes() - before, 16 * 1024) << "the file was read";
}

// What the media controls show of a file comes from the open that plays it:
// what cannot be a module is not read whole for that either.
TEST(Bad_Input, A_Large_File_That_Is_No_Sound_Is_Refused_Without_Reading_It) {
    Temp_Folder folder;
    const std::string path =
        Sparse_File(folder, "film.mp4", std::string("\0\0\0 ftypisom", 12), off_t{48} << 20);
    const long before = Peak_Resident_Kilobytes();
    for (const engine::Kind kind : {stream, module}) {
        const engine::Opened_File opened = engine::Open_File(path.c_str(), kind);
        EXPECT_EQ(opened.decoder, nullptr);
        EXPECT_TRUE(opened.info.title.empty());
    }
    EXPECT_LT(Peak_Resident_Kilobytes() - before, 16 * 1024) << "the file was read";
}

TEST(Bad_Input, Module_Past_256_Megabytes_Fails_Unread_Without_A_Word) {
    Temp_Folder folder;
    const std::string path = Sparse_File(folder, "huge.it", It_Module(), (off_t{256} << 20) + 1);
    Engine_Without_Device engine;
    const long before = Peak_Resident_Kilobytes();
    HMUSIC music = 0;
    const std::string said = Error_Output_Of([&] { music = Load_Music(path); });
    EXPECT_EQ(BASS_ChannelIsActive(music), BASS_ACTIVE_FAILED);
    EXPECT_EQ(said, "");
    EXPECT_LT(Peak_Resident_Kilobytes() - before, 16 * 1024) << "the file was read";
}

// Whether libmpg123, left to itself, takes the file for MPEG audio.
bool Mpg123_Alone_Finds_A_Frame(const std::string& path) {
    mpg123_handle* mpeg = mpg123_new(nullptr, nullptr);
    mpg123_param(mpeg, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    long rate = 0;
    int channels = 0, encoding = 0;
    const bool found = mpg123_open(mpeg, path.c_str()) == MPG123_OK &&
                       mpg123_getformat(mpeg, &rate, &channels, &encoding) == MPG123_OK;
    mpg123_delete(mpeg);
    return found;
}

// A WAV of a very quiet tone, whose samples near zero hold bytes that look
// like MPEG frame headers, with the header's fields as given.
std::string Quiet_Wav(unsigned format_tag, unsigned channels, unsigned rate, std::uint32_t format_size) {
    std::string format;
    Le16(format, format_tag);
    Le16(format, channels);
    Le32(format, rate);
    Le32(format, rate * 2 * channels);
    Le16(format, 2 * channels);
    Le16(format, 16);
    std::string data;
    for (int i = 0; i < 22050; ++i) {
        const auto sample =
            static_cast<std::int16_t>(std::lround(16 * std::sin(2 * M_PI * 997 * i / 44100.0)));
        Le16(data, static_cast<std::uint16_t>(sample));
        Le16(data, static_cast<std::uint16_t>(sample));
    }
    std::string file = "RIFF";
    Le32(file, static_cast<std::uint32_t>(4 + 8 + format.size() + 8 + data.size()));
    file += "WAVEfmt ";
    Le32(file, format_size);
    file += format + "data";
    Le32(file, static_cast<std::uint32_t>(data.size()));
    return file + data;
}

// An XM whose song length and counts of channels, patterns and instruments
// are all 65535: libopenmpt refuses it, and bytes of the header read as
// free-format Layer I frames.
std::string Xm_With_Huge_Counts() {
    std::string module = Xm_Module();
    for (const std::size_t field : {64, 68, 70, 72}) module[field] = module[field + 1] = '\xff';
    return module;
}

struct Damaged_File {
    const char* name;
    engine::Kind kind; // as the program chooses by the name
    std::string bytes;
};

void PrintTo(const Damaged_File& file, std::ostream* out) { *out << file.name; }

class Damaged_Files : public testing::TestWithParam<Damaged_File> {};

// What no other player plays is not played either, though libmpg123 alone
// would take it for MPEG audio: nothing is heard, and the engine says
// nothing of it (the program does).
TEST_P(Damaged_Files, Fail_And_Play_Nothing) {
    const Damaged_File& file = GetParam();
    Temp_Folder folder;
    const std::string path = folder / "damaged";
    Write_Bytes(path, file.bytes);
    SF_INFO info{};
    SNDFILE* sound_file = sf_open(path.c_str(), SFM_READ, &info);
    if (sound_file) sf_close(sound_file);
    ASSERT_EQ(sound_file, nullptr) << "libsndfile reads it";
    ASSERT_EQ(Openmpt_Type(path), "") << "libopenmpt reads it";
    ASSERT_TRUE(Mpg123_Alone_Finds_A_Frame(path)) << "the fixture shows nothing";

    Engine_Without_Device engine;
    std::uint32_t handle = 0;
    // A file the module loader refuses is tried as a stream.
    const std::string said = Error_Output_Of([&] { handle = Load(file.kind, path); });
    EXPECT_EQ(BASS_ChannelIsActive(handle), BASS_ACTIVE_FAILED);
    EXPECT_EQ(Rms(engine.Render(44100)), 0);
    EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(
    Bad_Input, Damaged_Files,
    testing::Values(Damaged_File{"xm_with_huge_counts", module, Xm_With_Huge_Counts()},
                    Damaged_File{"wav_of_no_channels", stream, Quiet_Wav(1, 0, 44100, 16)},
                    Damaged_File{"wav_at_no_rate", stream, Quiet_Wav(1, 2, 0, 16)},
                    Damaged_File{"wav_of_an_unknown_format", stream, Quiet_Wav(0x1234, 2, 44100, 16)},
                    Damaged_File{"wav_with_a_huge_format_chunk", stream, Quiet_Wav(1, 2, 44100, 0x7FFFFF00)}),
    [](const auto& info) { return std::string(info.param.name); });

// Root reads any file, so the call is made in a child that gives root up.
TEST(Bad_Input, Unreadable_File_Fails) {
    Temp_Folder folder;
    const std::string path = folder / "locked.wav";
    Tone_Wav(folder);
    std::filesystem::rename(folder / "tone.wav", path);
    chmod(std::filesystem::path(path).parent_path().c_str(), 0755);
    chmod(path.c_str(), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (getuid() == 0 && setuid(65534) != 0) _exit(2);
        engine::Start_Null_Output(44100);
        _exit(BASS_ChannelIsActive(Load_Stream(path)) == BASS_ACTIVE_FAILED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct Awkward_Name {
    const char* name;
    const char* file;
    engine::Kind kind;
};

void PrintTo(const Awkward_Name& name, std::ostream* out) { *out << name.name; }

class Awkward_Names : public testing::TestWithParam<Awkward_Name> {};

// A name is bytes: whatever names a file plays.
TEST_P(Awkward_Names, Play) {
    Temp_Folder folder;
    const std::string path = folder / GetParam().file;
    if (GetParam().kind == stream)
        Write_Tone(path, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    else
        Write_Bytes(path, It_Module());
    Engine_Without_Device engine;
    const std::uint32_t handle = Load(GetParam().kind, path);
    ASSERT_NE(handle, 0u);
    GetParam().kind == engine::Kind::stream ? BASS_StreamPlay(handle, false, 0) : BASS_MusicPlay(handle);
    EXPECT_GT(Rms(engine.Render(8192)), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Bad_Input, Awkward_Names,
                         testing::Values(Awkward_Name{"spaces", "a tone  here.wav", stream},
                                         Awkward_Name{"quotes", "it's \"the\" tone.wav", stream},
                                         Awkward_Name{"utf8", "t\xc3\xb6n \xe2\x99\xaa.wav", stream},
                                         Awkward_Name{"not_utf8", "tone \xff\xfe\x80.wav", stream},
                                         Awkward_Name{"not_utf8_module", "song \xff\xc0.it", module},
                                         Awkward_Name{"shell_characters", "$(tone) `x` ; & |.mp3", stream}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
