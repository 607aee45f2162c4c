// The audio engine's calls: one output device, and any number of stream
// and module channels on it, each known by a handle that is never 0 and
// never reused. Every call returns; failures are return values. A handle of
// the other kind, 0, or one already freed makes a call fail and do nothing.
#pragma once

#include <cstdint>

using HSTREAM = std::uint32_t;
using HMUSIC = std::uint32_t;

// Plain names, as the program finds them in the engine's library.
extern "C" {

// Output. device -1 is the default output; the window is not needed; rate
// is from 8000 to 384000 Hz. Init connects to the sound server (waiting half
// a second at most) and mixes at its sink's rate, which may differ from
// `rate`; without a server, through SDL's audio at `rate`. A stream opens on
// the engine's own thread while something plays, and again whenever the
// server comes back. Start tells whether the engine runs. After Free every
// call fails until the next Init; Free returns within half a second.
bool BASS_Init(int device, std::uint32_t rate, std::uint32_t flags, void* window);
bool BASS_Start();
bool BASS_Free(); // releases every channel and closes the output

// Only a file on disk: from_memory false, offset and length 0; flags are not
// used. A file that cannot be decoded gives 0. Playing a channel again, with
// flush or without, changes nothing. Free fades out over a few
// milliseconds, then lets the file go; a channel that has ended stays silent
// until it is freed.

// Streams (WAV and the rest of libsndfile's formats, MPEG audio), read from
// disk as they play, resampled to the output rate.
HSTREAM BASS_StreamCreateFile(bool from_memory, const void* file, std::uint64_t offset, std::uint64_t length,
                              std::uint32_t flags);
bool BASS_StreamPlay(HSTREAM handle, bool flush, std::uint32_t flags);
bool BASS_StreamFree(HSTREAM handle);

// Tracker modules, probed first and loaded whole up to 256 MB; every song
// of the file plays once, in order. Only a failed stream load says so on
// standard error: the program tries a refused module as a stream.
HMUSIC BASS_MusicLoad(bool from_memory, const void* file, std::uint64_t offset, std::uint32_t length,
                      std::uint32_t flags);
bool BASS_MusicPlay(HMUSIC handle);
bool BASS_MusicFree(HMUSIC handle);

// Channels of either kind. A channel is active from its play until its last
// sample has been heard, or until it is freed.
constexpr std::uint32_t BASS_ACTIVE_STOPPED = 0;
constexpr std::uint32_t BASS_ACTIVE_PLAYING = 1;
std::uint32_t BASS_ChannelIsActive(std::uint32_t handle);
// Seconds: the file's length (negative where unknown), and the place in it
// that is being heard now. SetPosition moves what is heard at once; it fails
// for a file that cannot be moved in.
double BASS_ChannelGetLength(std::uint32_t handle);
double BASS_ChannelGetPosition(std::uint32_t handle);
bool BASS_ChannelSetPosition(std::uint32_t handle, double seconds);
// What the file says of itself, as its bytes have it; nullptr where it says
// nothing. Valid until the channel is freed.
constexpr std::uint32_t BASS_TAG_TITLE = 0;
constexpr std::uint32_t BASS_TAG_ARTIST = 1;
constexpr std::uint32_t BASS_TAG_ALBUM = 2;
const char* BASS_ChannelGetTags(std::uint32_t handle, std::uint32_t tag);

// A linear gain on the whole mix, 0 to 1, for every channel, later ones too.
bool BASS_SetVolume(float volume);
float BASS_GetVolume();
}
