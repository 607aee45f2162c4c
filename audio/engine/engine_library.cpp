// The BASS_* calls and Read_Tags in the program itself: the engine is a
// library beside the program, loaded at BASS_Init, so that the engine and the libraries under it
// (the decoders, libpulse) are mapped after the skin is on screen. Until the
// library is loaded every call fails, as before BASS_Init.
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>

#include "audio/bass.h"
#include "audio/engine/tags.h"

namespace {

constexpr const char* library_name = "engine/korvelt-engine.so"; // below the program's folder

struct Engine_Calls {
    decltype(&BASS_Init) Init = nullptr;
    decltype(&BASS_Start) Start = nullptr;
    decltype(&BASS_Free) Free = nullptr;
    decltype(&BASS_StreamCreateFile) StreamCreateFile = nullptr;
    decltype(&BASS_StreamPlay) StreamPlay = nullptr;
    decltype(&BASS_StreamFree) StreamFree = nullptr;
    decltype(&BASS_MusicLoad) MusicLoad = nullptr;
    decltype(&BASS_MusicPlay) MusicPlay = nullptr;
    decltype(&BASS_MusicFree) MusicFree = nullptr;
    decltype(&::Read_Tags) Read_Tags = nullptr;
    decltype(&BASS_ChannelIsActive) ChannelIsActive = nullptr;
    decltype(&BASS_ChannelGetLength) ChannelGetLength = nullptr;
    decltype(&BASS_ChannelGetPosition) ChannelGetPosition = nullptr;
    decltype(&BASS_ChannelSetPosition) ChannelSetPosition = nullptr;
    decltype(&BASS_ChannelGetTags) ChannelGetTags = nullptr;
    decltype(&BASS_SetVolume) SetVolume = nullptr;
    decltype(&BASS_GetVolume) GetVolume = nullptr;
};

Engine_Calls engine;
bool loaded = false;

template <typename Function> bool Find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

bool Load() {
    if (loaded) return true;
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / library_name;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    Engine_Calls calls;
    loaded =
        library && Find(library, "BASS_Init", calls.Init) && Find(library, "BASS_Start", calls.Start) &&
        Find(library, "BASS_Free", calls.Free) &&
        Find(library, "BASS_StreamCreateFile", calls.StreamCreateFile) &&
        Find(library, "BASS_StreamPlay", calls.StreamPlay) &&
        Find(library, "BASS_StreamFree", calls.StreamFree) &&
        Find(library, "BASS_MusicLoad", calls.MusicLoad) &&
        Find(library, "BASS_MusicPlay", calls.MusicPlay) &&
        Find(library, "BASS_MusicFree", calls.MusicFree) && Find(library, "Read_Tags", calls.Read_Tags) &&
        Find(library, "BASS_ChannelIsActive", calls.ChannelIsActive) &&
        Find(library, "BASS_ChannelGetLength", calls.ChannelGetLength) &&
        Find(library, "BASS_ChannelGetPosition", calls.ChannelGetPosition) &&
        Find(library, "BASS_ChannelSetPosition", calls.ChannelSetPosition) &&
        Find(library, "BASS_ChannelGetTags", calls.ChannelGetTags) &&
        Find(library, "BASS_SetVolume", calls.SetVolume) && Find(library, "BASS_GetVolume", calls.GetVolume);
    if (!loaded) {
        std::fprintf(stderr, "korvelt: cannot load the sound engine: %s\n", dlerror());
        return false;
    }
    engine = calls;
    return true;
}

} // namespace

bool BASS_Init(int device, std::uint32_t rate, std::uint32_t flags, void* window) {
    return Load() && engine.Init(device, rate, flags, window);
}

bool BASS_Start() { return loaded && engine.Start(); }

bool BASS_Free() { return loaded && engine.Free(); }

HSTREAM BASS_StreamCreateFile(bool from_memory, const void* file, std::uint64_t offset, std::uint64_t length,
                              std::uint32_t flags) {
    return loaded ? engine.StreamCreateFile(from_memory, file, offset, length, flags) : 0;
}

bool BASS_StreamPlay(HSTREAM handle, bool flush, std::uint32_t flags) {
    return loaded && engine.StreamPlay(handle, flush, flags);
}

bool BASS_StreamFree(HSTREAM handle) { return loaded && engine.StreamFree(handle); }

HMUSIC BASS_MusicLoad(bool from_memory, const void* file, std::uint64_t offset, std::uint32_t length,
                      std::uint32_t flags) {
    return loaded ? engine.MusicLoad(from_memory, file, offset, length, flags) : 0;
}

bool BASS_MusicPlay(HMUSIC handle) { return loaded && engine.MusicPlay(handle); }

bool BASS_MusicFree(HMUSIC handle) { return loaded && engine.MusicFree(handle); }

std::uint32_t BASS_ChannelIsActive(std::uint32_t handle) {
    return loaded ? engine.ChannelIsActive(handle) : BASS_ACTIVE_STOPPED;
}

double BASS_ChannelGetLength(std::uint32_t handle) { return loaded ? engine.ChannelGetLength(handle) : -1; }

double BASS_ChannelGetPosition(std::uint32_t handle) {
    return loaded ? engine.ChannelGetPosition(handle) : -1;
}

bool BASS_ChannelSetPosition(std::uint32_t handle, double seconds) {
    return loaded && engine.ChannelSetPosition(handle, seconds);
}

const char* BASS_ChannelGetTags(std::uint32_t handle, std::uint32_t tag) {
    return loaded ? engine.ChannelGetTags(handle, tag) : nullptr;
}

bool BASS_SetVolume(float volume) { return loaded && engine.SetVolume(volume); }

float BASS_GetVolume() { return loaded ? engine.GetVolume() : -1; }

void Read_Tags(const char* file, File_Tags* tags) {
    if (loaded) engine.Read_Tags(file, tags);
}
