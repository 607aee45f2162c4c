#include <algorithm>
#include <sndfile.h>

#include "audio/engine/pipeline.h"

namespace {

constexpr std::size_t chunk_frames = 4096;

using Gains = std::array<float, 2>; // of one file channel on the left and right sides

// The usual stereo downmix: fronts whole on their side, centres and surrounds
// at -3 dB, the low-frequency channel left out. A channel with no side, or
// an unknown one, is heard on both.
Gains Speaker_Gains(int position) {
    constexpr float half = 0.70710678f;
    switch (position) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        return {1, 0};
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        return {0, 1};
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        return {half, 0};
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        return {0, half};
    case SF_CHANNEL_MAP_LFE:
        return {0, 0};
    default:
        return {half, half};
    }
}

// Scaled so that neither side's gains add up to more than 1: a file at full
// scale in every channel does not clip.
std::vector<Gains> Matrix(const std::vector<int>& layout) {
    std::vector<Gains> gains;
    float left = 0, right = 0;
    for (const int position : layout) {
        gains.push_back(Speaker_Gains(position));
        left += gains.back()[0];
        right += gains.back()[1];
    }
    const float scale = 1 / std::max({1.0f, left, right});
    for (Gains& gain : gains) gain = {gain[0] * scale, gain[1] * scale};
    return gains;
}

// Spreads `frames` mono samples at the start of `samples` over both sides,
// from the end so that nothing is overwritten before it is read.
void Spread_Mono(float* samples, std::size_t frames) {
    for (std::size_t i = frames; i-- > 0;) samples[2 * i + 1] = samples[2 * i] = samples[i];
}

} // namespace

engine::Downmix::Downmix(Source& source) : source_(source) {
    if (source.channels > 2) {
        std::vector<int> layout = source.layout; // a channel it does not place is heard on both sides
        layout.resize(static_cast<std::size_t>(source.channels), SF_CHANNEL_MAP_INVALID);
        gains_ = Matrix(layout);
        wide_.resize(chunk_frames * static_cast<std::size_t>(source.channels));
    }
}

std::size_t engine::Downmix::Read(float* stereo, std::size_t frames) {
    if (source_.channels <= 2) {
        const std::size_t got = source_.Read(stereo, frames);
        if (source_.channels == 1) Spread_Mono(stereo, got);
        return got;
    }
    const std::size_t width = gains_.size();
    std::size_t made = 0;
    while (made < frames) {
        const std::size_t wanted = std::min(frames - made, chunk_frames);
        const std::size_t got = source_.Read(wide_.data(), wanted);
        for (std::size_t i = 0; i < got; ++i) {
            float left = 0, right = 0;
            for (std::size_t channel = 0; channel < width; ++channel) {
                left += gains_[channel][0] * wide_[i * width + channel];
                right += gains_[channel][1] * wide_[i * width + channel];
            }
            stereo[2 * (made + i)] = left;
            stereo[2 * (made + i) + 1] = right;
        }
        made += got;
        if (got < wanted) break;
    }
    return made;
}
