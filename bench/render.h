// Rendering a file with no device, through the engine the player uses and
// straight from the library under it, timed by this process's CPU clock
// (the engine may decode on a thread of its own).
#pragma once

#include <cstddef>
#include <string>

// Which library reads the file under the engine.
enum class File_Kind { module, mpeg, sound_file };

// The engine renders at the rate of the sink the player plays to; a stream
// at another rate goes through its resampler.
constexpr int render_rate = 48000;

double Engine_Render_Seconds(const std::string& path, File_Kind kind, double seconds);
// The library alone: libopenmpt at the engine's rate, libmpg123 and
// libsndfile decoding at the file's own rate, without resampling.
double Library_Render_Seconds(const std::string& path, File_Kind kind, double seconds);
// Frames the engine gives before the first one louder than `threshold`.
std::size_t Engine_Leading_Frames(const std::string& path, File_Kind kind, float threshold);
