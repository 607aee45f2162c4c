#include <cstdio>

#include "audio/audio.h"
#include "shell/shell.h"
#include "skin/skin.h"

std::string handed_file;

namespace {

bool joined = false;

// The engine says so of a file it cannot decode; what is no file at all
// never reaches it.
void Play_Handed_File(const std::string& file) {
    if (!Play_Chosen_File(file)) std::fprintf(stderr, "korvelt: cannot play %s\n", file.c_str());
}

// The play and stop buttons' sound, without their wait for the button.
void Play_Again() {
    if (current_file.empty()) return;
    Free_Audio(audio_handle, audio_kind);
    Play_Wave_MP3_MOD(current_file);
}

} // namespace

void Answer_Desktop() {
    if (!joined) {
        // The first frame has put the skin on screen: only now is it time for
        // the file and then for the bus, which costs start-up time.
        joined = true;
        if (!handed_file.empty()) Play_Handed_File(handed_file);
        Join_Desktop();
    }
    for (Desktop_Request request; (request = Next_Desktop_Request()).kind != Desktop_Request::none;) {
        switch (request.kind) {
        case Desktop_Request::play:
            Play_Again();
            break;
        case Desktop_Request::stop:
            Free_Audio(audio_handle, audio_kind);
            break;
        case Desktop_Request::play_pause:
            if (audio_handle != 0)
                Free_Audio(audio_handle, audio_kind);
            else
                Play_Again();
            break;
        case Desktop_Request::open:
            Play_Handed_File(request.file);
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
