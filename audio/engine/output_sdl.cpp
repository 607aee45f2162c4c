// SDL's audio for machines without a pulse server (ALSA alone, JACK). The
// library is loaded only when this output is chosen, so a desktop with a
// sound server never maps it.
#include <SDL2/SDL.h>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "audio/engine/output.h"
#include "platform/library.h"

namespace {

using Clock = engine::Device::Clock;

// The handful of SDL's calls this output makes. SDL itself is never ended:
// the picture may be read through it on the program's thread.
struct Sdl {
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_GetCurrentAudioDriver) GetCurrentAudioDriver;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
};

// SDL's audio is one for the process, whichever engine's output uses it: a
// device left behind by an engine that stopped may still be ending it while
// the next engine's output starts it. Its calls are made one at a time, each
// output ending what it started, on its own thread.
std::mutex& Sdl_Audio_Lock() {
    static std::mutex lock;
    return lock;
}

bool Load(Sdl& sdl) {
    void* library = Load_Library(sdl_library);
    return library && Find_Call(library, "SDL_InitSubSystem", sdl.InitSubSystem) &&
           Find_Call(library, "SDL_QuitSubSystem", sdl.QuitSubSystem) &&
           Find_Call(library, "SDL_SetHint", sdl.SetHint) &&
           Find_Call(library, "SDL_GetCurrentAudioDriver", sdl.GetCurrentAudioDriver) &&
           Find_Call(library, "SDL_OpenAudioDevice", sdl.OpenAudioDevice) &&
           Find_Call(library, "SDL_PauseAudioDevice", sdl.PauseAudioDevice) &&
           Find_Call(library, "SDL_GetAudioDeviceStatus", sdl.GetAudioDeviceStatus) &&
           Find_Call(library, "SDL_CloseAudioDevice", sdl.CloseAudioDevice);
}

// Driven from the output's thread, which also starts and ends SDL's audio.
class Sdl_Device final : public engine::Device {
  public:
    Sdl_Device(const Sdl& sdl, std::shared_ptr<engine::Engine> engine)
        : sdl_(sdl), engine_(std::move(engine)) {}
    ~Sdl_Device() override { Close(); }
    Sdl_Device(const Sdl_Device&) = delete;
    Sdl_Device& operator=(const Sdl_Device&) = delete;

    void Play(std::uint32_t rate) override;
    void Flush() override {} // SDL queues one block only
    void Close() override;
    bool Playing() override {
        std::lock_guard lock(Sdl_Audio_Lock());
        return device_ != 0 && sdl_.GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
    }
    bool Ask_Timing() override { return Playing(); } // it tells with every block it takes
    Clock::duration Queued() override { return {}; }

  private:
    bool Init_Audio();
    void Close_Audio();
    static void Callback(void* self, Uint8* stream, int bytes);

    Sdl sdl_;
    std::shared_ptr<engine::Engine> engine_;
    SDL_AudioDeviceID device_ = 0;
    bool audio_initialized_ = false;
    bool tried_every_driver_ = false;
    std::string driver_that_worked_;
    std::atomic<std::uint64_t> given_{0}; // the output frames rendered
    std::atomic<bool> wanted_{false};     // sound was wanted at the last block
};

// SDL plays the block it asked for once the one before has played. Once
// nothing more is to be heard the output's thread is told, so that it closes
// the device when it has lingered.
void Sdl_Device::Callback(void* self, Uint8* stream, int bytes) {
    auto& device = *static_cast<Sdl_Device*>(self);
    const std::size_t frames = static_cast<std::size_t>(bytes) / (2 * sizeof(float));
    const std::uint64_t given = device.engine_->mixer.Render(reinterpret_cast<float*>(stream), frames);
    engine::Tell_Heard(*device.engine_, given - frames, given, Clock::now(), true);
    device.given_ = given;
    const bool wanted = device.engine_->mixer.Sound_Wanted();
    if (device.wanted_.exchange(wanted) && !wanted) engine::Tell_Device_Changed(*device.engine_);
}

// The driver that worked before is tried first. Otherwise the first try lets
// SDL pick from all its drivers, and later ones go through the sound
// servers' drivers only: a server that comes back is found there, while ALSA
// on a machine without a card would print a screenful of errors on every
// try. A driver the user chose is always the one tried.
bool Sdl_Device::Init_Audio() {
    const auto try_driver = [this](const char* driver) {
        sdl_.SetHint(SDL_HINT_AUDIODRIVER, driver);
        const bool started = sdl_.InitSubSystem(SDL_INIT_AUDIO) == 0;
        sdl_.SetHint(SDL_HINT_AUDIODRIVER, nullptr);
        return started;
    };
    if (!driver_that_worked_.empty() && try_driver(driver_that_worked_.c_str())) return true;
    if (!tried_every_driver_ || std::getenv("SDL_AUDIODRIVER")) {
        tried_every_driver_ = true;
        return sdl_.InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    for (const char* driver : {"pipewire", "pulseaudio", "jack"})
        if (try_driver(driver)) return true;
    return false;
}

// SDL's audio is brought up afresh on every try: after a sound server went
// away it may settle on another driver, or on none.
void Sdl_Device::Play(std::uint32_t rate) {
    std::lock_guard lock(Sdl_Audio_Lock());
    Close_Audio();
    // The program has its own ways to end; SDL must not take SIGINT and SIGTERM.
    sdl_.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_.SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Korvelt");
    if (!Init_Audio()) return;
    audio_initialized_ = true;
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(rate);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = engine::sdl_block_frames;
    wanted.callback = Callback;
    wanted.userdata = this;
    // No changes allowed: SDL converts to whatever the device takes.
    device_ = sdl_.OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device_ == 0) return;
    if (const char* driver = sdl_.GetCurrentAudioDriver()) driver_that_worked_ = driver;
    sdl_.PauseAudioDevice(device_, 0);
}

void Sdl_Device::Close() {
    std::lock_guard lock(Sdl_Audio_Lock());
    Close_Audio();
}

void Sdl_Device::Close_Audio() {
    if (device_ != 0) {
        sdl_.CloseAudioDevice(device_);
        engine::Tell_Dropped(*engine_, given_, false); // what it held is gone with it
    }
    device_ = 0;
    if (audio_initialized_) sdl_.QuitSubSystem(SDL_INIT_AUDIO);
    audio_initialized_ = false;
}

} // namespace

std::unique_ptr<engine::Device> engine::Open_Sdl_Device(std::shared_ptr<Engine> engine) {
    Sdl sdl{};
    if (!Load(sdl)) return nullptr;
    return std::make_unique<Sdl_Device>(sdl, std::move(engine));
}
