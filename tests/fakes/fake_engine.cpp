#include "audio/bass.h"
#include "tests/fakes/fake.h"

namespace fake {

void Record(std::string name, std::vector<long> numbers = {}, std::string text = {});

std::set<std::string> stream_only_files;

namespace {
std::uint32_t next_handle;
}

void Reset_Engine() {
    next_handle = 100;
    stream_only_files.clear();
}

std::uint32_t Load(const char* name) { return unplayable_files.contains(name) ? 0 : next_handle++; }

} // namespace fake

using fake::Record;

bool BASS_Init(int device, std::uint32_t rate, std::uint32_t flags, void* window) {
    Record("BASS_Init",
           {device, static_cast<long>(rate), static_cast<long>(flags), reinterpret_cast<long>(window)});
    return true;
}
bool BASS_Start() {
    Record("BASS_Start");
    return true;
}
bool BASS_Free() {
    Record("BASS_Free");
    return true;
}
HSTREAM BASS_StreamCreateFile(bool from_memory, const void* file, std::uint64_t offset, std::uint64_t length,
                              std::uint32_t flags) {
    const auto* name = static_cast<const char*>(file);
    const HSTREAM handle = fake::Load(name);
    Record(
        "BASS_StreamCreateFile",
        {from_memory, static_cast<long>(offset), static_cast<long>(length), static_cast<long>(flags), handle},
        name);
    return handle;
}
bool BASS_StreamPlay(HSTREAM handle, bool flush, std::uint32_t flags) {
    Record("BASS_StreamPlay", {static_cast<long>(handle), flush, static_cast<long>(flags)});
    return handle != 0;
}
bool BASS_StreamFree(HSTREAM handle) {
    Record("BASS_StreamFree", {static_cast<long>(handle)});
    return handle != 0;
}
HMUSIC BASS_MusicLoad(bool from_memory, const void* file, std::uint64_t offset, std::uint32_t length,
                      std::uint32_t flags) {
    const auto* name = static_cast<const char*>(file);
    const HMUSIC handle = fake::stream_only_files.contains(name) ? 0 : fake::Load(name);
    Record(
        "BASS_MusicLoad",
        {from_memory, static_cast<long>(offset), static_cast<long>(length), static_cast<long>(flags), handle},
        name);
    return handle;
}
bool BASS_MusicPlay(HMUSIC handle) {
    Record("BASS_MusicPlay", {static_cast<long>(handle)});
    return handle != 0;
}
bool BASS_MusicFree(HMUSIC handle) {
    Record("BASS_MusicFree", {static_cast<long>(handle)});
    return handle != 0;
}
