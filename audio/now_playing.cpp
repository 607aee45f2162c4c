#include <cmath>

#include "audio/audio.h"
#include "audio/bass.h"
#include "platform/platform.h"

namespace {

std::uint32_t shown_handle = 0; // the playback whose tags are shown
std::uint32_t last_track = 0;   // the playback shown last, kept while stopped
std::string shown_file;
Playback shown_tags; // its title, artist, album and length

std::string Tag(std::uint32_t handle, std::uint32_t tag) {
    const char* text = BASS_ChannelGetTags(handle, tag);
    return text ? text : "";
}

} // namespace

// The tags come from the load that plays the file: they are read when it
// starts to play, and kept while it is stopped.
void Show_What_Plays(const std::string& file) {
    if (audio_handle != 0 && (audio_handle != shown_handle || file != shown_file)) {
        shown_tags = {};
        shown_tags.title = Tag(audio_handle, BASS_TAG_TITLE);
        shown_tags.artist = Tag(audio_handle, BASS_TAG_ARTIST);
        shown_tags.album = Tag(audio_handle, BASS_TAG_ALBUM);
        const double length = BASS_ChannelGetLength(audio_handle);
        shown_tags.length_us = length >= 0 ? std::llround(length * 1e6) : -1;
        last_track = audio_handle;
    } else if (file != shown_file && audio_handle == 0) {
        shown_tags = {};
    }
    if (shown_tags.title.empty()) shown_tags.title = file.substr(file.find_last_of('/') + 1);
    shown_handle = audio_handle;
    shown_file = file;

    Playback playback = shown_tags;
    playback.file = file;
    playback.playing = Audio_Playing();
    playback.track = last_track;
    playback.position_us = Audio_Position_us();
    playback.can_seek = playback.playing && Audio_Can_Seek();
    playback.volume = Audio_Volume();
    Show_Playback(playback);
}
