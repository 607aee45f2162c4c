// Where the mixed sound goes. The output owns the device, its thread and its
// timing; it asks the mixer for frames and is the only part of the engine
// that knows about time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

// Starts the output and the mixer at the rate the output plays: the sound
// server's sink rate, or `rate` where the output has none of its own. The
// sound server is asked first; SDL's audio is loaded only if it cannot be
// reached. False if the engine runs already or the rate is not supported.
bool Start_Output(std::uint32_t rate);
// What is to be heard changed (a play, a free): it is heard at once, not
// after what the device had queued. Returns at once.
void Sound_Changed();
// Stops the output within half a second whatever its device does (past that
// the device is left behind), then the mixer. False if it was not running.
bool Stop_Output();

// The null output: the mixer with no device and no worker, rendered on
// demand in the output's blocks with a pass of the decode-ahead after each.
// For the tests, the bench and the fuzz targets.
constexpr std::size_t null_block_frames = 4096;
bool Start_Null_Output(std::uint32_t rate);
std::vector<float> Render_Null(std::size_t frames);

// A device the output plays through, driven from the output's thread only;
// no call waits on a sound server.
class Device {
  public:
    using Clock = std::chrono::steady_clock;
    virtual ~Device() = default;
    virtual void Play(std::uint32_t rate) = 0; // opens a stream, without waiting for it to play
    virtual void Flush() = 0;                  // drops what is queued, so the next sound is heard at once
    virtual void Close() = 0;                  // closes the stream
    virtual bool Playing() = 0;                // a stream is open or opening
    virtual Clock::time_point Last_Taken() = 0;
    virtual Clock::duration Queued() = 0; // the most it holds that is still to be heard
};

// The sound server through libpulse, connected at once. Nullptr if the
// server refuses; otherwise `sink_rate` is its default sink's rate, or 0 if
// it gave none within `wait` (a frozen server).
std::unique_ptr<Device> Open_Server_Device(Device::Clock::duration wait, std::uint32_t& sink_rate);
// SDL's audio, from a library loaded now; nullptr without the library.
std::unique_ptr<Device> Open_Sdl_Device();

constexpr std::size_t server_block_ms = 250; // the server's requests, a quarter of a second
constexpr std::size_t sdl_block_frames = 4096;

} // namespace engine
