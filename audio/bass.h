// The audio engine's calls: one output device, and any number of stream
// and module channels on it, each known by a handle that is never 0 and
// never reused. Every call returns; failures are return values.
#pragma once

#include <cstdint>

using HSTREAM = std::uint32_t;
using HMUSIC = std::uint32_t;

// Output. device -1 is the default output; the window is kept, not needed.
bool BASS_Init(int device, std::uint32_t rate, std::uint32_t flags, void* window);
bool BASS_Start();
bool BASS_Free(); // releases every channel and closes the output

// Streams (WAV and its relatives, MPEG audio), read from disk as they play.
HSTREAM BASS_StreamCreateFile(bool from_memory, const void* file, std::uint64_t offset, std::uint64_t length,
                              std::uint32_t flags);
bool BASS_StreamPlay(HSTREAM handle, bool flush, std::uint32_t flags);
bool BASS_StreamFree(HSTREAM handle);

// Tracker modules, loaded whole and played once to their end.
HMUSIC BASS_MusicLoad(bool from_memory, const void* file, std::uint64_t offset, std::uint32_t length,
                      std::uint32_t flags);
bool BASS_MusicPlay(HMUSIC handle);
bool BASS_MusicFree(HMUSIC handle);
