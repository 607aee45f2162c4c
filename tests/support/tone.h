// Test sounds: a WAV of sine tones one after another, so that what is heard
// tells where in the file playback is.
#pragma once

#include <string>
#include <vector>

struct Tone {
    double frequency; // Hz; 0 for silence
    double seconds;
};

// 16-bit PCM, stereo, at the given rate, at half of full scale.
void Write_Tone_Wav(const std::string& path, const std::vector<Tone>& tones, int rate = 44100);
