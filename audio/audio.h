// The one playback at a time, stream or module, and the audio output's start
// and end. audio/ owns them and is the only folder that speaks to the engine
// (audio/bass.h, audio/engine/); it may include platform/.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

extern std::string current_file;   // the file that plays or played last, empty until one opened
extern std::uint32_t audio_handle; // its stream or module, 0 once stopped
extern std::uint32_t audio_kind;   // 0 stream, 1 module

constexpr std::uint32_t stream_kind = 0;
constexpr std::uint32_t module_kind = 1;

// The output, opened at start-up and closed at shut-down.
void Init_Wave_Audio(std::uint32_t rate);
void Close_Wave_Audio();

// The engine's loads and frees. A load returns at once and the engine opens
// the file off the program's thread; a handle is 0 only where the engine
// does not run. Load_Wave_MP3_MOD picks the kind by the name.
struct Audio {
    std::uint32_t handle = 0;
    std::uint32_t kind = stream_kind;
};
Audio Load_Wave_MP3_MOD(const std::string& file);
Audio Load_Wave_MP3(const std::string& file);
Audio Load_Mod(const std::string& file);
void Play_Audio(Audio audio); // from its start, or on from where it was paused
void Free_Audio(std::uint32_t handle, std::uint32_t kind);

// The playback's state beside those, written only by the procedures below.
struct Playback_State {
    Playback::State status = Playback::stopped;
    // What is known of the current file, kept once it is stopped, so that
    // the desktop still shows what played.
    struct Known {
        std::uint32_t track = 0;
        std::string title, artist, album, cover;
        std::int64_t length_us = -1;
    } known;
    // The file loaded to play next, until it has opened; held: paused at its
    // beginning once it opens, as a pause asked for meanwhile wants; played:
    // asked to play as soon as it opens, as nothing is heard meanwhile.
    struct Loading {
        std::string file;
        Audio audio;
        bool held = false;
        bool played = false;
    } loading;
    double volume = 1.0; // as the desktop set it
};
extern Playback_State playback_state;

// The playback: every change of what plays goes through these, from the
// skin's buttons, the desktop's requests and the command line, and each
// tells the desktop once what changed (Tell_Playback_Changed).
//
// Start_File loads a file to play next; what plays goes on until it has
// opened, and then makes way for it. A file that gives no sound changes
// nothing but one line on standard error. A later start or a stop takes the
// place of a load that has not opened yet.
void Start_File(const std::string& file);
void Play_From_Start(); // the current file again from its beginning
void Stop_Playback();
void Pause_Playback();
void Resume_Playback(); // on from where it was paused; a stopped file from its beginning
void Toggle_Pause();    // pause while playing, resume otherwise
// Moves where the playback is heard, playing or paused, within the file:
// past its end is its end, where it plays out; before its start its start.
void Seek_Playback(std::int64_t offset_us);
// Only for the playback it names, and only to a place within the file.
void Set_Playback_Position(std::uint32_t track, std::int64_t position_us);
// On the sound server's scale, 0 to 1: the engine's gain is its cube.
void Set_Playback_Volume(double volume);
// Once a frame: a load that opened or failed, a file that played to its end,
// a length that became known.
void Follow_Playback();
void End_Playback(); // at shut-down: nothing is left loaded
// What the desktop is told plays, asked anew each time.
Playback What_Plays();
