#include "audio/engine/pipeline.h"

namespace {

constexpr std::size_t chunk_frames = 4096;

} // namespace

engine::Resampler::Resampler(Downmix& input, double input_rate, double output_rate) : input_(input) {
    soxr_error_t error = nullptr;
    resampler_ = soxr_create(input_rate, output_rate, 2, &error, nullptr, nullptr, nullptr);
    if (error) resampler_ = nullptr;
    pending_.resize(2 * chunk_frames);
}

engine::Resampler::~Resampler() {
    if (resampler_) soxr_delete(resampler_);
}

void engine::Resampler::Clear() {
    soxr_clear(resampler_);
    pending_start_ = pending_end_ = 0;
    input_done_ = false;
}

std::size_t engine::Resampler::Read(float* stereo, std::size_t frames) {
    std::size_t made = 0;
    while (made < frames) {
        if (pending_start_ == pending_end_ && !input_done_) {
            pending_start_ = 0;
            pending_end_ = input_.Read(pending_.data(), chunk_frames);
            input_done_ = pending_end_ == 0;
        }
        // No input tells the resampler to give out what it still holds.
        const float* input = input_done_ ? nullptr : pending_.data() + 2 * pending_start_;
        std::size_t used = 0, out = 0;
        if (soxr_process(resampler_, input, pending_end_ - pending_start_, &used, stereo + 2 * made,
                         frames - made, &out))
            break;
        pending_start_ += used;
        made += out;
        if (input_done_ && out == 0) break;
    }
    return made;
}
