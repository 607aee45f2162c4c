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

// What the desktop's media controls may ask of the current playback. A
// playback that has played to its end no longer plays; its handle stays
// until it is freed.
bool Audio_Playing();
std::int64_t Audio_Position_us(); // what has been heard of it, 0 for none
bool Audio_Can_Seek();
void Seek_Audio(std::int64_t position_us); // within the file: before 0 is 0, past its end is its end
// A linear gain on the player's mix, 0 to 1 (outside that, the nearer end);
// it holds for every later file too.
void Set_Audio_Volume(double volume);
double Audio_Volume();

// Tells the desktop's media controls what plays: the file last chosen, and
// whether it plays.
void Show_What_Plays(const std::string& file);
