// The one playback at a time, stream or module, and the audio output's start
// and end. audio/ owns them and is the only folder that speaks to the engine
// (audio/bass.h, audio/engine/); it may include platform/.
#pragma once

#include <cstdint>
#include <string>

extern std::uint32_t audio_handle; // current stream or module, 0 for none
extern std::uint32_t audio_kind;   // 0 stream, 1 module

constexpr std::uint32_t stream_kind = 0;
constexpr std::uint32_t module_kind = 1;

// The output, opened at start-up and closed at shut-down.
void Init_Wave_Audio(std::uint32_t rate);
void Close_Wave_Audio();

void Play_Wave_MP3_MOD(const std::string& file);
void Play_Wave_MP3(const std::string& file);
void Play_Mod(const std::string& file);
void Free_Audio(std::uint32_t handle, std::uint32_t kind);

// Tells the desktop's media controls what plays: the file last chosen, and
// whether it plays.
void Show_What_Plays(const std::string& file);
