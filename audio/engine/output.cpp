#include <SDL2/SDL.h>

#include "audio/engine/engine.h"

namespace {

// Large blocks let the sound server and the audio thread wake a dozen times
// a second instead of hundreds. The click to the sound stays short all the
// same: the output is opened only when something plays, and a new stream
// starts with its first block.
constexpr Uint16 device_frames = 4096;

SDL_AudioDeviceID device = 0;
bool audio_initialized = false;

bool tried_every_driver = false;

void Callback(void*, Uint8* stream, int bytes) {
    engine::Render(reinterpret_cast<float*>(stream), static_cast<std::size_t>(bytes) / (2 * sizeof(float)));
}

// The first try lets SDL pick from all its drivers. Later tries go through
// the sound servers' drivers only: a server that comes back is found there,
// while ALSA (and sndio, over ALSA), on a machine without a card, would print
// a screenful of errors on every try. A driver the user chose is always the
// one tried.
bool Init_Audio() {
    if (!tried_every_driver || SDL_getenv("SDL_AUDIODRIVER")) {
        tried_every_driver = true;
        return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    for (const char* driver : {"pipewire", "pulseaudio", "jack"}) {
        SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
        const bool started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        SDL_SetHint(SDL_HINT_AUDIODRIVER, nullptr);
        if (started) return true;
    }
    return false;
}

} // namespace

// SDL's audio is brought up afresh on every try: after a sound server went
// away it may have settled on another driver, or on none.
bool engine::Open_Output(std::uint32_t rate) {
    Close_Output();
    // The program has its own ways to end; SDL must not take SIGINT and SIGTERM.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Korvelt");
    if (!Init_Audio()) return false;
    audio_initialized = true;
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(rate);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = device_frames;
    wanted.callback = Callback;
    // No changes allowed: SDL converts to whatever the device takes.
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) return false;
    SDL_PauseAudioDevice(device, 0);
    return true;
}

bool engine::Output_Playing() { return device != 0 && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_PLAYING; }

void engine::Close_Output() {
    if (device != 0) SDL_CloseAudioDevice(device);
    device = 0;
    if (audio_initialized) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_initialized = false;
    // What SDL keeps besides its subsystems (hints, for one) goes only with SDL_Quit.
    if (SDL_WasInit(0) == 0) SDL_Quit();
}
