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
// is from 8000 to 384000 Hz. Init returns at once: the engine's own thread
// connects to the sound server and mixes at its sink's rate, which may
// differ from `rate`, once the server answers; where no server is there,
// through SDL's audio at `rate`. What plays before the server answered is
// heard once it does. A stream opens on that thread while something plays,
// and again whenever the server comes back. Start tells whether the engine
// runs. After Free every call fails until the next Init; Free returns
// within half a second.
bool BASS_Init(int device, std::uint32_t rate, std::uint32_t flags, void* window);
bool BASS_Start();
bool BASS_Free(); // releases every channel and closes the output

// Only a file on disk: from_memory false, offset and length 0; flags are not
// used. A file that cannot be opened as its kind gives 0 at once; one that
// opens but gives no sound gives 0 too, or, while the sound server has not
// answered yet, plays out at once. Playing a channel again, with flush or
// without, changes nothing. Free gives the file back at once and fades out
// what is heard over a few milliseconds; a channel that has ended stays
// silent until it is freed.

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

// Either kind of channel. Times are in seconds. Position is what has been
// heard of the file, not what was decoded or sent to the device ahead of
// it: it stays where the file ends once played out.
constexpr std::uint32_t BASS_ACTIVE_STOPPED =
    0; // played out to its last sample heard, never played, freed or no such channel
constexpr std::uint32_t BASS_ACTIVE_PLAYING = 1;
std::uint32_t BASS_ChannelIsActive(std::uint32_t handle);
double BASS_ChannelGetLength(std::uint32_t handle);   // -1 where the file does not say, or no such channel
double BASS_ChannelGetPosition(std::uint32_t handle); // -1 for no such channel
// Moves within the file and is heard at once; false where the file cannot
// be moved in (nothing changed) or the position is before its start.
bool BASS_ChannelSetPosition(std::uint32_t handle, double seconds);

// The file's own title, artist or album, UTF-8 as the file has it; valid
// until the channel is freed; nullptr where it names none, or no such channel.
constexpr std::uint32_t BASS_TAG_TITLE = 0;
constexpr std::uint32_t BASS_TAG_ARTIST = 1;
constexpr std::uint32_t BASS_TAG_ALBUM = 2;
const char* BASS_ChannelGetTags(std::uint32_t handle, std::uint32_t tag);

// A linear gain from 0 to 1 on the whole mix, for what plays now and every
// later channel until Free, heard at once; false outside 0 to 1. Get gives
// it back, -1 while the engine is not running.
bool BASS_SetVolume(float volume);
float BASS_GetVolume();
}
