#include <cmath>
#include <gtest/gtest.h>

#include "audio/audio.h"
#include "tests/fakes/fake.h"

namespace {

class Audio : public ::testing::Test {
  protected:
    void SetUp() override { fake::Reset(); }
};

TEST_F(Audio, InitOpensTheDefaultOutputForTheSkinWindow) {
    Init_Wave_Audio(44100);
    EXPECT_EQ(fake::calls, (std::vector<fake::Call>{
                               {"Window_Handle"}, {"BASS_Init", {-1, 44100, 0, 0x1234}}, {"BASS_Start"}}));
}

TEST_F(Audio, LastThreeLettersPickStreamOrModule) {
    const struct {
        const char* name;
        const char* loader;
    } cases[] = {
        {"/music/song.mp3", "BASS_StreamCreateFile"},
        {"/music/SONG.Mp3", "BASS_StreamCreateFile"},
        {"/music/clip.wav", "BASS_StreamCreateFile"},
        {"/music/a.mp2", "BASS_StreamCreateFile"},
        {"/music/namexmp2", "BASS_StreamCreateFile"},
        {"WaV", "BASS_StreamCreateFile"},
        {"/music/tune.mod", "BASS_MusicLoad"},
        {"/music/tune.xm", "BASS_MusicLoad"},
        {"/music/tune.s3m", "BASS_MusicLoad"},
        {"/music/tune.mp4", "BASS_MusicLoad"},
        {"/music/wav.txt", "BASS_MusicLoad"},
        {"ab", "BASS_MusicLoad"},
        {"", "BASS_MusicLoad"},
    };
    for (const auto& c : cases) {
        fake::calls.clear();
        Play_Wave_MP3_MOD(c.name);
        ASSERT_FALSE(fake::calls.empty());
        EXPECT_EQ(fake::calls[0].name, c.loader) << c.name;
        EXPECT_EQ(fake::calls[0].text, c.name);
        // Not from memory, offset 0, the whole file, no flags.
        EXPECT_EQ(fake::calls[0].numbers, (std::vector<long>{0, 0, 0, 0, static_cast<long>(audio_handle)}));
    }
}

TEST_F(Audio, PlayStartsWhatTheLoadGaveAndSetsTheKind) {
    Play_Wave_MP3_MOD("/music/a.wav");
    EXPECT_EQ(fake::Names(), (std::vector<std::string>{"BASS_StreamCreateFile", "BASS_StreamPlay"}));
    EXPECT_EQ(fake::Named("BASS_StreamPlay")[0].numbers,
              (std::vector<long>{static_cast<long>(audio_handle), 0, 0}));
    EXPECT_NE(audio_handle, 0u);
    EXPECT_EQ(audio_kind, stream_kind);

    fake::calls.clear();
    Play_Wave_MP3_MOD("/music/a.it");
    EXPECT_EQ(fake::Names(), (std::vector<std::string>{"BASS_MusicLoad", "BASS_MusicPlay"}));
    EXPECT_EQ(audio_kind, module_kind);
}

TEST_F(Audio, KindIsSetEvenWhenLoadingFails) {
    fake::unplayable_files = {"/notes.txt", "/broken.mp3"};
    Play_Wave_MP3_MOD("/notes.txt");
    EXPECT_EQ(audio_handle, 0u);
    EXPECT_EQ(audio_kind, module_kind);
    EXPECT_EQ(fake::Named("BASS_MusicPlay")[0].numbers, std::vector<long>{0});

    Play_Wave_MP3_MOD("/broken.mp3");
    EXPECT_EQ(audio_handle, 0u);
    EXPECT_EQ(audio_kind, stream_kind);
    EXPECT_EQ(fake::Named("BASS_StreamPlay")[0].numbers, (std::vector<long>{0, 0, 0}));

    fake::calls.clear();
    Free_Audio(audio_handle, audio_kind);
    EXPECT_TRUE(fake::calls.empty());
}

// Chosen by name first; what the module loader refuses is tried as a stream,
// and the kind is what plays, so that stop frees it with the right call.
TEST_F(Audio, FileTheModuleLoaderRefusesPlaysAsAStream) {
    const struct {
        const char* name;
        bool stream_only;
        bool unplayable;
        std::vector<std::string> calls;
        std::uint32_t kind;
        const char* free_call;
    } cases[] = {
        {"/music/tune.ogg",
         true,
         false,
         {"BASS_MusicLoad", "BASS_StreamCreateFile", "BASS_StreamPlay"},
         stream_kind,
         "BASS_StreamFree"},
        {"/music/tune.xm", false, false, {"BASS_MusicLoad", "BASS_MusicPlay"}, module_kind, "BASS_MusicFree"},
        {"/music/notes.txt",
         false,
         true,
         {"BASS_MusicLoad", "BASS_StreamCreateFile", "BASS_MusicPlay"},
         module_kind,
         nullptr},
        {"/music/broken.mp3",
         false,
         true,
         {"BASS_StreamCreateFile", "BASS_StreamPlay"},
         stream_kind,
         nullptr},
    };
    for (const auto& c : cases) {
        fake::Reset();
        if (c.stream_only) fake::stream_only_files = {c.name};
        if (c.unplayable) fake::unplayable_files = {c.name};
        Play_Wave_MP3_MOD(c.name);
        EXPECT_EQ(fake::Names(), c.calls) << c.name;
        EXPECT_EQ(audio_kind, c.kind) << c.name;
        EXPECT_EQ(audio_handle != 0, c.free_call != nullptr) << c.name;
        if (audio_handle != 0) {
            EXPECT_EQ(fake::calls.back().numbers[0], static_cast<long>(audio_handle)) << "plays what loaded";
            fake::calls.clear();
            Free_Audio(audio_handle, audio_kind);
            EXPECT_EQ(fake::Names(), std::vector<std::string>{c.free_call}) << c.name;
        }
    }
}

TEST_F(Audio, FreeReleasesOnceWithTheCallOfItsKind) {
    const struct {
        const char* name;
        std::vector<std::string> frees;
    } cases[] = {
        {"/a.mp3", {"BASS_StreamFree"}},
        {"/a.xm", {"BASS_MusicFree"}},
    };
    for (const auto& c : cases) {
        Play_Wave_MP3_MOD(c.name);
        const std::uint32_t handle = audio_handle;
        fake::calls.clear();
        Free_Audio(audio_handle, audio_kind);
        Free_Audio(audio_handle, audio_kind);
        EXPECT_EQ(fake::Names(), c.frees) << c.name;
        EXPECT_EQ(fake::calls[0].numbers, std::vector<long>{static_cast<long>(handle)});
        EXPECT_EQ(audio_handle, 0u);
    }
}

TEST_F(Audio, FreeWithAnUnknownKindReleasesNothingButForgetsTheHandle) {
    audio_handle = 42;
    Free_Audio(42, 7);
    EXPECT_TRUE(fake::calls.empty());
    EXPECT_EQ(audio_handle, 0u);
}

// What media control is shown of a playback comes from the load that plays it.
TEST_F(Audio, WhatPlaysIsShownFromTheFilesOwnTags) {
    fake::files_said["/music/song.mp3"] = {"Song", "Singer", "Album", 184.5};
    Play_Wave_MP3_MOD("/music/song.mp3");
    Show_What_Plays("/music/song.mp3");
    EXPECT_EQ(fake::playback.title, "Song");
    EXPECT_EQ(fake::playback.artist, "Singer");
    EXPECT_EQ(fake::playback.album, "Album");
    EXPECT_EQ(fake::playback.length_us, 184500000);
    EXPECT_TRUE(fake::playback.playing);
    EXPECT_TRUE(fake::playback.can_seek);
    EXPECT_EQ(fake::Names(), (std::vector<std::string>{"BASS_StreamCreateFile", "BASS_StreamPlay"}))
        << "the file is not opened again for its tags";

    // Another file without tags: its name, no artist, no length.
    Free_Audio(audio_handle, audio_kind);
    Play_Wave_MP3_MOD("/music/tune.xm");
    Show_What_Plays("/music/tune.xm");
    EXPECT_EQ(fake::playback.title, "tune.xm");
    EXPECT_EQ(fake::playback.artist, "");
    EXPECT_EQ(fake::playback.album, "");
    EXPECT_EQ(fake::playback.length_us, -1);
    EXPECT_FALSE(fake::playback.can_seek) << "a file of unknown length";
}

TEST_F(Audio, StoppedKeepsTheTagsAndAFileThatDoesNotPlayShowsItsName) {
    fake::files_said["/music/song.mp3"] = {"Song", "Singer", "Album", 10};
    Play_Wave_MP3_MOD("/music/song.mp3");
    Show_What_Plays("/music/song.mp3");
    Free_Audio(audio_handle, audio_kind);
    Show_What_Plays("/music/song.mp3");
    EXPECT_FALSE(fake::playback.playing);
    EXPECT_EQ(fake::playback.title, "Song");
    EXPECT_EQ(fake::playback.artist, "Singer");

    fake::unplayable_files = {"/music/broken.mp3"};
    Play_Wave_MP3_MOD("/music/broken.mp3");
    Show_What_Plays("/music/broken.mp3");
    EXPECT_FALSE(fake::playback.playing);
    EXPECT_EQ(fake::playback.title, "broken.mp3");
    EXPECT_EQ(fake::playback.artist, "");
    EXPECT_EQ(fake::playback.length_us, -1);
}

// The end of the file is the end of the playback: media control shows it
// stopped, at the end, while the handle stays until it is freed.
TEST_F(Audio, APlaybackThatPlayedOutIsShownStopped) {
    fake::files_said["/music/a.wav"] = {"A", "", "", 3};
    Play_Wave_MP3_MOD("/music/a.wav");
    fake::channels[audio_handle].position = 1.25;
    Show_What_Plays("/music/a.wav");
    EXPECT_TRUE(Audio_Playing());
    EXPECT_TRUE(fake::playback.playing);
    EXPECT_EQ(fake::playback.position_us, 1250000);
    const std::uint32_t track = fake::playback.track;

    fake::channels[audio_handle].played_out = true;
    fake::channels[audio_handle].position = 3;
    Show_What_Plays("/music/a.wav");
    EXPECT_FALSE(Audio_Playing());
    EXPECT_FALSE(fake::playback.playing);
    EXPECT_FALSE(fake::playback.can_seek);
    EXPECT_EQ(fake::playback.position_us, 3000000);
    EXPECT_EQ(fake::playback.track, track);
    EXPECT_NE(audio_handle, 0u) << "kept until it is freed";
}

TEST_F(Audio, NothingPlaysBeforeAFileIsChosen) {
    Show_What_Plays("");
    EXPECT_FALSE(Audio_Playing());
    EXPECT_FALSE(fake::playback.playing);
    EXPECT_EQ(Audio_Position_us(), 0);
    EXPECT_FALSE(Audio_Can_Seek());
    Seek_Audio(1000000);
    EXPECT_TRUE(fake::Named("BASS_ChannelSetPosition").empty()) << "there is nothing to move";
}

TEST_F(Audio, SeekStaysWithinTheFile) {
    fake::files_said["/music/a.wav"] = {"A", "", "", 3};
    Play_Wave_MP3_MOD("/music/a.wav");
    const struct {
        std::int64_t asked_us;
        double heard;
    } cases[] = {{1500000, 1.5}, {-2000000, 0}, {9000000, 3}, {0, 0}};
    for (const auto& c : cases) {
        Seek_Audio(c.asked_us);
        EXPECT_DOUBLE_EQ(fake::channels[audio_handle].position, c.heard) << c.asked_us;
        EXPECT_EQ(Audio_Position_us(), std::llround(c.heard * 1e6)) << c.asked_us;
    }
}

TEST_F(Audio, VolumeIsHeldWithinZeroAndOne) {
    EXPECT_EQ(Audio_Volume(), 1.0);
    const struct {
        double asked;
        double held;
    } cases[] = {{0.5, 0.5}, {1.5, 1.0}, {-0.2, 0.0}, {0.25, 0.25}, {NAN, 0.25}};
    for (const auto& c : cases) {
        Set_Audio_Volume(c.asked);
        EXPECT_EQ(Audio_Volume(), c.held) << c.asked;
    }
    Play_Wave_MP3_MOD("/music/a.wav");
    Show_What_Plays("/music/a.wav");
    EXPECT_EQ(fake::playback.volume, 0.25) << "it holds for the next file";
}

} // namespace
