// The libsoxr resampler, as its module gives it.
#include "audio/engine/parts.h"

namespace {

// Puts Resampling's virtual calls over a Resampler held by value, so deleting through the base
// pointer also runs the Resampler's destructor.
struct Held_Resampler final : engine::Resampling {
    Held_Resampler(engine::Downmix& input, double input_rate, double output_rate)
        : resampler(input, input_rate, output_rate) {}
    std::size_t Read(float* stereo, std::size_t frames) override { return resampler.Read(stereo, frames); }
    void Clear() override { resampler.Clear(); }
    engine::Resampler resampler;
};

} // namespace

engine::Resampling* Korvelt_Make_Resampler(engine::Downmix* input, double input_rate, double output_rate) {
    auto made = std::make_unique<Held_Resampler>(*input, input_rate, output_rate);
    // Construction can finish without a soxr handle, so Made() decides: on failure `made` frees
    // the holder and the caller gets nullptr.
    return made->resampler.Made() ? made.release() : nullptr;
}
