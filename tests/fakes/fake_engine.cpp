#include <cmath>

#include "audio/bass.h"
#include "tests/fakes/fake.h"

namespace fake {

void Record(std::string name, std::vector<long> numbers = {}, std::string text = {});

std::set<std::string> stream_only_files;
std::map<std::string, File_Said> files_said;
std::map<std::uint32_t, Channel_Heard> channels;

namespace {

std::uint32_t next_handle;
float volume;

std::uint32_t Load(const char* name) {
    if (unplayable_files.contains(name)) return 0;
    channels[next_handle] = {name};
    return next_handle++;
}

bool Play(std::uint32_t handle) {
    const auto channel = channels.find(handle);
    if (channel == channels.end()) return false;
    channel->second.played = true;
    return true;
}

bool Free(std::uint32_t handle) { return channels.erase(handle) == 1; }

const File_Said* Said(std::uint32_t handle) {
    const auto channel = channels.find(handle);
    if (channel == channels.end()) return nullptr;
    const auto said = files_said.find(channel->second.file);
    static const File_Said nothing;
    return said == files_said.end() ? &nothing : &said->second;
}

} // namespace

void Reset_Engine() {
    next_handle = 100;
    stream_only_files.clear();
    files_said.clear();
    channels.clear();
    volume = 1;
}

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
    fake::channels.clear();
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
    return fake::Play(handle);
}
bool BASS_StreamFree(HSTREAM handle) {
    Record("BASS_StreamFree", {static_cast<long>(handle)});
    return fake::Free(handle);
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
    return fake::Play(handle);
}
bool BASS_MusicFree(HMUSIC handle) {
    Record("BASS_MusicFree", {static_cast<long>(handle)});
    return fake::Free(handle);
}

// What the program asks of a playback is not recorded: it asks every frame.
std::uint32_t BASS_ChannelIsActive(std::uint32_t handle) {
    const auto channel = fake::channels.find(handle);
    const bool playing =
        channel != fake::channels.end() && channel->second.played && !channel->second.played_out;
    return playing ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
}
double BASS_ChannelGetLength(std::uint32_t handle) {
    const fake::File_Said* said = fake::Said(handle);
    return said ? said->length : -1;
}
double BASS_ChannelGetPosition(std::uint32_t handle) {
    const auto channel = fake::channels.find(handle);
    return channel == fake::channels.end() ? -1 : channel->second.position;
}
bool BASS_ChannelSetPosition(std::uint32_t handle, double seconds) {
    Record("BASS_ChannelSetPosition", {static_cast<long>(handle), std::lround(seconds * 1000)});
    const fake::File_Said* said = fake::Said(handle);
    if (!said || !said->seekable || seconds < 0) return false;
    fake::Channel_Heard& channel = fake::channels[handle];
    channel.position = seconds;
    channel.played_out = said->length >= 0 && seconds >= said->length;
    return true;
}
const char* BASS_ChannelGetTags(std::uint32_t handle, std::uint32_t tag) {
    const fake::File_Said* said = fake::Said(handle);
    if (!said) return nullptr;
    const std::string& text = tag == BASS_TAG_TITLE    ? said->title
                              : tag == BASS_TAG_ARTIST ? said->artist
                                                       : said->album;
    return tag <= BASS_TAG_ALBUM && !text.empty() ? text.c_str() : nullptr;
}
bool BASS_SetVolume(float volume) {
    if (!(volume >= 0 && volume <= 1)) return false;
    fake::volume = volume;
    return true;
}
float BASS_GetVolume() { return fake::volume; }

bool BASS_ChannelPause(std::uint32_t handle) {
    Record("BASS_ChannelPause", {static_cast<long>(handle)});
    return false;
}
