// Where the mixed sound goes. The output owns the device, its thread and its
// timing; it asks the mixer for frames and is the only part of the engine
// that knows about time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/engine/engine.h"

namespace engine {

// A device the output plays through, driven from the output's thread only;
// no call waits on a sound server. It renders from the engine it was opened
// for, on its own thread, and tells it what has been heard.
class Device {
  public:
    using Clock = std::chrono::steady_clock;
    virtual ~Device() = default;
    virtual void Play(std::uint32_t rate) = 0; // opens a stream, without waiting for it to play
    // Drops what is queued, so the next sound is heard at once; what it
    // dropped unheard the mixer renders again, as the change would have it.
    virtual void Flush() = 0;
    virtual void Close() = 0;   // closes the stream
    virtual bool Playing() = 0; // a stream is open or opening
    // Asks how far the stream has been heard; the answer comes through
    // Tell_Heard, from a device that has not stopped. False with no stream to ask.
    virtual bool Ask_Timing() = 0;
    virtual Clock::duration Queued() = 0; // the most it holds that is still to be heard
};

// By a device: of the `given` frames it rendered, `heard` are heard at `at`
// (still to come, for sound on its way), and more of them at the mixer's
// rate from then on while it is `running`.
void Tell_Heard(Engine& engine, std::uint64_t heard, std::uint64_t given, Device::Clock::time_point at,
                bool running);
// By a device that dropped what it held unheard: all `given` frames count
// as heard now, and while `running` what comes next is heard as it comes.
void Tell_Dropped(Engine& engine, std::uint64_t given, bool running);
// By the server's device: only its first answer counts.
void Tell_Answer(Engine& engine, Output_State::Answer answer, std::uint32_t sink_rate);
// By a device whose stream went, or that has played all there was: the
// output's thread looks at it again.
void Tell_Device_Changed(Engine& engine);

// The sound server through libpulse, connecting at once; its answer (a
// refusal, or its sink's rate) comes to the engine's Output_State whenever
// the server gives it. Nullptr if libpulse cannot start.
std::unique_ptr<Device> Open_Server_Device(std::shared_ptr<Engine> engine);
// SDL's audio, from a library loaded now; nullptr without the library.
std::unique_ptr<Device> Open_Sdl_Device(std::shared_ptr<Engine> engine);

// The engine with its output on a thread of its own, which asks the sound
// server and sets the mixer's rate once it answers: its sink's rate, or
// `rate` through SDL's audio when no server is there. Returns at once;
// nullptr if the rate is not supported. Tests give a server of their own.
using Open_Device = std::unique_ptr<Device> (*)(std::shared_ptr<Engine> engine);
std::shared_ptr<Engine> Start_Engine(std::uint32_t rate, Open_Device open_server = Open_Server_Device);
// What is to be heard changed (a play, a free, a seek, the volume): it is
// heard at once, not after what the device had queued. Returns at once.
void Sound_Changed(Engine& engine);
// The output frame heard last: what the device has played of what it was
// given. A clock grown old is asked afresh, on the output's thread.
std::uint64_t Heard_Frames(Engine& engine);
// Stops the output within half a second whatever its device does (past that
// the device is left behind, with this engine), then the mixer.
void Stop_Engine(Engine& engine);

// The null output: the mixer with no device and no worker, rendered on
// demand in the output's blocks with a pass of the decode-ahead after each,
// every frame heard once rendered. For the tests, the bench and the fuzz targets.
constexpr std::size_t null_block_frames = 4096;
std::shared_ptr<Engine> Start_Null_Engine(std::uint32_t rate);
std::vector<float> Render_Null(Engine& engine, std::size_t frames);

// The same through the engine that the BASS_* calls reach: started as
// BASS_Init starts one, ended by BASS_Free.
bool Start_Null_Output(std::uint32_t rate);
std::vector<float> Render_Null(std::size_t frames);
std::size_t Channels_Held();
std::uint32_t Output_Rate(); // 0 until the output knows it

constexpr std::size_t server_block_ms = 250; // the mixer's blocks for the server: its rings hold three ahead
constexpr std::size_t sdl_block_frames = 4096;

} // namespace engine
