#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sndfile.h>

#include "audio/bass.h"
#include "audio/engine/engine.h"
#include "tests/engine/fixtures.h"
#include "tests/support/signal.h"

namespace {

const std::filesystem::path seeds = KORVELT_SOURCE_DIR "/tests/fuzz/corpus";

struct Sample_File {
    std::string name;
    engine::Kind kind;
    std::string bytes;
};

// One small file of every kind the player reads: WAVs of several encodings,
// MPEG layers II and III, a module of each tracker format.
std::vector<Sample_File> Sample_Files() {
    std::vector<Sample_File> files;
    for (const auto& [folder, kind] :
         {std::pair{"stream", engine::Kind::stream}, {"module", engine::Kind::module}})
        for (const auto& entry : std::filesystem::directory_iterator(seeds / folder))
            files.push_back({entry.path().filename().string(), kind, Read_Bytes(entry.path().string())});
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return files;
}

std::uint32_t Load(engine::Kind kind, const std::string& path) {
    return kind == engine::Kind::stream ? Load_Stream(path) : Load_Music(path);
}

bool Play(engine::Kind kind, std::uint32_t handle) {
    return kind == engine::Kind::stream ? BASS_StreamPlay(handle, false, 0) : BASS_MusicPlay(handle);
}

bool Free(engine::Kind kind, std::uint32_t handle) {
    return kind == engine::Kind::stream ? BASS_StreamFree(handle) : BASS_MusicFree(handle);
}

// Loads the file as the program does (the engine tries a file the module
// loader refuses as a stream) and, if it plays, plays it until it ends (at
// most `limit` seconds); then frees it. Returns the handle, 0 where it failed.
std::uint32_t Load_And_Play(Engine_Without_Device& engine, engine::Kind kind, const std::string& path,
                            double limit = 30) {
    const std::uint32_t handle = Load(kind, path);
    if (BASS_ChannelIsActive(handle) == BASS_ACTIVE_FAILED) {
        EXPECT_TRUE(Free(kind, handle));
        return 0;
    }
    EXPECT_TRUE(Play(kind, handle));
    const std::size_t block = 4410;
    int silent_blocks = 0;
    for (double played = 0; played < limit && silent_blocks < 10; played += 0.1)
        silent_blocks = Rms(engine.Render(block)) == 0 ? silent_blocks + 1 : 0;
    EXPECT_TRUE(Free(kind, handle));
    engine.Render(block);
    return handle;
}

class Malformed : public testing::Test {
  protected:
    Temp_Folder folder_;
    Engine_Without_Device engine_;

    // Every variant gives handle 0 or plays what it can and ends; afterwards
    // the engine holds nothing and has let every file go.
    void Expect_Handled(const std::string& what, engine::Kind kind, const std::string& bytes) {
        const std::string path = folder_ / "input";
        Write_Bytes(path, bytes);
        const int descriptors = Open_Descriptors();
        Load_And_Play(engine_, kind, path);
        EXPECT_EQ(engine::Channels_Held(), 0u) << what;
        EXPECT_EQ(Open_Descriptors(), descriptors) << what;
    }
};

TEST_F(Malformed, TruncatedAtAnyPoint) {
    for (const Sample_File& file : Sample_Files()) {
        for (const std::size_t cut :
             {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{12}, std::size_t{44},
              std::size_t{100}, std::size_t{600}, file.bytes.size() / 2, file.bytes.size() - 1}) {
            if (cut >= file.bytes.size()) continue;
            Expect_Handled(file.name + " cut at " + std::to_string(cut), file.kind,
                           file.bytes.substr(0, cut));
        }
    }
}

TEST_F(Malformed, HeadersWithFlippedBytes) {
    for (const Sample_File& file : Sample_Files()) {
        for (std::size_t at = 0; at < std::min<std::size_t>(file.bytes.size(), 96); at += 3) {
            std::string flipped = file.bytes;
            flipped[at] = static_cast<char>(~flipped[at]);
            Expect_Handled(file.name + " flipped at " + std::to_string(at), file.kind, flipped);
        }
    }
}

TEST_F(Malformed, MagicFollowedByNoise) {
    std::string noise(4096, '\0');
    unsigned state = 12345;
    for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    const auto with_magic = [&noise](std::size_t at, const std::string& magic) {
        std::string bytes = noise;
        bytes.replace(at, magic.size(), magic);
        return bytes;
    };
    const struct {
        const char* what;
        engine::Kind kind;
        std::string bytes;
    } cases[] = {
        {"ProTracker", engine::Kind::module, with_magic(1080, "M.K.")},
        {"FastTracker 2", engine::Kind::module, with_magic(0, "Extended Module: ")},
        {"Scream Tracker 3", engine::Kind::module, with_magic(44, "SCRM")},
        {"Impulse Tracker", engine::Kind::module, with_magic(0, "IMPM")},
        {"RIFF WAVE", engine::Kind::stream,
         with_magic(0, std::string("RIFF\xff\xff\xff\x7f"
                                   "WAVEfmt ",
                                   16))},
        {"ID3v2 then noise", engine::Kind::stream, with_magic(0, std::string("ID3\x04\0\0\0\0\0\x10", 10))},
        {"MPEG frame sync then noise", engine::Kind::stream, with_magic(0, "\xff\xfb\x90\x64")},
    };
    for (const auto& c : cases) Expect_Handled(c.what, c.kind, c.bytes);
}

// Inputs that once broke the engine, named by the loader the program would
// give them to.
TEST_F(Malformed, InputsKeptFromFuzzing) {
    const std::filesystem::path regressions = KORVELT_SOURCE_DIR "/tests/fuzz/regressions";
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(regressions)) {
        const std::string name = entry.path().filename().string();
        const bool stream = name.starts_with("stream-"), module = name.starts_with("module-");
        if (!stream && !module) continue;
        Expect_Handled(name, module ? engine::Kind::module : engine::Kind::stream,
                       Read_Bytes(entry.path().string()));
        ++kept;
    }
    EXPECT_GT(kept, 0) << "no engine input in " << regressions;
}

TEST_F(Malformed, WavClaimingFarMoreDataThanItHolds) {
    Write_Tone(folder_ / "tone.wav", {.frequency = 440, .seconds = 0.5}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::string bytes = Read_Bytes(folder_ / "tone.wav");
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    bytes.replace(data + 4, 4, "\xf0\xff\xff\x7f");
    bytes.replace(4, 4, "\xf8\xff\xff\x7f");
    Write_Bytes(folder_ / "long.wav", bytes);

    // What is there plays, and then it ends rather than waiting for the rest.
    const HSTREAM handle = Load_Stream(folder_ / "long.wav");
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(BASS_StreamPlay(handle, false, 0));
    const std::vector<float> played = engine_.Render(44100);
    EXPECT_GT(Rms(std::span(played).subspan(0, 2 * 11025)), 0.2);
    EXPECT_EQ(Rms(std::span(played).subspan(2 * 33075)), 0);
    EXPECT_TRUE(BASS_StreamFree(handle));
}

TEST_F(Malformed, OtherFilesGivenToTheWrongLoader) {
    const struct {
        const char* what;
        engine::Kind kind;
        std::string path;
    } cases[] = {
        {"a picture as a module", engine::Kind::module, KORVELT_SOURCE_DIR "/resources/Korvelt.bmp"},
        {"a picture as a stream", engine::Kind::stream, KORVELT_SOURCE_DIR "/resources/Korvelt.bmp"},
        {"source code as a module", engine::Kind::module, KORVELT_SOURCE_DIR "/shell/main.cpp"},
        {"an executable as a stream", engine::Kind::stream, "/bin/sh"},
    };
    for (const auto& c : cases) {
        const std::uint32_t handle = Load(c.kind, c.path);
        EXPECT_EQ(BASS_ChannelIsActive(handle), BASS_ACTIVE_FAILED) << c.what;
        EXPECT_TRUE(Free(c.kind, handle)) << c.what;
        EXPECT_EQ(engine::Channels_Held(), 0u) << c.what;
    }
}

// Thousands of channels made and let go: handles stay unique, nothing is
// kept, no file stays open (the sanitizer build adds: nothing leaks).
TEST(Soak, CreatePlayFreeCyclesOverEveryKind) {
    const std::vector<Sample_File> files = Sample_Files();
    Temp_Folder folder;
    for (const Sample_File& file : files) Write_Bytes(folder / file.name, file.bytes);
    Engine_Without_Device engine;
    const int descriptors = Open_Descriptors();
    std::set<std::uint32_t> handles;
    const int cycles = 3000;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const Sample_File& file = files[static_cast<std::size_t>(cycle) % files.size()];
        const std::uint32_t handle = Load(file.kind, folder / file.name);
        ASSERT_NE(handle, 0u) << file.name;
        ASSERT_TRUE(handles.insert(handle).second) << "handle " << handle << " came twice";
        ASSERT_TRUE(Play(file.kind, handle));
        engine.Render(512);
        // Every other channel is freed while it plays, the rest after more of it.
        if (cycle % 2) engine.Render(2048);
        ASSERT_TRUE(Free(file.kind, handle));
        ASSERT_FALSE(Free(file.kind, handle));
        engine.Render(512);
    }
    EXPECT_EQ(engine::Channels_Held(), 0u);
    EXPECT_EQ(Open_Descriptors(), descriptors);
}

} // namespace
