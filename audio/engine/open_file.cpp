#include <algorithm>
#include <cmath>
#include <cstdint>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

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

    std::optional<std::uint64_t> Seek(std::uint64_t frame) override {
        if (output_rate_ == 0) return std::nullopt;
        if (!source_->Seek(resampler_ ? File_Frame(frame, source_->rate, output_rate_) : frame))
            return std::nullopt;
        if (resampler_) resampler_->Clear();
        return frame;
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

// The names a folder's cover goes by, the first found first, as players find it.
constexpr std::string_view cover_names[] = {"cover", "folder", "front", "album"};
constexpr std::string_view cover_types[] = {".jpg", ".jpeg", ".png"};

bool Same_Letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
           });
}

// Its rank among the cover's names (the lower, the sooner taken), or none.
std::optional<std::size_t> Cover_Rank(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    for (std::size_t n = 0; n < std::size(cover_names); ++n)
        for (std::size_t t = 0; t < std::size(cover_types); ++t)
            if (Same_Letters(name.substr(0, dot), cover_names[n]) &&
                Same_Letters(name.substr(dot), cover_types[t]))
                return n * std::size(cover_types) + t;
    return std::nullopt;
}

// The picture in the file's folder that shows its cover; empty where there
// is none. Of names alike but for their letters' case, the first in byte order.
std::string Find_Cover(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (!listing) return {};
    std::string best;
    std::size_t best_rank = SIZE_MAX;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        const std::optional<std::size_t> rank = Cover_Rank(name);
        if (!rank || *rank > best_rank || (*rank == best_rank && name > best)) continue;
        struct stat status {};
        if (stat((folder + name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        best = name;
        best_rank = *rank;
    }
    closedir(listing);
    return best.empty() ? best : folder + best;
}

} // namespace

engine::Opened_File engine::Open_File(const char* path, Kind kind) {
    Descriptor file = Open_Regular_File(path);
    if (file.Get() < 0) return {};
    Opened_File opened;
    if (kind == Kind::module) opened.decoder = parts::Open_Module(file.Get(), opened.info);
    if (!opened.decoder) opened = Open_Stream(std::move(file));
    if (opened.decoder) opened.info.cover = Find_Cover(path);
    return opened;
}
