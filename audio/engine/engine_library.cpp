// The BASS_* calls in the program itself: the engine is a
// library beside the program, loaded at BASS_Init, so that the engine and the libraries under it
// (the decoders, libpulse) are mapped after the skin is on screen. Until the
// library is loaded every call fails, as before BASS_Init.
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>

#include "audio/bass.h"

namespace {

constexpr const char* library_name = "engine/korvelt-engine.so"; // below the program's folder

// Each pointer takes its type from the declaration in bass.h, so a signature changed there changes
// here too; the library must be built to match.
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
};

// Its pointers may be called only while `loaded` is true; until then they are null.
Engine_Calls engine;
bool loaded = false;

// The symbol is looked up by its plain name and cast to the field's type with no check that the
// two agree.
template <typename Function> bool Find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Does the work once. After a failure `loaded` stays false, so the next BASS_Init tries again.
bool Load() {
    if (loaded) return true;
    std::error_code error;
    // A program at /opt/k/player gives /opt/k/engine/korvelt-engine.so. The error argument keeps a
    // failed read of the link from throwing.
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / library_name;
    // RTLD_NOW makes an unresolved function fail here and not in a later call; RTLD_LOCAL keeps
    // the library's BASS_* names, the same as the program's own, out of the global scope.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    Engine_Calls calls;
    // Stops at the first failure, so dlerror below tells of that one, and a null library is never
    // searched.
    loaded = library && Find(library, "BASS_Init", calls.Init) && Find(library, "BASS_Start", calls.Start) &&
             Find(library, "BASS_Free", calls.Free) &&
             Find(library, "BASS_StreamCreateFile", calls.StreamCreateFile) &&
             Find(library, "BASS_StreamPlay", calls.StreamPlay) &&
             Find(library, "BASS_StreamFree", calls.StreamFree) &&
             Find(library, "BASS_MusicLoad", calls.MusicLoad) &&
             Find(library, "BASS_MusicPlay", calls.MusicPlay) &&
             Find(library, "BASS_MusicFree", calls.MusicFree);
    if (!loaded) {
        std::fprintf(stderr, "korvelt: cannot load the sound engine: %s\n", dlerror());
        return false;
    }
    // Copied only when complete, so no call meets a half-filled table.
    engine = calls;
    return true;
}

} // namespace

bool BASS_Init(int device, std::uint32_t rate, std::uint32_t flags, void* window) {
    return Load() && engine.Init(device, rate, flags, window);
}

bool BASS_Start() { return loaded && engine.Start(); }

// The library stays loaded, so a later BASS_Init goes straight to the engine's Init.
bool BASS_Free() { return loaded && engine.Free(); }

// With no library the answer is 0, the handle that stands for failure.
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
