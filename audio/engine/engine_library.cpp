// The BASS_* calls in the program itself: the engine is a library beside
// the program, loaded at BASS_Init, so that the engine and the libraries
// under it (the decoders, libpulse) are mapped after the skin is on screen.
// Until the library is loaded every call fails, as before BASS_Init.
#include <string>

#include "audio/bass.h"
#include "platform/library.h"
#include "platform/platform.h"

namespace {

// Appended to Program_Folder() as it stands, with no separator put in between.
constexpr const char* library_name = "engine/korvelt-engine.so"; // below the program's folder

// One pointer for each call passed on below. decltype takes the signatures from the declarations
// in bass.h, so a changed declaration changes the pointer with it. A new call needs three things:
// a field here, a lookup in Load and a wrapper at the end.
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
    decltype(&BASS_ChannelIsActive) ChannelIsActive = nullptr;
    decltype(&BASS_ChannelGetLength) ChannelGetLength = nullptr;
    decltype(&BASS_ChannelGetPosition) ChannelGetPosition = nullptr;
    decltype(&BASS_ChannelSetPosition) ChannelSetPosition = nullptr;
    decltype(&BASS_ChannelGetTags) ChannelGetTags = nullptr;
    decltype(&BASS_SetVolume) SetVolume = nullptr;
    decltype(&BASS_GetVolume) GetVolume = nullptr;
    decltype(&BASS_ChannelPause) ChannelPause = nullptr;
};

// Either null or a table with every pointer filled, never one in part. That is why the wrappers
// test this pointer alone and not the entry they call.
const Engine_Calls* engine = nullptr; // once loaded

// Gives the filled table, or nullptr after reporting the failure. Once loaded, later calls return
// the same table without touching the library again. After a failure `engine` stays null, so the
// next BASS_Init tries afresh. The table is static because `engine` goes on pointing to it after
// the return.
const Engine_Calls* Load() {
    static Engine_Calls calls;
    if (engine) return engine;
    void* library = Load_Library((Program_Folder() + library_name).c_str());
    // The chain stops at the first step that fails, so Library_Error() is asked with no later
    // lookup in between. One missing name refuses the whole library.
    const bool found = library && Find_Call(library, "BASS_Init", calls.Init) &&
                       Find_Call(library, "BASS_Start", calls.Start) &&
                       Find_Call(library, "BASS_Free", calls.Free) &&
                       Find_Call(library, "BASS_StreamCreateFile", calls.StreamCreateFile) &&
                       Find_Call(library, "BASS_StreamPlay", calls.StreamPlay) &&
                       Find_Call(library, "BASS_StreamFree", calls.StreamFree) &&
                       Find_Call(library, "BASS_MusicLoad", calls.MusicLoad) &&
                       Find_Call(library, "BASS_MusicPlay", calls.MusicPlay) &&
                       Find_Call(library, "BASS_MusicFree", calls.MusicFree) &&
                       Find_Call(library, "BASS_ChannelIsActive", calls.ChannelIsActive) &&
                       Find_Call(library, "BASS_ChannelGetLength", calls.ChannelGetLength) &&
                       Find_Call(library, "BASS_ChannelGetPosition", calls.ChannelGetPosition) &&
                       Find_Call(library, "BASS_ChannelSetPosition", calls.ChannelSetPosition) &&
                       Find_Call(library, "BASS_ChannelGetTags", calls.ChannelGetTags) &&
                       Find_Call(library, "BASS_SetVolume", calls.SetVolume) &&
                       Find_Call(library, "BASS_GetVolume", calls.GetVolume) &&
                       Find_Call(library, "BASS_ChannelPause", calls.ChannelPause);
    if (!found) {
        Say(std::string("cannot load the sound engine: ") + Library_Error());
        return nullptr;
    }
    // Set only after the last lookup succeeded: pointers left in `calls` by a failed try are not
    // reached by any wrapper.
    engine = &calls;
    return engine;
}

} // namespace

// The only call that loads the library. False means either that loading failed or that the
// engine's own Init refused; in the second case the library stays loaded and the other calls reach
// it from then on.
bool BASS_Init(int device, std::uint32_t rate, std::uint32_t flags, void* window) {
    return Load() && engine->Init(device, rate, flags, window);
}

bool BASS_Start() { return engine && engine->Start(); }

// Leaves `engine` set: later calls are still passed on, and another BASS_Init goes straight to the
// engine's Init.
bool BASS_Free() { return engine && engine->Free(); }

// 0 stands for no handle, here and in BASS_MusicLoad.
HSTREAM BASS_StreamCreateFile(bool from_memory, const void* file, std::uint64_t offset, std::uint64_t length,
                              std::uint32_t flags) {
    return engine ? engine->StreamCreateFile(from_memory, file, offset, length, flags) : 0;
}

bool BASS_StreamPlay(HSTREAM handle, bool flush, std::uint32_t flags) {
    return engine && engine->StreamPlay(handle, flush, flags);
}

bool BASS_StreamFree(HSTREAM handle) { return engine && engine->StreamFree(handle); }

HMUSIC BASS_MusicLoad(bool from_memory, const void* file, std::uint64_t offset, std::uint32_t length,
                      std::uint32_t flags) {
    return engine ? engine->MusicLoad(from_memory, file, offset, length, flags) : 0;
}

bool BASS_MusicPlay(HMUSIC handle) { return engine && engine->MusicPlay(handle); }

bool BASS_MusicFree(HMUSIC handle) { return engine && engine->MusicFree(handle); }

// Without the library no channel can exist, and it answers as stopped rather than with an error.
std::uint32_t BASS_ChannelIsActive(std::uint32_t handle) {
    return engine ? engine->ChannelIsActive(handle) : BASS_ACTIVE_STOPPED;
}

// -1 cannot be mistaken for a real length, as 0 could; the position below answers likewise.
double BASS_ChannelGetLength(std::uint32_t handle) { return engine ? engine->ChannelGetLength(handle) : -1; }

double BASS_ChannelGetPosition(std::uint32_t handle) {
    return engine ? engine->ChannelGetPosition(handle) : -1;
}

bool BASS_ChannelSetPosition(std::uint32_t handle, double seconds) {
    return engine && engine->ChannelSetPosition(handle, seconds);
}

// The engine's pointer is handed on uncopied; nullptr before loading, so test it before reading
// the text.
const char* BASS_ChannelGetTags(std::uint32_t handle, std::uint32_t tag) {
    return engine ? engine->ChannelGetTags(handle, tag) : nullptr;
}

// A volume given before loading is not kept for later: the call returns false and has to be made
// again after BASS_Init.
bool BASS_SetVolume(float volume) { return engine && engine->SetVolume(volume); }

// -1 lies outside the 0 to 1 of a volume, so it can be told from silence.
float BASS_GetVolume() { return engine ? engine->GetVolume() : -1; }

bool BASS_ChannelPause(std::uint32_t handle) { return engine && engine->ChannelPause(handle); }
