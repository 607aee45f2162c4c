#include <algorithm>
#include <cctype>

#include "audio/audio.h"
#include "audio/bass.h"

void Init_Wave_Audio(std::uint32_t rate) {
    void* window = Window_Handle();
    BASS_Init(-1, rate, 0, window);
    BASS_Start();
}

void Close_Wave_Audio() { BASS_Free(); }

// Only the last three letters count, with no dot looked for: "namexmp2"
// loads as a stream. What the module loader refuses the engine plays as a
// stream where it is one.
Audio Load_Wave_MP3_MOD(const std::string& file) {
    std::string ending = file.substr(file.size() - std::min<std::size_t>(3, file.size()));
    for (char& letter : ending) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (ending == "WAV" || ending == "MP2" || ending == "MP3") return Load_Wave_MP3(file);
    return Load_Mod(file);
}

Audio Load_Wave_MP3(const std::string& file) {
    return {BASS_StreamCreateFile(false, file.c_str(), 0, 0, 0), stream_kind};
}

Audio Load_Mod(const std::string& file) {
    return {BASS_MusicLoad(false, file.c_str(), 0, 0, 0), module_kind};
}

void Play_Audio(Audio audio) {
    if (audio.kind == stream_kind)
        BASS_StreamPlay(audio.handle, false, 0);
    else
        BASS_MusicPlay(audio.handle);
}

void Free_Audio(std::uint32_t handle, std::uint32_t kind) {
    if (handle == 0) return;
    if (kind == stream_kind)
        BASS_StreamFree(handle);
    else if (kind == module_kind)
        BASS_MusicFree(handle);
}
