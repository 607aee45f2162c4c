#include <algorithm>
#include <cctype>
#include <cmath>

#include "audio/audio.h"
#include "audio/bass.h"
#include "platform/platform.h"

std::uint32_t audio_handle = 0;
std::uint32_t audio_kind = stream_kind;

void Init_Wave_Audio(std::uint32_t rate) {
    void* window = Window_Handle();
    BASS_Init(-1, rate, 0, window);
    BASS_Start();
}

void Close_Wave_Audio() { BASS_Free(); }

// Only the last three letters count, with no dot looked for: "namexmp2"
// plays as a stream.
void Play_Wave_MP3_MOD(const std::string& file) {
    std::string ending = file.substr(file.size() - std::min<std::size_t>(3, file.size()));
    for (char& letter : ending) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (ending == "WAV" || ending == "MP2" || ending == "MP3")
        Play_Wave_MP3(file);
    else
        Play_Mod(file);
}

void Play_Wave_MP3(const std::string& file) {
    audio_handle = BASS_StreamCreateFile(false, file.c_str(), 0, 0, 0);
    BASS_StreamPlay(audio_handle, false, 0);
    audio_kind = stream_kind;
}

// A file the module loader refuses may still be a stream (Ogg, FLAC, an MP3
// by another name); it is played as one when it is.
void Play_Mod(const std::string& file) {
    audio_handle = BASS_MusicLoad(false, file.c_str(), 0, 0, 0);
    if (audio_handle == 0) {
        if (const HSTREAM stream = BASS_StreamCreateFile(false, file.c_str(), 0, 0, 0); stream != 0) {
            audio_handle = stream;
            BASS_StreamPlay(audio_handle, false, 0);
            audio_kind = stream_kind;
            return;
        }
    }
    BASS_MusicPlay(audio_handle);
    audio_kind = module_kind;
}

void Free_Audio(std::uint32_t handle, std::uint32_t kind) {
    if (handle == 0) return;
    if (kind == stream_kind)
        BASS_StreamFree(handle);
    else if (kind == module_kind)
        BASS_MusicFree(handle);
    audio_handle = 0;
}

bool Audio_Playing() {
    return audio_handle != 0 && BASS_ChannelIsActive(audio_handle) == BASS_ACTIVE_PLAYING;
}

std::int64_t Audio_Position_us() {
    const double seconds = audio_handle != 0 ? BASS_ChannelGetPosition(audio_handle) : -1;
    return seconds > 0 ? std::llround(seconds * 1e6) : 0;
}

// A file of known length can be moved in; one whose decoder cannot refuses the move itself.
bool Audio_Can_Seek() { return audio_handle != 0 && BASS_ChannelGetLength(audio_handle) > 0; }

void Seek_Audio(std::int64_t position_us) {
    if (audio_handle == 0) return;
    double seconds = std::max<double>(0, static_cast<double>(position_us) / 1e6);
    if (const double length = BASS_ChannelGetLength(audio_handle); length >= 0)
        seconds = std::min(seconds, length);
    BASS_ChannelSetPosition(audio_handle, seconds);
}

void Set_Audio_Volume(double volume) {
    if (!std::isnan(volume)) BASS_SetVolume(static_cast<float>(std::clamp(volume, 0.0, 1.0)));
}

// The engine keeps it; full before the engine runs.
double Audio_Volume() {
    const float volume = BASS_GetVolume();
    return volume < 0 ? 1.0 : volume;
}
