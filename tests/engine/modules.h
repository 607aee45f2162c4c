// The smallest tracker modules that play: one looped square-wave sample,
// one 64-row pattern with four notes on the first channel, speed 2.
#pragma once

#include <string>

std::string Mod_Module(); // ProTracker M.K.
std::string S3m_Module(); // Scream Tracker 3
std::string Xm_Module();  // FastTracker 2
std::string It_Module();  // Impulse Tracker, sample mode
// Impulse Tracker with this many songs in one file, each an octave above the one before.
std::string It_Songs(int songs);
