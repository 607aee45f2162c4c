#include "audio/audio.h"
#include "audio/engine/tags.h"
#include "platform/platform.h"

namespace {

std::uint32_t last_track = 0; // the playback shown last, kept while stopped
std::string shown_file;
File_Tags shown_tags;

} // namespace

// Tags are read once a file, when it first plays or is chosen; whether it
// plays, where and how loud, every frame.
void Show_What_Plays(const std::string& file) {
    if (file != shown_file) {
        shown_tags = {};
        if (!file.empty()) Read_Tags(file.c_str(), &shown_tags);
        if (shown_tags.title.empty()) shown_tags.title = file.substr(file.find_last_of('/') + 1);
        shown_file = file;
    }
    if (audio_handle != 0) last_track = audio_handle;
    Playback playback{file, Audio_Playing(), last_track};
    playback.title = shown_tags.title;
    playback.length_us = shown_tags.length_us;
    playback.position_us = Audio_Position_us();
    playback.can_seek = Audio_Can_Seek();
    playback.volume = Audio_Volume();
    Show_Playback(playback);
}
