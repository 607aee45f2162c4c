// Rendering a file with no device, through the engine the player uses and
// straight from the library under it, timed by this thread's CPU clock.
#pragma once

#include <cstddef>
#include <string>

enum class File_Kind { module, stream };

constexpr int render_rate = 44100;

double Engine_Render_Seconds(const std::string& path, File_Kind kind, std::size_t frames);
// libopenmpt for modules, libmpg123 for MPEG streams.
double Library_Render_Seconds(const std::string& path, File_Kind kind, std::size_t frames);
// Frames the engine gives before the first one louder than `threshold`.
std::size_t Engine_Leading_Frames(const std::string& path, File_Kind kind, float threshold);
