#include <algorithm>
#include <cmath>

#include "audio/bass.h"
#include "tests/fakes/fake.h"

namespace fake {

void Record(std::string name, std::vector<long> numbers = {}, std::string text = {});

std::set<std::string> unplayable_files;
std::set<std::string> hanging_files;
bool engine_running;
std::map<std::string, File_Said> files_said;
std::map<std::uint32_t, Channel_Heard> channels;

namespace {

std::uint32_t next_handle;
float volume;

std::uint32_t Load(const char* name) {
    if (!engine_running) return 0;
    channels[next_handle] = {name};
    channels[next_handle].opening = hanging_files.contains(name);
    return next_handle++;
}

Channel_Heard* Find(std::uint32_t handle) {
    const auto channel = channels.find(handle);
    return channel == channels.end() ? nullptr : &channel->second;
}

// Loaded while its file hung, it opens once the file no longer does.
bool Opening(Channel_Heard& channel) {
    channel.opening = channel.opening && hanging_files.contains(channel.file);
    return channel.opening;
}

// A channel whose file has opened and gives sound.
Channel_Heard* Opened(std::uint32_t handle) {
    Channel_Heard* channel = Find(handle);
    if (!channel || Opening(*channel) || unplayable_files.contains(channel->file)) return nullptr;
    return channel;
}

const File_Said& Said(const Channel_Heard& channel) {
    static const File_Said nothing;
    const auto said = files_said.find(channel.file);
    return said == files_said.end() ? nothing : said->second;
}

bool Play(std::uint32_t handle) {
    Channel_Heard* channel = Find(handle);
    if (!channel || unplayable_files.contains(channel->file)) return false;
    channel->played = true;
    channel->paused = false;
    const double length = Said(*channel).length;
    if (length >= 0 && channel->position >= length) channel->played_out = true;
    return true;
}

bool Free(std::uint32_t handle) { return channels.erase(handle) == 1; }

} // namespace

bool Heard(std::uint32_t handle) { return BASS_ChannelIsActive(handle) == BASS_ACTIVE_PLAYING; }

void Reset_Engine() {
    next_handle = 100;
    unplayable_files.clear();
    hanging_files.clear();
    engine_running = true;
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
    const HMUSIC handle = fake::Load(name);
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
    fake::Channel_Heard* channel = fake::Find(handle);
    if (!channel) return BASS_ACTIVE_STOPPED;
    if (fake::Opening(*channel)) return BASS_ACTIVE_STALLED;
    if (fake::unplayable_files.contains(channel->file)) return BASS_ACTIVE_FAILED;
    if (channel->paused) return BASS_ACTIVE_PAUSED;
    return channel->played && !channel->played_out ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
}
double BASS_ChannelGetLength(std::uint32_t handle) {
    const fake::Channel_Heard* channel = fake::Opened(handle);
    return channel ? fake::Said(*channel).length : -1;
}
double BASS_ChannelGetPosition(std::uint32_t handle) {
    const fake::Channel_Heard* channel = fake::Find(handle);
    return channel ? channel->position : -1;
}
bool BASS_ChannelSetPosition(std::uint32_t handle, double seconds) {
    Record("BASS_ChannelSetPosition", {static_cast<long>(handle), std::lround(seconds * 1000)});
    fake::Channel_Heard* channel = fake::Opened(handle);
    if (!channel || !fake::Said(*channel).seekable || std::isnan(seconds)) return false;
    const double length = fake::Said(*channel).length;
    channel->position = std::max(seconds, 0.0);
    if (length >= 0) channel->position = std::min(channel->position, length);
    channel->played_out = length >= 0 && channel->position >= length && channel->played && !channel->paused;
    return true;
}
bool BASS_ChannelPause(std::uint32_t handle) {
    Record("BASS_ChannelPause", {static_cast<long>(handle)});
    if (BASS_ChannelIsActive(handle) != BASS_ACTIVE_PLAYING) return false;
    fake::channels[handle].paused = true;
    return true;
}
const char* BASS_ChannelGetTags(std::uint32_t handle, std::uint32_t tag) {
    const fake::Channel_Heard* channel = fake::Opened(handle);
    if (!channel) return nullptr;
    const fake::File_Said& said = fake::Said(*channel);
    const std::string* texts[] = {&said.title, &said.artist, &said.album, &said.cover};
    return tag <= BASS_TAG_COVER && !texts[tag]->empty() ? texts[tag]->c_str() : nullptr;
}
bool BASS_SetVolume(float volume) {
    if (!(volume >= 0 && volume <= 1)) return false;
    fake::volume = volume;
    return true;
}
float BASS_GetVolume() { return fake::volume; }
