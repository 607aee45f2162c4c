#include <cmath>
#include <cstdio>
#include <mutex>

#include "audio/bass.h"
#include "audio/engine/output.h"

namespace {

// The one way in: the engine that the calls reach, and the handles given in
// this run, which are never given again, whatever engine comes next.
struct Calls {
    std::mutex mutex; // the program's calls, one at a time
    std::shared_ptr<engine::Engine> engine;
    std::uint32_t last_handle = 0;
    // A file the module loader refused, kept open for the stream load of the
    // same file that follows.
    engine::Refused_Module refused_module;
};

Calls calls;

// Nothing thrown inside gets past the program's call; no call is made on an
// engine that is not running.
template <typename Result, typename Body> Result Call(Result failed, Body body) noexcept {
    try {
        std::lock_guard lock(calls.mutex);
        return calls.engine ? body(*calls.engine) : failed;
    } catch (...) {
        return failed;
    }
}

std::uint32_t Load(engine::Engine& engine, const void* file, engine::Kind kind) {
    if (!file) return 0;
    const auto* path = static_cast<const char*>(file);
    engine::Opened_File opened = engine::Open_File(path, kind, calls.refused_module);
    const std::uint32_t handle = engine.mixer.Add_Channel(calls.last_handle + 1, std::move(opened), kind);
    if (handle != 0) calls.last_handle = handle;
    // A file the module loader refuses is tried as a stream next: only the
    // stream loader, the last one tried, says that it cannot be played.
    if (handle == 0 && kind == engine::Kind::stream) std::fprintf(stderr, "korvelt: cannot play %s\n", path);
    return handle;
}

// A play, a free or a move that took place is heard at once, not after what
// the output had queued.
bool Heard_At_Once(engine::Engine& engine, bool changed) {
    if (changed) engine::Sound_Changed(engine);
    return changed;
}

template <typename Start_Engine> bool Start(Start_Engine start) noexcept {
    try {
        std::lock_guard lock(calls.mutex);
        if (calls.engine) return false;
        calls.engine = start();
        return calls.engine != nullptr;
    } catch (...) {
        return false;
    }
}

} // namespace

bool BASS_Init(int device, std::uint32_t rate, std::uint32_t, void*) {
    return device == -1 && Start([rate] { return engine::Start_Engine(rate); });
}

bool BASS_Start() {
    return Call(false, [](engine::Engine&) { return true; });
}

bool BASS_Free() {
    return Call(false, [](engine::Engine& engine) {
        calls.refused_module.Let_Go();
        engine::Stop_Engine(engine);
        calls.engine.reset();
        return true;
    });
}

HSTREAM BASS_StreamCreateFile(bool from_memory, const void* file, std::uint64_t offset, std::uint64_t length,
                              std::uint32_t) {
    return Call(HSTREAM{0}, [&](engine::Engine& engine) {
        return from_memory || offset != 0 || length != 0 ? 0 : Load(engine, file, engine::Kind::stream);
    });
}

bool BASS_StreamPlay(HSTREAM handle, bool, std::uint32_t) {
    return Call(false, [&](engine::Engine& engine) {
        return Heard_At_Once(engine, engine.mixer.Play_Channel(handle, engine::Kind::stream));
    });
}

bool BASS_StreamFree(HSTREAM handle) {
    return Call(false, [&](engine::Engine& engine) {
        return Heard_At_Once(
            engine, engine.mixer.Free_Channel(handle, engine::Kind::stream, engine::Heard_Frames(engine)));
    });
}

HMUSIC BASS_MusicLoad(bool from_memory, const void* file, std::uint64_t offset, std::uint32_t length,
                      std::uint32_t) {
    return Call(HMUSIC{0}, [&](engine::Engine& engine) {
        return from_memory || offset != 0 || length != 0 ? 0 : Load(engine, file, engine::Kind::module);
    });
}

bool BASS_MusicPlay(HMUSIC handle) {
    return Call(false, [&](engine::Engine& engine) {
        return Heard_At_Once(engine, engine.mixer.Play_Channel(handle, engine::Kind::module));
    });
}

bool BASS_MusicFree(HMUSIC handle) {
    return Call(false, [&](engine::Engine& engine) {
        return Heard_At_Once(
            engine, engine.mixer.Free_Channel(handle, engine::Kind::module, engine::Heard_Frames(engine)));
    });
}

std::uint32_t BASS_ChannelIsActive(std::uint32_t handle) {
    return Call(BASS_ACTIVE_STOPPED, [&](engine::Engine& engine) {
        return engine.mixer.Active(handle, engine::Heard_Frames(engine)) ? BASS_ACTIVE_PLAYING
                                                                         : BASS_ACTIVE_STOPPED;
    });
}

double BASS_ChannelGetLength(std::uint32_t handle) {
    return Call(-1.0, [&](engine::Engine& engine) {
        const engine::File_Info* info = engine.mixer.Info(handle);
        return info && info->length_us >= 0 ? static_cast<double>(info->length_us) / 1e6 : -1.0;
    });
}

double BASS_ChannelGetPosition(std::uint32_t handle) {
    return Call(-1.0, [&](engine::Engine& engine) {
        const std::int64_t frame = engine.mixer.Position(handle, engine::Heard_Frames(engine));
        const std::uint32_t rate = engine.mixer.Rate();
        if (frame < 0) return -1.0;
        return rate == 0 ? 0.0 : static_cast<double>(frame) / rate;
    });
}

bool BASS_ChannelSetPosition(std::uint32_t handle, double seconds) {
    return Call(false, [&](engine::Engine& engine) {
        const std::uint32_t rate = engine.mixer.Rate();
        if (!(seconds >= 0) || rate == 0) return false;
        const double frame = std::round(seconds * rate);
        if (!(frame < 1e18)) return false;
        return Heard_At_Once(engine, engine.mixer.Seek(handle, static_cast<std::uint64_t>(frame)));
    });
}

const char* BASS_ChannelGetTags(std::uint32_t handle, std::uint32_t tag) {
    return Call(static_cast<const char*>(nullptr), [&](engine::Engine& engine) -> const char* {
        const engine::File_Info* info = engine.mixer.Info(handle);
        if (!info) return nullptr;
        const std::string* text = tag == BASS_TAG_TITLE    ? &info->title
                                  : tag == BASS_TAG_ARTIST ? &info->artist
                                  : tag == BASS_TAG_ALBUM  ? &info->album
                                                           : nullptr;
        return text && !text->empty() ? text->c_str() : nullptr;
    });
}

bool BASS_ChannelPause(std::uint32_t) { return false; }

bool BASS_SetVolume(float volume) {
    return Call(false, [&](engine::Engine& engine) {
        if (!(volume >= 0 && volume <= 1)) return false;
        engine.mixer.Set_Volume(volume);
        return Heard_At_Once(engine, true);
    });
}

float BASS_GetVolume() {
    return Call(-1.0f, [](engine::Engine& engine) { return engine.mixer.Volume(); });
}

bool engine::Start_Null_Output(std::uint32_t rate) {
    return Start([rate] { return Start_Null_Engine(rate); });
}

// Silence where no engine is running, made only then.
std::vector<float> engine::Render_Null(std::size_t frames) {
    std::vector<float> stereo = Call(
        std::vector<float>(), [&](engine::Engine& engine) { return engine::Render_Null(engine, frames); });
    stereo.resize(2 * frames);
    return stereo;
}

std::size_t engine::Channels_Held() {
    return Call(std::size_t{0}, [](engine::Engine& engine) { return engine.mixer.Channels_Held(); });
}

std::uint32_t engine::Output_Rate() {
    return Call(std::uint32_t{0}, [](engine::Engine& engine) { return engine.mixer.Rate(); });
}
