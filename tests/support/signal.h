// Measures of rendered or recorded sound.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

// One side (0 left, 1 right) of interleaved stereo frames.
inline std::vector<float> Side(std::span<const float> stereo, int side) {
    std::vector<float> samples(stereo.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = stereo[2 * i + static_cast<std::size_t>(side)];
    return samples;
}

inline double Rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (const float sample : samples) sum += double{sample} * sample;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// The frequency of the one tone in the samples, from the first and the last
// of its rising zero crossings, placed between samples. A crossing counts
// only after the sound went below a tenth of its peak, so that noise near
// zero adds none. 0 when there are fewer than two crossings.
inline double Tone_Frequency(std::span<const float> samples, double rate) {
    float peak = 0;
    for (const float sample : samples) peak = std::fmax(peak, std::fabs(sample));
    const float below = -peak / 10;
    bool armed = false;
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i] < below) armed = true;
        if (armed && samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
            armed = false;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * rate / (last - first);
}
