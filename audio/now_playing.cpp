#include "audio/audio.h"
#include "platform/platform.h"

namespace {

std::uint32_t shown_handle = 0;
std::uint32_t last_track = 0; // the playback shown last, kept while stopped
std::string shown_file;
std::string shown_title;

} // namespace

// The title shown is worked out once a file, when it first plays or is chosen.
void Show_What_Plays(const std::string& file) {
    if (audio_handle == shown_handle && file == shown_file) return;
    if (file != shown_file) {
        shown_title = file.substr(file.find_last_of('/') + 1);
        shown_file = file;
    }
    shown_handle = audio_handle;
    if (audio_handle != 0) last_track = audio_handle;
    Playback playback{file, audio_handle != 0, last_track};
    playback.title = shown_title;
    Show_Playback(playback);
}
