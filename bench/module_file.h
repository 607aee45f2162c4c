// A tracker module that plays like music: eight channels of bass, chords,
// a melody with vibrato and drums, 38 seconds long.
#pragma once

#include <string>

void Write_Module(const std::string& path); // FastTracker 2 XM
