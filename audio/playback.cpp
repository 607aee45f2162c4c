#include <algorithm>
#include <cmath>

#include "audio/audio.h"
#include "audio/bass.h"

std::string current_file;
std::uint32_t audio_handle = 0;
std::uint32_t audio_kind = stream_kind;

Playback_State playback_state;

namespace {

std::string Tag(std::uint32_t handle, std::uint32_t tag) {
    const char* text = BASS_ChannelGetTags(handle, tag);
    return text ? text : "";
}

// Seconds from the engine as microseconds, within what the desktop's numbers
// hold: INT64_MAX microseconds is a little over 9.2e12 seconds.
std::int64_t Microseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    if (seconds >= 9.2e12) return INT64_MAX;
    return std::llround(seconds * 1e6);
}

std::int64_t Length_us(std::uint32_t handle) {
    const double seconds = BASS_ChannelGetLength(handle);
    return seconds >= 0 ? Microseconds(seconds) : -1;
}

std::int64_t Position_us() {
    return audio_handle != 0 ? Microseconds(BASS_ChannelGetPosition(audio_handle)) : 0;
}

// The engine says a file has ended (or can no longer be read) by no longer playing it.
bool Played_Out() {
    return playback_state.status == Playback::playing &&
           BASS_ChannelIsActive(audio_handle) != BASS_ACTIVE_PLAYING;
}

// The one rule for whether the playback can move: a file of known length,
// loaded, playing or paused.
bool Can_Seek() {
    return audio_handle != 0 && playback_state.status != Playback::stopped && !Played_Out() &&
           playback_state.known.length_us > 0;
}

void Tell(unsigned changes) {
    if (changes != 0) Tell_Playback_Changed(changes);
}

void Drop_Loading() {
    Free_Audio(playback_state.loading.audio.handle, playback_state.loading.audio.kind);
    playback_state.loading = {};
}

void Release_Current() {
    Free_Audio(audio_handle, audio_kind);
    audio_handle = 0;
}

// The loaded file has opened: what played makes way for it.
void Make_Current() {
    Release_Current();
    audio_handle = playback_state.loading.audio.handle;
    audio_kind = playback_state.loading.audio.kind;
    current_file = playback_state.loading.file;
    playback_state.known = {audio_handle,
                            Tag(audio_handle, BASS_TAG_TITLE),
                            Tag(audio_handle, BASS_TAG_ARTIST),
                            Tag(audio_handle, BASS_TAG_ALBUM),
                            Tag(audio_handle, BASS_TAG_COVER),
                            Length_us(audio_handle)};
    if (playback_state.known.title.empty())
        playback_state.known.title = current_file.substr(current_file.find_last_of('/') + 1);
    playback_state.status = playback_state.loading.held ? Playback::paused : Playback::playing;
    if (!playback_state.loading.held && !playback_state.loading.played)
        Play_Audio(playback_state.loading.audio);
    playback_state.loading = {};
}

void Move_To(std::int64_t position_us) {
    const std::int64_t within =
        std::min(std::max<std::int64_t>(position_us, 0), playback_state.known.length_us);
    BASS_ChannelSetPosition(audio_handle, static_cast<double>(within) / 1e6);
    Tell(position_jumped);
}

// Whether a pause or a resume is asked of what plays now or of what will:
// a file still loading counts as playing from its beginning.
bool Playing_Or_About_To() {
    return playback_state.loading.audio.handle != 0
               ? !playback_state.loading.held
               : playback_state.status == Playback::playing && !Played_Out();
}

} // namespace

void Start_File(const std::string& file) {
    // A file that has opened and is heard already is what plays now, not a
    // load to drop.
    Follow_Playback();
    Drop_Loading();
    const Audio audio = Load_Wave_MP3_MOD(file);
    if (audio.handle == 0) {
        Say("cannot play " + file);
        return;
    }
    playback_state.loading = {file, audio};
    // Where nothing is heard meanwhile, the engine is asked to play the file
    // as soon as it opens, not a frame later: a press on play is heard at once.
    if (audio_handle == 0 || playback_state.status != Playback::playing || Played_Out()) {
        Play_Audio(audio);
        playback_state.loading.played = true;
    }
}

// What plays stops at once, as a restart is heard from the beginning or not
// at all where the file has gone meanwhile.
void Play_From_Start() {
    if (current_file.empty()) return;
    const std::string file = current_file;
    Stop_Playback();
    Start_File(file);
}

void Stop_Playback() {
    Drop_Loading();
    Release_Current();
    if (playback_state.status == Playback::stopped) return;
    playback_state.status = Playback::stopped;
    Tell(status_changed);
}

// What plays is held at once, also while the file to come is loading.
void Pause_Playback() {
    if (playback_state.loading.audio.handle != 0 && !playback_state.loading.held) {
        playback_state.loading.held = true;
        if (playback_state.loading.played) BASS_ChannelPause(playback_state.loading.audio.handle);
    }
    if (playback_state.status != Playback::playing || Played_Out()) return;
    BASS_ChannelPause(audio_handle);
    playback_state.status = Playback::paused;
    Tell(status_changed);
}

void Resume_Playback() {
    if (playback_state.loading.audio.handle != 0) {
        if (playback_state.loading.held && playback_state.loading.played)
            Play_Audio(playback_state.loading.audio);
        playback_state.loading.held = false;
    } else if (playback_state.status == Playback::paused) {
        Play_Audio({audio_handle, audio_kind});
        playback_state.status = Playback::playing;
        Tell(status_changed);
    } else if (playback_state.status == Playback::stopped || Played_Out()) {
        Play_From_Start();
    }
}

void Toggle_Pause() {
    if (Playing_Or_About_To())
        Pause_Playback();
    else
        Resume_Playback();
}

void Seek_Playback(std::int64_t offset_us) {
    if (Can_Seek()) Move_To(Add_Saturating(Position_us(), offset_us));
}

void Set_Playback_Position(std::uint32_t track, std::int64_t position_us) {
    if (Can_Seek() && track == playback_state.known.track && position_us >= 0 &&
        position_us <= playback_state.known.length_us)
        Move_To(position_us);
}

void Set_Playback_Volume(double asked) {
    if (asked == playback_state.volume) return;
    playback_state.volume = asked;
    BASS_SetVolume(static_cast<float>(playback_state.volume * playback_state.volume * playback_state.volume));
    Tell(volume_changed);
}

void Follow_Playback() {
    unsigned changes = 0;
    if (playback_state.loading.audio.handle != 0) {
        const std::uint32_t state = BASS_ChannelIsActive(playback_state.loading.audio.handle);
        if (state == BASS_ACTIVE_FAILED) {
            Say("cannot play " + playback_state.loading.file);
            Drop_Loading();
        } else if (state != BASS_ACTIVE_STALLED) {
            Make_Current();
            changes |= status_changed | track_changed;
        }
    }
    if (Played_Out()) {
        playback_state.status = Playback::stopped;
        changes |= status_changed;
    }
    if (audio_handle != 0 && playback_state.known.length_us < 0) {
        playback_state.known.length_us = Length_us(audio_handle);
        if (playback_state.known.length_us >= 0) changes |= track_changed;
    }
    Tell(changes);
}

void End_Playback() {
    Drop_Loading();
    Release_Current();
}

// What the engine says now, not as of the last frame: a file that has
// opened and is heard, or has ended, shows so in every answer.
Playback What_Plays() {
    Follow_Playback();
    Playback playback;
    playback.state = playback_state.status;
    playback.file = current_file;
    playback.track = playback_state.known.track;
    playback.title = playback_state.known.title;
    playback.artist = playback_state.known.artist;
    playback.album = playback_state.known.album;
    playback.cover = playback_state.known.cover;
    playback.length_us = playback_state.known.length_us;
    playback.position_us = Position_us();
    playback.can_seek = Can_Seek();
    playback.volume = playback_state.volume;
    return playback;
}
