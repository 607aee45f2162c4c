#include <algorithm>
#include <mpg123.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>
#include <vector>

#include "audio/engine/engine.h"

namespace {

constexpr std::size_t chunk_frames = 4096;

// Spreads `frames` mono samples at the start of `samples` over both sides,
// from the end so that nothing is overwritten before it is read.
void Spread_Mono(float* samples, std::size_t frames) {
    for (std::size_t i = frames; i-- > 0;) samples[2 * i + 1] = samples[2 * i] = samples[i];
}

struct Stream_Decoder final : engine::Decoder {
    int fd;
    SNDFILE* sound_file = nullptr;
    mpg123_handle* mpeg = nullptr;
    int channels = 0;        // the file's
    long rate = 0;           // the file's
    std::vector<float> wide; // a chunk of a file with more than two channels
    soxr_t resampler = nullptr;
    std::vector<float> pending; // file frames the resampler has not taken yet
    std::size_t pending_start = 0, pending_end = 0;
    bool file_done = false;

    explicit Stream_Decoder(int fd) : fd(fd) {}
    ~Stream_Decoder() override {
        if (resampler) soxr_delete(resampler);
        if (sound_file) sf_close(sound_file);
        if (mpeg) mpg123_delete(mpeg);
        close(fd);
    }

    int Kept_Channels() const { return std::min(channels, 2); }

    bool Open_Sound_File() {
        SF_INFO info{};
        sound_file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
        if (!sound_file) return false;
        // libsndfile may read MPEG itself; libmpg123 is the one decoder for it.
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || info.channels < 1) {
            sf_close(sound_file);
            sound_file = nullptr;
            return false;
        }
        channels = info.channels;
        rate = info.samplerate;
        return true;
    }

    bool Open_Mpeg() {
        if (lseek(fd, 0, SEEK_SET) != 0) return false;
        mpeg = mpg123_new(nullptr, nullptr);
        if (!mpeg) return false;
        mpg123_param(mpeg, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        mpg123_format_none(mpeg);
        const long* rates = nullptr;
        std::size_t rate_count = 0;
        mpg123_rates(&rates, &rate_count);
        for (std::size_t i = 0; i < rate_count; ++i)
            mpg123_format(mpeg, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        int encoding = 0;
        if (mpg123_open_fd(mpeg, fd) != MPG123_OK ||
            mpg123_getformat(mpeg, &rate, &channels, &encoding) != MPG123_OK)
            return false;
        // Held to the first frame's format: the resampler is made for one rate.
        mpg123_format_none(mpeg);
        mpg123_format(mpeg, rate, channels, MPG123_ENC_FLOAT_32);
        return true;
    }

    bool Make_Resampler(std::uint32_t output_rate) {
        soxr_error_t error = nullptr;
        resampler = soxr_create(static_cast<double>(rate), output_rate,
                                static_cast<unsigned>(Kept_Channels()), &error, nullptr, nullptr, nullptr);
        pending.resize(chunk_frames * 2);
        return !error;
    }

    // Frames as the file has them.
    std::size_t Read_File(float* samples, std::size_t frames) {
        if (sound_file)
            return static_cast<std::size_t>(
                sf_readf_float(sound_file, samples, static_cast<sf_count_t>(frames)));
        const std::size_t frame_bytes = static_cast<std::size_t>(channels) * sizeof(float);
        auto* bytes = reinterpret_cast<unsigned char*>(samples);
        std::size_t got = 0;
        while (got < frames * frame_bytes) {
            std::size_t done = 0;
            const int status = mpg123_read(mpeg, bytes + got, frames * frame_bytes - got, &done);
            got += done;
            if (status == MPG123_NEW_FORMAT) continue;
            if (status != MPG123_OK || done == 0) break;
        }
        return got / frame_bytes;
    }

    // Frames with the file's first one or two channels.
    std::size_t Read_Kept(float* samples, std::size_t frames) {
        if (channels <= 2) return Read_File(samples, frames);
        wide.resize(chunk_frames * static_cast<std::size_t>(channels));
        std::size_t made = 0;
        while (made < frames) {
            const std::size_t wanted = std::min(frames - made, chunk_frames);
            const std::size_t got = Read_File(wide.data(), wanted);
            for (std::size_t i = 0; i < got; ++i) {
                samples[2 * (made + i)] = wide[i * static_cast<std::size_t>(channels)];
                samples[2 * (made + i) + 1] = wide[i * static_cast<std::size_t>(channels) + 1];
            }
            made += got;
            if (got < wanted) break;
        }
        return made;
    }

    std::size_t Read(float* stereo, std::size_t frames) override {
        const std::size_t kept = static_cast<std::size_t>(Kept_Channels());
        if (!resampler) {
            const std::size_t got = Read_Kept(stereo, frames);
            if (kept == 1) Spread_Mono(stereo, got);
            return got;
        }
        std::size_t made = 0;
        while (made < frames) {
            if (pending_start == pending_end && !file_done) {
                pending_start = 0;
                pending_end = Read_Kept(pending.data(), chunk_frames);
                file_done = pending_end == 0;
            }
            // No input tells the resampler to give out what it still holds.
            const float* input = file_done ? nullptr : pending.data() + pending_start * kept;
            float* output = stereo + 2 * made;
            std::size_t used = 0, out = 0;
            if (soxr_process(resampler, input, pending_end - pending_start, &used, output, frames - made,
                             &out))
                break;
            pending_start += used;
            if (kept == 1) Spread_Mono(output, out);
            made += out;
            if (file_done && out == 0) break;
        }
        return made;
    }
};

} // namespace

std::unique_ptr<engine::Decoder> engine::Open_Stream(int fd, std::uint32_t rate) {
    auto decoder = std::make_unique<Stream_Decoder>(fd);
    if (!decoder->Open_Sound_File() && !decoder->Open_Mpeg()) return nullptr;
    if (decoder->rate != static_cast<long>(rate) && !decoder->Make_Resampler(rate)) return nullptr;
    return decoder;
}
