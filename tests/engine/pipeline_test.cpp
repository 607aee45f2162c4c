// A file is opened once and read by one pipeline, which tells what the file
// is and moves within it.
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <numbers>
#include <sndfile.h>
#include <span>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

#include "audio/bass.h"
#include "audio/engine/decoder.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/modules.h"
#include "tests/support/signal.h"

namespace {

// The opens of one file, by anyone, from the counter's making on: the kernel
// reports each one. It folds an event into the one before when the two are
// alike and unread, so reads and closes are watched too: they come between
// two opens of the file.
class Open_Counter {
  public:
    explicit Open_Counter(const std::string& path) : watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (watch_ < 0 || inotify_add_watch(watch_, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE) < 0)
            throw std::runtime_error("cannot watch " + path);
    }
    ~Open_Counter() { close(watch_); }
    Open_Counter(const Open_Counter&) = delete;
    Open_Counter& operator=(const Open_Counter&) = delete;

    int Opens() {
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = read(watch_, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->mask & IN_OPEN) ++opens_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return opens_;
    }

  private:
    int watch_;
    int opens_ = 0;
};

// 500 Hz for a second, then 1000 Hz for a second.
void Write_Two_Tones(const std::string& path, int rate, int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("libsndfile cannot write " + path);
    std::vector<float> samples(4 * static_cast<std::size_t>(rate));
    for (std::size_t i = 0; i < samples.size() / 2; ++i) {
        const double frequency = static_cast<int>(i) < rate ? 500 : 1000;
        samples[2 * i] = samples[2 * i + 1] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    sf_writef_float(file, samples.data(), 2 * rate);
    sf_close(file);
}

std::string Encode(const Temp_Folder& folder, const std::string& encoder, const std::string& name) {
    if (!Run_Shell(encoder + " '" + folder / "in.wav" + "' '" + folder / name + "'"))
        throw std::runtime_error(encoder + " failed");
    return folder / name;
}

// Plays the file as the program does, by its name's kind; the engine plays
// a file the module loader refuses as a stream. Returns the handle.
std::uint32_t Play_As_The_Program_Does(engine::Kind kind, const std::string& path) {
    if (kind == engine::Kind::module) {
        const HMUSIC music = Load_Music(path);
        BASS_MusicPlay(music);
        return music;
    }
    const HSTREAM stream = Load_Stream(path);
    BASS_StreamPlay(stream, false, 0);
    return stream;
}

struct Opened_Case {
    const char* name;
    engine::Kind kind;                              // as the program chooses by the name
    std::string (*make)(const Temp_Folder& folder); // the path
};

void PrintTo(const Opened_Case& sound, std::ostream* out) { *out << sound.name; }

class Each_File : public testing::TestWithParam<Opened_Case> {};

TEST_P(Each_File, Is_Opened_Once_And_Heard) {
    Temp_Folder folder;
    const std::string path = GetParam().make(folder);
    Engine_Without_Device engine;
    Open_Counter counter(path);
    ASSERT_NE(Play_As_The_Program_Does(GetParam().kind, path), 0u);
    EXPECT_GT(Rms(engine.Render(8192)), 0.05);
    EXPECT_EQ(counter.Opens(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, Each_File,
    testing::Values(Opened_Case{"wav", engine::Kind::stream,
                                [](const Temp_Folder& f) {
                                    Write_Tone(f / "tone.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                                    return f / "tone.wav";
                                }},
                    Opened_Case{"mp3", engine::Kind::stream,
                                [](const Temp_Folder& f) {
                                    Write_Tone(f / "in.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                                    return Encode(f, "lame --quiet --tt Title --ta Artist", "tone.mp3");
                                }},
                    Opened_Case{"module", engine::Kind::module,
                                [](const Temp_Folder& f) {
                                    Write_Bytes(f / "song.xm", Xm_Module());
                                    return f / "song.xm";
                                }},
                    Opened_Case{"ogg_through_the_module_loader", engine::Kind::module,
                                [](const Temp_Folder& f) {
                                    Write_Tone(f / "tone.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
                                    return f / "tone.ogg";
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The file stays open while its channel lasts, and only then; a file that no
// source reads is not kept.
TEST(Pipeline, A_Load_Holds_Its_File_Until_The_Channel_Is_Freed) {
    Temp_Folder folder;
    Write_Tone(folder / "tone.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    Write_Bytes(folder / "junk.mod", std::string(5000, 'j'));
    const int descriptors = Open_Descriptors();
    Engine_Without_Device engine;
    const HMUSIC wave = Load_Music(folder / "tone.wav");
    EXPECT_EQ(BASS_ChannelIsActive(wave), BASS_ACTIVE_STOPPED) << "played as a stream";
    EXPECT_EQ(Open_Descriptors(), descriptors + 1);
    const HMUSIC junk = Load_Music(folder / "junk.mod");
    EXPECT_EQ(BASS_ChannelIsActive(junk), BASS_ACTIVE_FAILED);
    EXPECT_EQ(Open_Descriptors(), descriptors + 1) << "the junk is not kept";
    EXPECT_TRUE(BASS_MusicFree(wave));
    engine.Render(1024);
    EXPECT_EQ(Open_Descriptors(), descriptors) << "freed";
    Load_Music(folder / "tone.wav");
    BASS_Free();
    EXPECT_EQ(Open_Descriptors(), descriptors) << "the engine ended";
}

struct Info_Case {
    const char* name;
    engine::Kind kind;
    std::string (*make)(const Temp_Folder& folder); // the path
    engine::File_Info expected;                     // length_us within 2 % of it
};

void PrintTo(const Info_Case& sound, std::ostream* out) { *out << sound.name; }

class File_Infos : public testing::TestWithParam<Info_Case> {};

TEST_P(File_Infos, Come_With_The_Decoder) {
    Temp_Folder folder;
    const std::string path = GetParam().make(folder);
    const engine::Opened_File opened = engine::Open_File(path.c_str(), GetParam().kind);
    ASSERT_NE(opened.decoder, nullptr);
    const engine::File_Info& expected = GetParam().expected;
    EXPECT_EQ(opened.info.title, expected.title);
    EXPECT_EQ(opened.info.artist, expected.artist);
    EXPECT_EQ(opened.info.album, expected.album);
    EXPECT_NEAR(static_cast<double>(opened.info.length_us), static_cast<double>(expected.length_us),
                0.02 * static_cast<double>(expected.length_us));
}

engine::File_Info Info(const char* title, const char* artist, const char* album, std::int64_t length_us) {
    engine::File_Info info;
    info.title = title;
    info.artist = artist;
    info.album = album;
    info.length_us = length_us;
    return info;
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, File_Infos,
    testing::Values(Info_Case{"wav_strings", engine::Kind::stream,
                              [](const Temp_Folder& f) {
                                  SF_INFO info{};
                                  info.samplerate = 44100;
                                  info.channels = 1;
                                  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
                                  SNDFILE* file = sf_open((f / "tone.wav").c_str(), SFM_WRITE, &info);
                                  sf_set_string(file, SF_STR_TITLE, "A Title");
                                  sf_set_string(file, SF_STR_ARTIST, "An Artist");
                                  sf_set_string(file, SF_STR_ALBUM, "An Album");
                                  const std::vector<float> silence(22050);
                                  sf_writef_float(file, silence.data(), 22050);
                                  sf_close(file);
                                  return f / "tone.wav";
                              },
                              Info("A Title", "An Artist", "An Album", 500000)},
                    Info_Case{"wav_without_strings", engine::Kind::stream,
                              [](const Temp_Folder& f) {
                                  Write_Tone(f / "tone.wav", {.seconds = 0.25},
                                             SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                                  return f / "tone.wav";
                              },
                              Info("", "", "", 250000)},
                    Info_Case{"mp3_id3v2", engine::Kind::stream,
                              [](const Temp_Folder& f) {
                                  Write_Tone(f / "in.wav", {.seconds = 1}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                                  return Encode(f,
                                                "lame --quiet --id3v2-only --tt Title --ta Artist --tl Album",
                                                "tone.mp3");
                              },
                              Info("Title", "Artist", "Album", 1000000)},
                    // The old tag at the end, in Latin-1, padded with spaces.
                    Info_Case{"mp3_id3v1", engine::Kind::stream,
                              [](const Temp_Folder& f) {
                                  Write_Tone(f / "in.wav", {.seconds = 1}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                                  const std::string path = Encode(f, "lame --quiet", "tone.mp3");
                                  std::string tag = "TAG";
                                  const auto field = [&tag](const std::string& text, std::size_t width,
                                                            char pad) {
                                      tag += text;
                                      tag.append(width - text.size(), pad);
                                  };
                                  field("Caf\xe9", 30, ' ');
                                  field("Artist", 30, '\0');
                                  field("Album", 30, '\0');
                                  field("2026", 4, '\0');
                                  field("", 30, '\0');
                                  tag += '\xff'; // no genre
                                  Write_Bytes(path, Read_Bytes(path) + tag);
                                  return path;
                              },
                              Info("Caf\xc3\xa9", "Artist", "Album", 1000000)},
                    Info_Case{"module", engine::Kind::module,
                              [](const Temp_Folder& f) {
                                  Write_Bytes(f / "song.it", It_Module());
                                  return f / "song.it";
                              },
                              Info("korvelt it", "", "", 2560000)}),
    [](const auto& info) { return std::string(info.param.name); });

struct Seek_Case {
    const char* name;
    engine::Kind kind;
    std::string (*make)(const Temp_Folder& folder); // the path
    double change_s;                                // where the pitch changes
    double settle_s; // from the move to where the sound must be plain playback's
    float tolerance; // of each sample after that
};

void PrintTo(const Seek_Case& sound, std::ostream* out) { *out << sound.name; }

class Seeks : public testing::TestWithParam<Seek_Case> {};

// Played at 44100 Hz, a move to where the pitch changes gives what plain
// playback gives there.
TEST_P(Seeks, Land_Where_Plain_Playback_Would_Be) {
    const Seek_Case& sound = GetParam();
    Temp_Folder folder;
    const std::string path = sound.make(folder);
    constexpr std::uint32_t rate = 44100;
    const auto at = static_cast<std::size_t>(std::lround(sound.change_s * rate));
    constexpr std::size_t heard = 4410;

    engine::Opened_File plain = engine::Open_File(path.c_str(), sound.kind);
    ASSERT_NE(plain.decoder, nullptr);
    ASSERT_TRUE(plain.decoder->Set_Output_Rate(rate));
    std::vector<float> reference(2 * (at + heard));
    ASSERT_EQ(plain.decoder->Read(reference.data(), at + heard), at + heard);

    engine::Opened_File moved = engine::Open_File(path.c_str(), sound.kind);
    ASSERT_TRUE(moved.decoder->Set_Output_Rate(rate));
    std::vector<float> some(2 * 1024);
    moved.decoder->Read(some.data(), 1024);
    ASSERT_TRUE(moved.decoder->Seek(at));
    std::vector<float> played(2 * heard);
    ASSERT_EQ(moved.decoder->Read(played.data(), heard), heard);

    const auto settle = static_cast<std::size_t>(sound.settle_s * rate);
    const std::vector<float> expected(reference.begin() + static_cast<long>(2 * (at + settle)),
                                      reference.end());
    EXPECT_EQ(
        Difference({played.begin() + static_cast<long>(2 * settle), played.end()}, expected, sound.tolerance),
        "");
    // Not the sound of the start: the pitch is the one after the change.
    const double start_pitch = Tone_Frequency(Side(std::span(reference).first(2 * heard), 0), rate);
    const double moved_pitch = Tone_Frequency(Side(played, 0), rate);
    EXPECT_NEAR(moved_pitch, Tone_Frequency(Side(std::span(reference).last(2 * heard), 0), rate),
                0.02 * moved_pitch);
    EXPECT_GT(std::fabs(moved_pitch - start_pitch), 0.1 * start_pitch);
}

TEST_P(Seeks, Past_The_End_Ends_The_Sound) {
    Temp_Folder folder;
    const std::string path = GetParam().make(folder);
    engine::Opened_File opened = engine::Open_File(path.c_str(), GetParam().kind);
    ASSERT_NE(opened.decoder, nullptr);
    ASSERT_TRUE(opened.decoder->Set_Output_Rate(44100));
    std::vector<float> block(2 * 4096);
    ASSERT_EQ(opened.decoder->Read(block.data(), 4096), 4096u);
    EXPECT_TRUE(opened.decoder->Seek(std::uint64_t{1} << 40));
    EXPECT_EQ(opened.decoder->Read(block.data(), 4096), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, Seeks,
    testing::Values(Seek_Case{"wav_at_the_output_rate", engine::Kind::stream,
                              [](const Temp_Folder& f) {
                                  Write_Two_Tones(f / "tones.wav", 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                                  return f / "tones.wav";
                              },
                              1.0, 0, 0},
                    Seek_Case{"wav_at_48000", engine::Kind::stream,
                              [](const Temp_Folder& f) {
                                  Write_Two_Tones(f / "tones.wav", 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                                  return f / "tones.wav";
                              },
                              1.0, 0.005, 0.002},
                    Seek_Case{"mp3", engine::Kind::stream,
                              [](const Temp_Folder& f) {
                                  Write_Two_Tones(f / "in.wav", 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                                  return Encode(f, "lame --quiet -b 128", "tones.mp3");
                              },
                              1.0, 0, 0.001},
                    // Its notes change every 0.64 s; plain playback ramps the last
                    // one down over the first few ms of the next.
                    Seek_Case{"module", engine::Kind::module,
                              [](const Temp_Folder& f) {
                                  Write_Bytes(f / "song.it", It_Module());
                                  return f / "song.it";
                              },
                              1.28, 0.01, 1e-4f}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct Cover_Case {
    const char* name;
    std::vector<const char*> beside; // files beside the sound; a name ending in / is a folder
    const char* cover;               // nullptr for none
};

void PrintTo(const Cover_Case& cover, std::ostream* out) { *out << cover.name; }

class Covers : public testing::TestWithParam<Cover_Case> {};

// The picture a folder's cover is found by, as players find it; nothing is written.
TEST_P(Covers, Are_Found_Beside_The_File) {
    Temp_Folder folder;
    Write_Tone(folder / "tone.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (const std::string name : GetParam().beside) {
        if (name.ends_with('/'))
            std::filesystem::create_directory(folder / name);
        else
            Write_Bytes(folder / name, "picture");
    }
    const auto before = std::distance(std::filesystem::directory_iterator(folder / ""), {});
    Engine_Without_Device engine;
    const HSTREAM stream = Load_Stream(folder / "tone.wav");
    const char* cover = BASS_ChannelGetTags(stream, BASS_TAG_COVER);
    if (GetParam().cover) {
        ASSERT_NE(cover, nullptr);
        EXPECT_EQ(std::string(cover), folder / GetParam().cover);
    } else {
        EXPECT_EQ(cover, nullptr) << cover;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / ""), {}), before);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, Covers,
    testing::Values(
        Cover_Case{"none", {"notes.txt"}, nullptr}, Cover_Case{"cover_jpg", {"cover.jpg"}, "cover.jpg"},
        Cover_Case{"any_case", {"Cover.JPEG"}, "Cover.JPEG"},
        Cover_Case{"folder_png", {"folder.png", "notes.txt"}, "folder.png"},
        Cover_Case{"front", {"FRONT.jpg"}, "FRONT.jpg"}, Cover_Case{"album", {"album.Png"}, "album.Png"},
        Cover_Case{"cover_before_folder", {"folder.jpg", "album.jpg", "cover.png"}, "cover.png"},
        Cover_Case{"jpg_before_png", {"cover.png", "cover.jpg"}, "cover.jpg"},
        Cover_Case{"other_kinds", {"cover.gif", "covers.jpg", "cover.jpg.txt", "xcover.png"}, nullptr},
        Cover_Case{"a_folder_is_no_picture", {"cover.jpg/", "front.png"}, "front.png"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
