#include <cstdio>
#include <mutex>

#include "audio/bass.h"
#include "audio/engine/engine.h"
#include "audio/engine/output.h"

namespace {

std::mutex calls_mutex; // the program's calls, one at a time
engine::Refused_Module refused_module;

// Nothing thrown inside gets past the program's call.
template <typename Result, typename Body> Result Call(Result failed, Body body) noexcept {
    try {
        std::lock_guard lock(calls_mutex);
        return body();
    } catch (...) {
        return failed;
    }
}

std::uint32_t Load(const void* file, engine::Kind kind) {
    if (!engine::Started() || !file) return 0;
    const auto* path = static_cast<const char*>(file);
    engine::Opened_File opened = engine::Open_File(path, kind, refused_module);
    if (opened.decoder && !opened.decoder->Set_Output_Rate(engine::Output_Rate())) opened.decoder.reset();
    const std::uint32_t handle = opened.decoder ? engine::Add_Channel(std::move(opened.decoder), kind) : 0;
    // A file the module loader refuses is tried as a stream next: only the
    // stream loader, the last one tried, says that it cannot be played.
    if (handle == 0 && kind == engine::Kind::stream) std::fprintf(stderr, "korvelt: cannot play %s\n", path);
    return handle;
}

// A play or a free that took place is heard at once, not after what the
// output had queued.
bool Heard_At_Once(bool changed) {
    if (changed) engine::Sound_Changed();
    return changed;
}

} // namespace

bool BASS_Init(int device, std::uint32_t rate, std::uint32_t, void*) {
    return Call(false, [&] { return device == -1 && engine::Start_Output(rate); });
}

bool BASS_Start() {
    return Call(false, [] { return engine::Started(); });
}

bool BASS_Free() {
    return Call(false, [] {
        refused_module.Let_Go();
        return engine::Stop_Output();
    });
}

HSTREAM BASS_StreamCreateFile(bool from_memory, const void* file, std::uint64_t offset, std::uint64_t length,
                              std::uint32_t) {
    return Call(HSTREAM{0}, [&] {
        return from_memory || offset != 0 || length != 0 ? 0 : Load(file, engine::Kind::stream);
    });
}

bool BASS_StreamPlay(HSTREAM handle, bool, std::uint32_t) {
    return Call(false, [&] { return Heard_At_Once(engine::Play_Channel(handle, engine::Kind::stream)); });
}

bool BASS_StreamFree(HSTREAM handle) {
    return Call(false, [&] { return Heard_At_Once(engine::Free_Channel(handle, engine::Kind::stream)); });
}

HMUSIC BASS_MusicLoad(bool from_memory, const void* file, std::uint64_t offset, std::uint32_t length,
                      std::uint32_t) {
    return Call(HMUSIC{0}, [&] {
        return from_memory || offset != 0 || length != 0 ? 0 : Load(file, engine::Kind::module);
    });
}

bool BASS_MusicPlay(HMUSIC handle) {
    return Call(false, [&] { return Heard_At_Once(engine::Play_Channel(handle, engine::Kind::module)); });
}

bool BASS_MusicFree(HMUSIC handle) {
    return Call(false, [&] { return Heard_At_Once(engine::Free_Channel(handle, engine::Kind::module)); });
}
