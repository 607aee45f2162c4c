#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "audio/bass.h"
#include "audio/engine/output.h"

namespace {

// The one way in: the engine that the calls reach, and the handles given in
// this run, which are never given again, whatever engine comes next.
struct Calls {
    std::mutex mutex; // the program's calls, one at a time
    std::shared_ptr<engine::Engine> engine;
    std::uint32_t last_handle = 0;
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

// The file is opened on a thread of its own, which holds the engine while it
// lasts: a file system that hangs holds that thread and nothing else, and a
// channel freed, or an engine ended, meanwhile drops what it opened.
std::uint32_t Load(const void* file, engine::Kind kind) {
    if (!file) return 0;
    const std::shared_ptr<engine::Engine>& engine = calls.engine;
    const std::uint32_t handle = calls.last_handle + 1;
    engine->mixer.Add_Opening(handle, kind);
    calls.last_handle = handle;
    try {
        std::thread([engine, handle, kind, path = std::string(static_cast<const char*>(file))] {
            engine::Opened_File opened;
            try {
                opened = engine::Open_File(path.c_str(), kind);
            } catch (...) {
                opened = {};
            }
            if (engine->mixer.Opened(handle, std::move(opened))) engine::Sound_Changed(*engine);
        }).detach();
    } catch (...) {
        engine->mixer.Opened(handle, {});
    }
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
        engine::Stop_Engine(engine);
        calls.engine.reset();
        return true;
    });
}

HSTREAM BASS_StreamCreateFile(bool from_memory, const void* file, std::uint64_t offset, std::uint64_t length,
                              std::uint32_t) {
    return Call(HSTREAM{0}, [&](engine::Engine&) {
        return from_memory || offset != 0 || length != 0 ? 0 : Load(file, engine::Kind::stream);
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
    return Call(HMUSIC{0}, [&](engine::Engine&) {
        return from_memory || offset != 0 || length != 0 ? 0 : Load(file, engine::Kind::module);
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
        using State = engine::Mixer::State;
        switch (engine.mixer.State_Of(handle, engine::Heard_Frames(engine))) {
        case State::playing:
            return BASS_ACTIVE_PLAYING;
        case State::stalled:
            return BASS_ACTIVE_STALLED;
        case State::paused:
            return BASS_ACTIVE_PAUSED;
        case State::failed:
            return BASS_ACTIVE_FAILED;
        case State::stopped:
            break;
        }
        return BASS_ACTIVE_STOPPED;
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
        if (std::isnan(seconds) || rate == 0) return false;
        // Before the start is the start; a time past any file's end stays
        // past it, where the channel's own length takes it to its end.
        const double frame = seconds > 0 ? std::round(seconds * rate) : 0;
        const std::uint64_t at = frame < 0x1p63 ? static_cast<std::uint64_t>(frame) : std::uint64_t{1} << 63;
        return Heard_At_Once(engine, engine.mixer.Seek(handle, at));
    });
}

const char* BASS_ChannelGetTags(std::uint32_t handle, std::uint32_t tag) {
    return Call(static_cast<const char*>(nullptr), [&](engine::Engine& engine) -> const char* {
        const engine::File_Info* info = engine.mixer.Info(handle);
        if (!info) return nullptr;
        const std::string* text = tag == BASS_TAG_TITLE    ? &info->title
                                  : tag == BASS_TAG_ARTIST ? &info->artist
                                  : tag == BASS_TAG_ALBUM  ? &info->album
                                  : tag == BASS_TAG_COVER  ? &info->cover
                                                           : nullptr;
        return text && !text->empty() ? text->c_str() : nullptr;
    });
}

bool BASS_ChannelPause(std::uint32_t handle) {
    return Call(false, [&](engine::Engine& engine) {
        return Heard_At_Once(engine, engine.mixer.Pause_Channel(handle, engine::Heard_Frames(engine)));
    });
}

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
