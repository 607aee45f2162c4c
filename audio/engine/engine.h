// The engine's parts as they call each other: the decoders, and the mixer
// that holds the channels and answers the output's "give me N frames".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/engine/decoder.h"

namespace engine {

constexpr bool Rate_Supported(std::uint32_t rate) { return rate >= 8000 && rate <= 384000; }

// The mixer at `rate`, for an output that takes `block_frames` at a time.
// With a worker, decoding runs ahead on its own thread; without, the caller
// runs Service. False if already started or the rate is not supported.
bool Start(std::uint32_t rate, std::size_t block_frames, bool with_worker);
bool Stop(); // releases every channel
bool Started();
std::uint32_t Output_Rate();

// Decodes the first block before it returns: 0 if there is none.
std::uint32_t Add_Channel(std::unique_ptr<Decoder> decoder, Kind kind);
bool Play_Channel(std::uint32_t handle, Kind kind);
bool Free_Channel(std::uint32_t handle, Kind kind);
std::size_t Channels_Held(); // freed channels count until they are released

// What the output asks. Render mixes what the rings hold (silence for the
// rest) and never waits for decoding.
void Render(float* stereo, std::size_t frames);
std::size_t Ready_Frames(); // what every channel being heard holds ready; 0 if none is heard
bool Sound_Wanted();        // a channel plays and has sound left
// Whether an output takes sound: while none does, a freed channel is let go
// without waiting for its fade.
void Output_Taking(bool taking);
// One pass of the decode-ahead: fills every ring and releases the channels
// whose fade is over.
void Service();

} // namespace engine
