#include <cmath>
#include <cstdint>

#include "audio/engine/parts.h"

namespace {

// The file's frame at the same time as the output's `frame`, to the nearest;
// a frame far past any end stays past it.
std::uint64_t File_Frame(std::uint64_t frame, long file_rate, std::uint64_t output_rate) {
    const long double at = std::round(static_cast<long double>(frame) * file_rate / output_rate);
    return at < 0x1p64L ? static_cast<std::uint64_t>(at) : UINT64_MAX;
}

// A stream's pipeline: the source, the downmix, and the resampler where the
// file's rate is not the output's.
class Stream_Decoder final : public engine::Decoder {
  public:
    Stream_Decoder(engine::Descriptor file, std::unique_ptr<engine::Source> source)
        : file_(std::move(file)), source_(std::move(source)), downmix_(*source_) {}

    // It may come from whichever thread learns the rate: nothing thrown leaves it.
    bool Set_Output_Rate(std::uint32_t rate) noexcept override {
        output_rate_ = rate;
        if (source_->rate == static_cast<long>(rate)) return true;
        try {
            resampler_ = engine::parts::Make_Resampler(downmix_, source_->rate, rate);
        } catch (...) {
            return false;
        }
        return resampler_ != nullptr;
    }

    std::size_t Read(float* stereo, std::size_t frames) override {
        return resampler_ ? resampler_->Read(stereo, frames) : downmix_.Read(stereo, frames);
    }

    bool Seek(std::uint64_t frame) override {
        if (output_rate_ == 0) return false;
        if (!source_->Seek(resampler_ ? File_Frame(frame, source_->rate, output_rate_) : frame)) return false;
        if (resampler_) resampler_->Clear();
        return true;
    }

  private:
    engine::Descriptor file_; // read by the source, so closed after it
    std::unique_ptr<engine::Source> source_;
    engine::Downmix downmix_;
    std::unique_ptr<engine::Resampling> resampler_;
    std::uint64_t output_rate_ = 0;
};

// libsndfile first, then libmpg123: a file is MPEG audio only where
// libsndfile does not read it.
engine::Opened_File Open_Stream(engine::Descriptor file) {
    engine::Opened_File opened;
    std::unique_ptr<engine::Source> source = engine::parts::Open_Sound_File(file.Get(), opened.info);
    if (!source) source = engine::parts::Open_Mpeg(file.Get(), opened.info);
    if (source) opened.decoder = std::make_unique<Stream_Decoder>(std::move(file), std::move(source));
    return opened;
}

} // namespace

void engine::Refused_Module::Let_Go() {
    const Descriptor closing(std::exchange(fd_, -1));
    path_.clear();
}

engine::Opened_File engine::Open_File(const char* path, Kind kind, Refused_Module& refused) {
    const bool kept = refused.fd_ >= 0 && refused.path_ == path;
    Descriptor file(std::exchange(refused.fd_, -1));
    refused.Let_Go();
    if (!kept) file = Open_Regular_File(path);
    if (file.Get() < 0) return {};
    if (kind == Kind::stream) return Open_Stream(std::move(file));
    Opened_File opened;
    opened.decoder = parts::Open_Module(file.Get(), opened.info);
    if (!opened.decoder) {
        refused.path_ = path;
        refused.fd_ = file.Release();
    }
    return opened;
}

engine::Opened_File engine::Open_File(const char* path, Kind kind) {
    Refused_Module nothing_kept;
    return Open_File(path, kind, nothing_kept);
}
