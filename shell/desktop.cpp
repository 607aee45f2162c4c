#include <utility>

#include "audio/audio.h"
#include "shell/shell.h"
#include "skin/skin.h"

std::string handed_file;

namespace {

// The last file asked to be opened while the chooser was open: each takes
// the place of the one before.
Desktop_Request held;

} // namespace

// The media control asks the playback from its first answer on, which may
// come as soon as it is joined.
void Join_The_Desktop() {
    Serve_Playback_With(What_Plays);
    if (!handed_file.empty()) Start_File(handed_file);
    Join_Desktop();
}

// A file chosen in the chooser is the later choice, and takes its place.
void Open_Held_File(bool chosen) {
    const Desktop_Request request = std::exchange(held, {});
    if (request.kind == Desktop_Request::open && !chosen) Start_File(request.file);
}

void Answer_Desktop() {
    // A close from the desktop (Alt+F4, a taskbar) ends the program as the close box does.
    if (Close_Requested()) quit_flag = 1;
    for (Desktop_Request request; (request = Next_Desktop_Request()).kind != Desktop_Request::none;) {
        if (request.kind == Desktop_Request::open && File_Chooser_Open()) {
            held = request;
            continue;
        }
        switch (request.kind) {
        case Desktop_Request::play:
            Resume_Playback();
            break;
        case Desktop_Request::pause:
            Pause_Playback();
            break;
        case Desktop_Request::stop:
            Stop_Playback();
            break;
        case Desktop_Request::play_pause:
            Toggle_Pause();
            break;
        case Desktop_Request::open:
            Start_File(request.file);
            break;
        case Desktop_Request::seek:
            Seek_Playback(request.position_us);
            break;
        case Desktop_Request::set_position:
            Set_Playback_Position(request.track, request.position_us);
            break;
        case Desktop_Request::set_volume:
            Set_Playback_Volume(request.volume);
            break;
        case Desktop_Request::quit:
            quit_flag = 1;
            break;
        case Desktop_Request::none:
            break;
        }
    }
    Follow_Playback();
}
