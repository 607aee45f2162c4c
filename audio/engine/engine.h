// The engine's parts as they call each other, and what tests use to run it
// with no device: Start(rate, false), then the BASS_* calls, Render in place
// of the device's callback and Service in place of the worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {

// The sound of one channel, float stereo at the output rate.
struct Decoder {
    virtual ~Decoder() = default;
    // Writes up to `frames` frames; fewer only at the end, then 0.
    virtual std::size_t Read(float* stereo, std::size_t frames) = 0;
};

// A descriptor for a regular, non-empty file, -1 for anything else; FIFOs
// and devices are refused without blocking.
int Open_Regular_File(const char* path);

// Both take the descriptor over (closed on failure too) and give nullptr for
// what they cannot decode.
std::unique_ptr<Decoder> Open_Stream(int fd, std::uint32_t rate);
std::unique_ptr<Decoder> Open_Module(int fd, std::uint32_t rate);

enum class Kind { stream, module };

// Without a device there is no worker either: the caller renders and services.
bool Start(std::uint32_t rate, bool with_device); // false if already started
bool Stop();                                      // releases every channel
bool Started();
std::uint32_t Output_Rate();

// Decodes the first block before it returns: 0 if there is none.
std::uint32_t Add_Channel(std::unique_ptr<Decoder> decoder, Kind kind);
bool Play_Channel(std::uint32_t handle, Kind kind);
bool Free_Channel(std::uint32_t handle, Kind kind);
std::size_t Channels_Held(); // freed channels count until they are released

// The device callback's work: mixes what the rings hold, never waits for decoding.
void Render(float* stereo, std::size_t frames);
// One pass of the worker: fills every ring and releases the channels whose
// fade is over.
void Service();

// The device, used by the worker thread only.
bool Open_Output(std::uint32_t rate); // closes and reinitializes SDL's audio first
bool Output_Playing();
void Close_Output();

} // namespace engine
