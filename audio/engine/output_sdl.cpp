// SDL's audio for machines without a pulse server (ALSA alone, JACK). The
// library is loaded only when this output is chosen, so a desktop with a
// sound server never maps it.
#include <SDL2/SDL.h>
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

#include "audio/engine/engine.h"
#include "audio/engine/output.h"

namespace {

using Clock = engine::Device::Clock;

// The handful of SDL's calls this output makes.
struct Sdl {
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_WasInit) WasInit;
    decltype(&SDL_Quit) Quit;
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_GetCurrentAudioDriver) GetCurrentAudioDriver;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
};

template <typename Function> bool Find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

bool Load(Sdl& sdl) {
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    return library && Find(library, "SDL_InitSubSystem", sdl.InitSubSystem) &&
           Find(library, "SDL_QuitSubSystem", sdl.QuitSubSystem) &&
           Find(library, "SDL_WasInit", sdl.WasInit) && Find(library, "SDL_Quit", sdl.Quit) &&
           Find(library, "SDL_SetHint", sdl.SetHint) &&
           Find(library, "SDL_GetCurrentAudioDriver", sdl.GetCurrentAudioDriver) &&
           Find(library, "SDL_OpenAudioDevice", sdl.OpenAudioDevice) &&
           Find(library, "SDL_PauseAudioDevice", sdl.PauseAudioDevice) &&
           Find(library, "SDL_GetAudioDeviceStatus", sdl.GetAudioDeviceStatus) &&
           Find(library, "SDL_CloseAudioDevice", sdl.CloseAudioDevice);
}

class Sdl_Device final : public engine::Device {
  public:
    explicit Sdl_Device(const Sdl& sdl) : sdl_(sdl) {}
    ~Sdl_Device() override { Close(); }
    Sdl_Device(const Sdl_Device&) = delete;
    Sdl_Device& operator=(const Sdl_Device&) = delete;

    void Play(std::uint32_t rate) override;
    void Flush() override {} // SDL queues one block only
    void Close() override;
    bool Playing() override {
        return device_ != 0 && sdl_.GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
    }
    Clock::time_point Last_Taken() override { return Clock::time_point(Clock::duration(last_taken_.load())); }
    Clock::duration Queued() override { return {}; }

  private:
    bool Init_Audio();
    static void Callback(void* self, Uint8* stream, int bytes);

    Sdl sdl_;
    SDL_AudioDeviceID device_ = 0;
    bool audio_initialized_ = false;
    bool tried_every_driver_ = false;
    std::string driver_that_worked_;
    std::atomic<Clock::rep> last_taken_{0};
};

void Sdl_Device::Callback(void* self, Uint8* stream, int bytes) {
    auto& device = *static_cast<Sdl_Device*>(self);
    engine::Render(reinterpret_cast<float*>(stream), static_cast<std::size_t>(bytes) / (2 * sizeof(float)));
    device.last_taken_ = Clock::now().time_since_epoch().count();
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
    Close();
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
    last_taken_ = Clock::now().time_since_epoch().count();
    sdl_.PauseAudioDevice(device_, 0);
}

void Sdl_Device::Close() {
    if (device_ != 0) sdl_.CloseAudioDevice(device_);
    device_ = 0;
    if (audio_initialized_) sdl_.QuitSubSystem(SDL_INIT_AUDIO);
    audio_initialized_ = false;
    // What SDL keeps besides its subsystems (hints, for one) goes only with SDL_Quit.
    if (sdl_.WasInit(0) == 0) sdl_.Quit();
}

} // namespace

std::unique_ptr<engine::Device> engine::Open_Sdl_Device() {
    Sdl sdl{};
    if (!Load(sdl)) return nullptr;
    return std::make_unique<Sdl_Device>(sdl);
}
