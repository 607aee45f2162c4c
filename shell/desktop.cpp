#include <utility>

#include "audio/audio.h"
#include "shell/shell.h"
#include "skin/skin.h"

std::string handed_file;

namespace {

// The last file asked to be opened while the chooser was open (each takes
// the place of the one before), and the file that was current then.
Desktop_Request held;
std::string current_when_held;

// What open does with a chosen file, without the button's frames of waiting,
// so that files handed over one after another cost the loop no frames. The
// engine says so of a file it cannot decode; what is no file at all never
// reaches it.
void Play_Handed_File(const std::string& file) {
    if (!File_Exists(file)) {
        Say("cannot play " + file);
        return;
    }
    Free_Audio(audio_handle, audio_kind);
    current_file = file;
    Play_Wave_MP3_MOD(current_file);
}

// The play button's sound, without its wait for the button: the file again
// from its beginning.
void Play_Again() {
    if (current_file.empty()) return;
    Free_Audio(audio_handle, audio_kind);
    Play_Wave_MP3_MOD(current_file);
}

} // namespace

void Join_The_Desktop() {
    if (!handed_file.empty()) Play_Handed_File(handed_file);
    Join_Desktop();
}

void Open_Held_File() {
    if (held.kind == Desktop_Request::none) return;
    const Desktop_Request request = std::exchange(held, {});
    // A file chosen in the chooser is the later choice, and takes its place.
    if (current_file == current_when_held) Play_Handed_File(request.file);
}

void Answer_Desktop() {
    // A close from the desktop (Alt+F4, a taskbar) ends the program as the close box does.
    if (Close_Requested()) quit_flag = 1;
    for (Desktop_Request request; (request = Next_Desktop_Request()).kind != Desktop_Request::none;) {
        if (request.kind == Desktop_Request::open && File_Chooser_Open()) {
            if (held.kind == Desktop_Request::none) current_when_held = current_file;
            held = request;
            continue;
        }
        switch (request.kind) {
        // Play while playing goes on; a file stopped or played to its end
        // starts again.
        case Desktop_Request::play:
            if (!Audio_Playing()) Play_Again();
            break;
        case Desktop_Request::stop:
            Free_Audio(audio_handle, audio_kind);
            break;
        case Desktop_Request::play_pause:
            if (Audio_Playing())
                Free_Audio(audio_handle, audio_kind);
            else
                Play_Again();
            break;
        case Desktop_Request::open:
            Play_Handed_File(request.file);
            break;
        case Desktop_Request::seek:
            Seek_Audio(Audio_Position_us() + request.position_us);
            break;
        // Only for the playback it was meant for: a file opened since is
        // another.
        case Desktop_Request::set_position:
            if (request.track == audio_handle) Seek_Audio(request.position_us);
            break;
        case Desktop_Request::set_volume:
            Set_Audio_Volume(request.volume);
            break;
        case Desktop_Request::quit:
            quit_flag = 1;
            break;
        case Desktop_Request::none:
            break;
        }
    }
    Show_What_Plays(current_file);
}
