#include <cmath>
#include <gtest/gtest.h>

#include "audio/audio.h"
#include "audio/bass.h"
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

// One load a file, by name only: what the module loader refuses, the engine
// itself plays as a stream where it is one.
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
        {"/music/tune.ogg", "BASS_MusicLoad"},
        {"/music/tune.mp4", "BASS_MusicLoad"},
        {"/music/wav.txt", "BASS_MusicLoad"},
        {"ab", "BASS_MusicLoad"},
        {"", "BASS_MusicLoad"},
    };
    for (const auto& c : cases) {
        fake::calls.clear();
        const ::Audio audio = Load_Wave_MP3_MOD(c.name);
        ASSERT_EQ(fake::calls.size(), 1u) << c.name << ": loaded once, and not played yet";
        EXPECT_EQ(fake::calls[0].name, c.loader) << c.name;
        EXPECT_EQ(fake::calls[0].text, c.name);
        // Not from memory, offset 0, the whole file, no flags.
        EXPECT_EQ(fake::calls[0].numbers, (std::vector<long>{0, 0, 0, 0, static_cast<long>(audio.handle)}));
        EXPECT_EQ(audio.kind, std::string(c.loader) == "BASS_MusicLoad" ? module_kind : stream_kind);
    }
}

TEST_F(Audio, PlayAndFreeUseTheCallsOfTheKind) {
    const struct {
        const char* name;
        const char* play;
        const char* free;
    } cases[] = {{"/a.mp3", "BASS_StreamPlay", "BASS_StreamFree"},
                 {"/a.xm", "BASS_MusicPlay", "BASS_MusicFree"}};
    for (const auto& c : cases) {
        const ::Audio audio = Load_Wave_MP3_MOD(c.name);
        fake::calls.clear();
        Play_Audio(audio);
        EXPECT_TRUE(fake::Heard(audio.handle));
        Free_Audio(audio.handle, audio.kind);
        EXPECT_EQ(fake::Names(), (std::vector<std::string>{c.play, c.free})) << c.name;
        EXPECT_EQ(fake::calls[1].numbers, std::vector<long>{static_cast<long>(audio.handle)});
        EXPECT_FALSE(fake::channels.contains(audio.handle));
    }
    fake::calls.clear();
    Free_Audio(0, stream_kind);
    Free_Audio(42, 7);
    EXPECT_TRUE(fake::calls.empty()) << "handle 0 or an unknown kind releases nothing";
}

// The playback's owner, as the desktop and the listener see it. Each case
// pins one of its steps: without that step, what is heard or shown differs.
class Playback_Owner : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::Reset();
        fake::files_said["/music/a.wav"] = {"Song", "Singer", "Album", "/music/cover.png", 60};
        fake::files_said["/music/b.xm"].length = 30;
        Serve_Playback_With(What_Plays);
    }
    static void Open(const std::string& file) {
        Start_File(file);
        Follow_Playback();
    }
    static std::vector<std::string> Said() {
        std::vector<std::string> said;
        for (const fake::Call& call : fake::Named("Say")) said.push_back(call.text);
        return said;
    }
    static Playback::State State() { return fake::Shown().state; }
};

TEST_F(Playback_Owner, NothingIsShownBeforeAFileOpened) {
    const Playback shown = fake::Shown();
    EXPECT_EQ(shown.file, "");
    EXPECT_EQ(shown.state, Playback::stopped);
    EXPECT_EQ(shown.track, 0u);
    EXPECT_FALSE(shown.can_seek);
    EXPECT_EQ(shown.volume, 1.0);
    for (const auto request : {Resume_Playback, Toggle_Pause, Play_From_Start, Pause_Playback, Stop_Playback})
        request();
    Seek_Playback(1'000'000);
    EXPECT_TRUE(fake::channels.empty()) << "something was loaded with no file";
    EXPECT_TRUE(fake::Told().empty());
}

// Nothing else heard, a file plays as soon as it opens, before a frame has
// followed it; a file started then is the next one, and leaves it playing
// until it has opened in turn.
TEST_F(Playback_Owner, AFileHeardBeforeAFrameFollowedItPlaysOnWhileTheNextLoads) {
    Start_File("/music/a.wav");
    ASSERT_EQ(fake::channels.size(), 1u);
    const std::uint32_t first = fake::channels.begin()->first;
    EXPECT_TRUE(fake::Heard(first)) << "not played as soon as it opened";
    fake::hanging_files.insert("/music/b.xm");
    Start_File("/music/b.xm");
    EXPECT_TRUE(fake::Heard(first)) << "dropped while the next file loads";
    EXPECT_EQ(fake::Shown().file, "/music/a.wav");
}

TEST_F(Playback_Owner, AFileThatOpenedPlaysAndShowsItsTagsCoverAndLength) {
    fake::hanging_files.insert("/music/a.wav");
    Start_File("/music/a.wav");
    EXPECT_EQ(fake::Shown().file, "") << "shown before it opened";
    fake::hanging_files.clear();
    Follow_Playback();
    const Playback shown = fake::Shown();
    EXPECT_TRUE(fake::Heard(audio_handle));
    EXPECT_EQ(shown.state, Playback::playing);
    EXPECT_EQ(shown.file, "/music/a.wav");
    EXPECT_EQ(shown.track, audio_handle);
    EXPECT_EQ(shown.title, "Song");
    EXPECT_EQ(shown.artist, "Singer");
    EXPECT_EQ(shown.album, "Album");
    EXPECT_EQ(shown.cover, "/music/cover.png");
    EXPECT_EQ(shown.length_us, 60'000'000);
    EXPECT_TRUE(shown.can_seek);
    EXPECT_EQ(fake::Told(), std::vector<unsigned>{status_changed | track_changed});

    // Another without tags: its name, and a length that comes later.
    fake::files_said["/music/b.xm"].length = -1;
    Open("/music/b.xm");
    EXPECT_EQ(fake::Shown().title, "b.xm");
    EXPECT_EQ(fake::Shown().artist, "");
    EXPECT_EQ(fake::Shown().cover, "");
    EXPECT_EQ(fake::Shown().length_us, -1);
    EXPECT_FALSE(fake::Shown().can_seek) << "a file of unknown length";
    fake::calls.clear();
    fake::files_said["/music/b.xm"].length = 30;
    Follow_Playback();
    EXPECT_EQ(fake::Shown().length_us, 30'000'000);
    EXPECT_TRUE(fake::Shown().can_seek);
    EXPECT_EQ(fake::Told(), std::vector<unsigned>{track_changed});
    Follow_Playback();
    EXPECT_EQ(fake::Told(), std::vector<unsigned>{track_changed}) << "told twice";
}

// What plays goes on until the next file has opened; a file that cannot be
// played changes nothing but its one line, and a later start takes the place
// of one still opening.
TEST_F(Playback_Owner, WhatPlaysGoesOnUntilTheNextFileOpens) {
    Open("/music/a.wav");
    const std::uint32_t first = audio_handle;
    fake::hanging_files = {"/music/b.xm"};
    Start_File("/music/b.xm");
    Follow_Playback();
    EXPECT_TRUE(fake::Heard(first));
    EXPECT_EQ(fake::Shown().file, "/music/a.wav");
    const std::uint32_t hanging = fake::channels.rbegin()->first;

    fake::unplayable_files = {"/music/c.mp3"};
    fake::calls.clear();
    Start_File("/music/c.mp3");
    EXPECT_FALSE(fake::channels.contains(hanging)) << "the load it took the place of is still held";
    Follow_Playback();
    Follow_Playback();
    EXPECT_EQ(Said(), std::vector<std::string>{"cannot play /music/c.mp3"});
    EXPECT_EQ(fake::channels.size(), 1u) << "the failed load is still held";
    EXPECT_TRUE(fake::Heard(first));
    EXPECT_EQ(fake::Shown().file, "/music/a.wav");
    EXPECT_EQ(fake::Shown().track, first);
    EXPECT_TRUE(fake::Told().empty());

    fake::hanging_files.clear();
    Open("/music/b.xm");
    EXPECT_FALSE(fake::channels.contains(first)) << "the old file is still held";
    EXPECT_EQ(current_file, "/music/b.xm");
    EXPECT_EQ(audio_kind, module_kind);
}

TEST_F(Playback_Owner, WithNoEngineAFileSaysItCannotPlay) {
    fake::engine_running = false;
    Open("/music/a.wav");
    EXPECT_EQ(Said(), std::vector<std::string>{"cannot play /music/a.wav"});
    EXPECT_EQ(fake::Shown().file, "");
}

TEST_F(Playback_Owner, PauseHoldsThePlaceAndResumeGoesOnFromIt) {
    Open("/music/a.wav");
    fake::channels[audio_handle].position = 12.5;
    fake::calls.clear();
    Pause_Playback();
    EXPECT_FALSE(fake::Heard(audio_handle));
    EXPECT_EQ(State(), Playback::paused);
    EXPECT_EQ(fake::Shown().position_us, 12'500'000);
    EXPECT_TRUE(fake::Shown().can_seek);
    Pause_Playback();
    EXPECT_EQ(fake::Told(), std::vector<unsigned>{status_changed}) << "a second pause told again";

    // Moved while paused, heard from there.
    Seek_Playback(2'000'000);
    EXPECT_FALSE(fake::Heard(audio_handle));
    EXPECT_EQ(fake::Shown().position_us, 14'500'000);
    const std::uint32_t paused = audio_handle;
    fake::calls.clear();
    Resume_Playback();
    EXPECT_EQ(audio_handle, paused) << "resumed by loading the file again";
    EXPECT_TRUE(fake::Heard(audio_handle));
    EXPECT_EQ(State(), Playback::playing);
    EXPECT_EQ(fake::Shown().position_us, 14'500'000);
    Resume_Playback();
    EXPECT_EQ(fake::Told(), std::vector<unsigned>{status_changed});
    EXPECT_TRUE(fake::Named("BASS_StreamCreateFile").empty()) << "play while playing started it again";
}

TEST_F(Playback_Owner, TogglePausesWhatPlaysAndOtherwisePlays) {
    Open("/music/a.wav");
    fake::channels[audio_handle].position = 5;
    Toggle_Pause();
    EXPECT_EQ(State(), Playback::paused);
    Toggle_Pause();
    EXPECT_EQ(State(), Playback::playing);
    EXPECT_EQ(fake::Shown().position_us, 5'000'000);
    // Played to its end, or stopped: from its beginning.
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "played out");
        if (stopped)
            Stop_Playback();
        else
            fake::channels[audio_handle].played_out = true;
        EXPECT_EQ(State(), Playback::stopped);
        Toggle_Pause();
        Follow_Playback();
        EXPECT_TRUE(fake::Heard(audio_handle));
        EXPECT_EQ(fake::Shown().position_us, 0);
    }
}

// A pause or play asked for while the next file is still opening is for that
// file: it opens held at its beginning, or playing.
TEST_F(Playback_Owner, PauseAndPlayWhileAFileOpensAreForThatFile) {
    Open("/music/a.wav");
    const std::uint32_t first = audio_handle;
    fake::hanging_files = {"/music/b.xm"};
    Start_File("/music/b.xm");
    Pause_Playback();
    EXPECT_FALSE(fake::Heard(first)) << "what plays is heard through the pause";
    fake::hanging_files.clear();
    Follow_Playback();
    EXPECT_EQ(current_file, "/music/b.xm");
    EXPECT_EQ(State(), Playback::paused);
    EXPECT_FALSE(fake::Heard(audio_handle));
    Resume_Playback();
    EXPECT_TRUE(fake::Heard(audio_handle));

    fake::hanging_files = {"/music/a.wav"};
    Start_File("/music/a.wav");
    Toggle_Pause();
    Toggle_Pause();
    fake::hanging_files.clear();
    Follow_Playback();
    EXPECT_EQ(current_file, "/music/a.wav");
    EXPECT_TRUE(fake::Heard(audio_handle)) << "paused and played again, it did not play";
}

TEST_F(Playback_Owner, StopReleasesOnceKeepsWhatPlayedAndDropsAFileStillOpening) {
    Open("/music/a.wav");
    const std::uint32_t first = audio_handle;
    fake::hanging_files = {"/music/b.xm"};
    Start_File("/music/b.xm");
    fake::calls.clear();
    Stop_Playback();
    Stop_Playback();
    EXPECT_TRUE(fake::channels.empty()) << "something is still loaded";
    EXPECT_EQ(fake::Named("BASS_StreamFree").size(), 1u);
    EXPECT_EQ(fake::Told(), std::vector<unsigned>{status_changed});
    const Playback shown = fake::Shown();
    EXPECT_EQ(shown.state, Playback::stopped);
    EXPECT_EQ(shown.file, "/music/a.wav");
    EXPECT_EQ(shown.track, first);
    EXPECT_EQ(shown.title, "Song");
    EXPECT_FALSE(shown.can_seek);
    EXPECT_EQ(shown.position_us, 0);
    fake::hanging_files.clear();
    Follow_Playback();
    EXPECT_EQ(current_file, "/music/a.wav") << "the dropped file opened";
}

// The end shows at once, as the engine says it; the frame after tells it.
TEST_F(Playback_Owner, AFileThatPlayedOutShowsStoppedAtItsEnd) {
    Open("/music/a.wav");
    fake::calls.clear();
    fake::channels[audio_handle].played_out = true;
    fake::channels[audio_handle].position = 60;
    EXPECT_EQ(State(), Playback::stopped);
    EXPECT_FALSE(fake::Shown().can_seek);
    EXPECT_EQ(fake::Shown().position_us, 60'000'000);
    Follow_Playback();
    Follow_Playback();
    EXPECT_EQ(fake::Told(), std::vector<unsigned>{status_changed});
    EXPECT_NE(audio_handle, 0u) << "kept until it is freed";
    Pause_Playback();
    EXPECT_EQ(State(), Playback::stopped) << "a file played out was paused";
    Resume_Playback();
    Follow_Playback();
    EXPECT_TRUE(fake::Heard(audio_handle));
    EXPECT_EQ(fake::Shown().position_us, 0);
}

// Times from outside saturate: past the end is the end, where the file plays
// out and stops; before the start is the start.
TEST_F(Playback_Owner, SeekStaysWithinTheFileWhateverTheOffset) {
    const std::int64_t length = 60'000'000, at = 10'000'000;
    const struct {
        std::int64_t offset;
        std::int64_t heard;
        bool plays_on;
    } cases[] = {
        {INT64_MIN, 0, true},
        {-1, at - 1, true},
        {INT64_MAX, length, false},
        {1LL << 62, length, false},
        {length - at - 1, length - 1, true},
        {length - at, length, false},
        {length - at + 1, length, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        fake::Reset();
        Serve_Playback_With(What_Plays);
        fake::files_said["/music/a.wav"].length = 60;
        Open("/music/a.wav");
        fake::channels[audio_handle].position = 10;
        fake::calls.clear();
        Seek_Playback(c.offset);
        EXPECT_EQ(fake::Shown().position_us, c.heard);
        EXPECT_EQ(fake::Heard(audio_handle), c.plays_on);
        // A move to the end is told, and the end it makes as soon as it is asked about.
        const std::vector<unsigned> told = c.plays_on
                                               ? std::vector<unsigned>{position_jumped}
                                               : std::vector<unsigned>{position_jumped, status_changed};
        EXPECT_EQ(fake::Told(), told);
    }
}

// What the engine says, in seconds, the desktop is told within its numbers.
TEST_F(Playback_Owner, TimesFromTheEngineAreToldWithinTheDesktopsNumbers) {
    const struct {
        double seconds;
        std::int64_t told_us;
    } cases[] = {{1.25, 1'250'000},    {0, 0}, {-1, 0}, {NAN, 0}, {1e13, INT64_MAX}, {1e300, INT64_MAX},
                 {INFINITY, INT64_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        fake::Reset();
        Serve_Playback_With(What_Plays);
        fake::files_said["/music/a.wav"].length = c.seconds;
        Open("/music/a.wav");
        fake::channels[audio_handle].position = c.seconds;
        EXPECT_EQ(fake::Shown().position_us, c.told_us);
        EXPECT_EQ(fake::Shown().length_us, c.seconds >= 0 ? c.told_us : -1);
    }
}

TEST_F(Playback_Owner, SetPositionOnlyForItsPlaybackAndWithinTheFile) {
    Open("/music/a.wav");
    const std::uint32_t track = audio_handle;
    const struct {
        std::uint32_t track;
        std::int64_t position;
        std::int64_t heard;
    } cases[] = {
        {track, 42'000'000, 42'000'000}, {track, 0, 0},
        {track, 60'000'000, 60'000'000}, {track + 1, 7'000'000, 60'000'000},
        {0, 7'000'000, 60'000'000},      {track, -1, 60'000'000},
        {track, 60'000'001, 60'000'000}, {track, INT64_MAX, 60'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.track) + " " + std::to_string(c.position));
        fake::channels[track].played_out = false;
        Set_Playback_Position(c.track, c.position);
        EXPECT_EQ(fake::Shown().position_us, c.heard);
    }
    // Nothing moves once stopped.
    Stop_Playback();
    fake::calls.clear();
    Set_Playback_Position(track, 1'000'000);
    Seek_Playback(1'000'000);
    EXPECT_TRUE(fake::Named("BASS_ChannelSetPosition").empty());
}

// The desktop's volume is on the sound server's scale: the engine's linear
// gain is its cube. It is read back as set and holds for the next file.
TEST_F(Playback_Owner, VolumeIsCubicReadBackAsSetAndKept) {
    Open("/music/a.wav");
    const struct {
        double volume;
        double gain;
    } cases[] = {{0.5, 0.125}, {0.3, 0.027}, {0.0, 0.0}, {1.0, 1.0}, {0.25, 0.015625}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        fake::calls.clear();
        Set_Playback_Volume(c.volume);
        Set_Playback_Volume(c.volume);
        EXPECT_FLOAT_EQ(BASS_GetVolume(), static_cast<float>(c.gain));
        EXPECT_EQ(fake::Shown().volume, c.volume);
        EXPECT_EQ(fake::Told(), std::vector<unsigned>{volume_changed});
    }
    Open("/music/b.xm");
    EXPECT_EQ(fake::Shown().volume, 0.25);
    EXPECT_FLOAT_EQ(BASS_GetVolume(), 0.015625f);
}

TEST_F(Playback_Owner, TheEndReleasesWhatPlaysAndWhatOpens) {
    Open("/music/a.wav");
    fake::hanging_files = {"/music/b.xm"};
    Start_File("/music/b.xm");
    End_Playback();
    EXPECT_TRUE(fake::channels.empty());
}

} // namespace
