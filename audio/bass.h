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
// used. A load returns at once with a handle whenever the engine runs and the
// arguments are right: the file is looked at, opened and read off the
// caller's thread, so a file system that hangs holds nothing but that file.
// Until the open is done the channel is BASS_ACTIVE_STALLED; a file that
// cannot be opened, or opens but gives no sound, makes it BASS_ACTIVE_FAILED
// (the engine says nothing of it: the caller does). Playing a channel that is
// still opening plays it as soon as it opens. Playing a playing channel again,
// with flush or without, changes nothing; playing a paused one resumes it
// from where it was paused. Free gives the file back at once (an open still
// under way is dropped when it ends) and fades out what is heard over a few
// milliseconds; a channel that has ended stays silent until it is freed.

// Streams (WAV and the rest of libsndfile's formats, MPEG audio), read from
// disk as they play, resampled to the output rate.
HSTREAM BASS_StreamCreateFile(bool from_memory, const void* file, std::uint64_t offset, std::uint64_t length,
                              std::uint32_t flags);
bool BASS_StreamPlay(HSTREAM handle, bool flush, std::uint32_t flags);
bool BASS_StreamFree(HSTREAM handle);

// Tracker modules, probed first and loaded whole up to 256 MB; every song
// of the file plays once, in order. A file the module loader refuses is
// played as a stream where it is one (Ogg, FLAC, an MP3 by another name):
// the engine decides that, in the one place where a file's source is chosen.
HMUSIC BASS_MusicLoad(bool from_memory, const void* file, std::uint64_t offset, std::uint32_t length,
                      std::uint32_t flags);
bool BASS_MusicPlay(HMUSIC handle);
bool BASS_MusicFree(HMUSIC handle);

// Either kind of channel. Times are in seconds. Position is what has been
// heard of the file, not what was decoded or sent to the device ahead of
// it: it stays where the file ends once played out, and where it was paused
// while paused.
constexpr std::uint32_t BASS_ACTIVE_STOPPED =
    0; // ready and never played, played out to its last sample heard, freed or no such channel
constexpr std::uint32_t BASS_ACTIVE_PLAYING = 1;
constexpr std::uint32_t BASS_ACTIVE_STALLED = 2; // its file is still being opened
constexpr std::uint32_t BASS_ACTIVE_PAUSED = 3;
constexpr std::uint32_t BASS_ACTIVE_FAILED = 4; // its file cannot be played; it plays nothing
std::uint32_t BASS_ChannelIsActive(std::uint32_t handle);
// The length is the file's exact length once it is known (-1 until then:
// the open may have to read the whole file to know it), -1 where it cannot
// be known, or no such channel.
double BASS_ChannelGetLength(std::uint32_t handle);
double BASS_ChannelGetPosition(std::uint32_t handle); // -1 for no such channel
// Moves within the file and is heard at once, also while paused (the place
// held moves); before the start is the start, past the end is the end (the
// channel then plays out). False where the file cannot be moved in (nothing
// changed) or the seconds are not a number. Position tells at once where the
// move landed, which for a module is the row it starts on.
bool BASS_ChannelSetPosition(std::uint32_t handle, double seconds);
// Holds the channel where it is: nothing more of it is heard until it is
// played again. False where it is not playing.
bool BASS_ChannelPause(std::uint32_t handle);

// The file's own title, artist or album, UTF-8 as the file has it, and the
// picture beside the file that shows its cover (BASS_TAG_COVER: the path of
// the first of cover, folder, front or album with .jpg, .jpeg or .png, in
// any case, found by the open); valid until the channel is freed; nullptr
// where there is none, while the file is being opened, or no such channel.
constexpr std::uint32_t BASS_TAG_TITLE = 0;
constexpr std::uint32_t BASS_TAG_ARTIST = 1;
constexpr std::uint32_t BASS_TAG_ALBUM = 2;
constexpr std::uint32_t BASS_TAG_COVER = 3;
const char* BASS_ChannelGetTags(std::uint32_t handle, std::uint32_t tag);

// A linear gain from 0 to 1 on the whole mix, for what plays now and every
// later channel until Free, heard at once; false outside 0 to 1. Get gives
// it back, -1 while the engine is not running.
bool BASS_SetVolume(float volume);
float BASS_GetVolume();
}
