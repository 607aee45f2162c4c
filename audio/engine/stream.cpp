#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mpg123.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "audio/engine/engine.h"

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

// The order of a file that names no layout, for up to eight channels:
// WAV's, which FLAC shares, or Vorbis's, which Opus shares. Channels past
// the eighth have no known place.
std::vector<int> Usual_Layout(int channels, bool vorbis_order) {
    enum : int {
        L = SF_CHANNEL_MAP_LEFT,
        R = SF_CHANNEL_MAP_RIGHT,
        C = SF_CHANNEL_MAP_CENTER,
        LFE = SF_CHANNEL_MAP_LFE,
        BL = SF_CHANNEL_MAP_REAR_LEFT,
        BR = SF_CHANNEL_MAP_REAR_RIGHT,
        BC = SF_CHANNEL_MAP_REAR_CENTER,
        SL = SF_CHANNEL_MAP_SIDE_LEFT,
        SR = SF_CHANNEL_MAP_SIDE_RIGHT,
    };
    static const std::vector<int> wav[] = {{},
                                           {},
                                           {},
                                           {L, R, C},
                                           {L, R, BL, BR},
                                           {L, R, C, BL, BR},
                                           {L, R, C, LFE, BL, BR},
                                           {L, R, C, LFE, BC, SL, SR},
                                           {L, R, C, LFE, BL, BR, SL, SR}};
    static const std::vector<int> vorbis[] = {{},
                                              {},
                                              {},
                                              {L, C, R},
                                              {L, R, BL, BR},
                                              {L, C, R, BL, BR},
                                              {L, C, R, BL, BR, LFE},
                                              {L, C, R, SL, SR, BC, LFE},
                                              {L, C, R, SL, SR, BL, BR, LFE}};
    const std::vector<int>* by_count = vorbis_order ? vorbis : wav; // fewer than three need no layout
    std::vector<int> layout = by_count[std::min(channels, 8)];
    layout.resize(static_cast<std::size_t>(channels), SF_CHANNEL_MAP_INVALID);
    return layout;
}

bool Vorbis_Order(int format) {
    const int encoding = format & SF_FORMAT_SUBMASK;
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
           (encoding == SF_FORMAT_VORBIS || encoding == SF_FORMAT_OPUS);
}

// Scaled so that neither side's gains add up to more than 1: a file at full
// scale in every channel does not clip.
std::vector<Gains> Downmix(const std::vector<int>& layout) {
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

// libsndfile reads through these, so it never holds the descriptor: it
// closes a descriptor it was given when it refuses the file, and the MPEG
// decoder still needs it then.
struct File_Reader {
    int fd;
    sf_count_t at = 0;
};

sf_count_t File_Length(void* user) {
    struct stat status {};
    return fstat(static_cast<File_Reader*>(user)->fd, &status) == 0 ? status.st_size : -1;
}

sf_count_t File_Seek(sf_count_t offset, int whence, void* user) {
    auto* reader = static_cast<File_Reader*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? reader->at : File_Length(user);
    if (base < 0 || base + offset < 0) return -1;
    return reader->at = base + offset;
}

sf_count_t File_Read(void* into, sf_count_t count, void* user) {
    auto* reader = static_cast<File_Reader*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t got = pread(reader->fd, static_cast<char*>(into) + done,
                                  static_cast<std::size_t>(count - done), reader->at + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    reader->at += done;
    return done;
}

sf_count_t File_Write(const void*, sf_count_t, void*) { return 0; }

sf_count_t File_Tell(void* user) { return static_cast<File_Reader*>(user)->at; }

// Junk that may come before the first MPEG frame, past an ID3v2 tag (a
// damaged tag, a stray header). Frames found deeper are bytes of another
// kind of file that happen to look like frames, as an executable's do.
constexpr off_t mpeg_junk_allowed = 4096;

// The length of the ID3v2 tag at the start of the file, 0 if it has none.
off_t Id3v2_Length(int fd) {
    unsigned char header[10];
    if (pread(fd, header, sizeof header, 0) != sizeof header || std::memcmp(header, "ID3", 3) != 0) return 0;
    off_t size = 0;
    for (int i = 6; i < 10; ++i) size = size << 7 | (header[i] & 0x7F); // seven bits a byte
    const bool footer = header[5] & 0x10;
    return 10 + size + (footer ? 10 : 0);
}

// Spreads `frames` mono samples at the start of `samples` over both sides,
// from the end so that nothing is overwritten before it is read.
void Spread_Mono(float* samples, std::size_t frames) {
    for (std::size_t i = frames; i-- > 0;) samples[2 * i + 1] = samples[2 * i] = samples[i];
}

struct Stream_Decoder final : engine::Decoder {
    int fd;
    File_Reader reader{fd};
    SNDFILE* sound_file = nullptr;
    mpg123_handle* mpeg = nullptr;
    int channels = 0;           // the file's
    long rate = 0;              // the file's
    std::vector<Gains> downmix; // for a file with more than two channels
    std::vector<float> wide;    // a chunk of such a file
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
        SF_VIRTUAL_IO file{File_Length, File_Seek, File_Read, File_Write, File_Tell};
        sound_file = sf_open_virtual(&file, SFM_READ, &info, &reader);
        if (!sound_file) return false;
        // libsndfile may read MPEG itself; libmpg123 is the one decoder for it.
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || info.channels < 1) {
            sf_close(sound_file);
            sound_file = nullptr;
            return false;
        }
        channels = info.channels;
        rate = info.samplerate;
        if (channels > 2) {
            std::vector<int> layout(static_cast<std::size_t>(channels));
            if (!sf_command(sound_file, SFC_GET_CHANNEL_MAP_INFO, layout.data(),
                            static_cast<int>(layout.size() * sizeof(int))))
                layout = Usual_Layout(channels, Vorbis_Order(info.format));
            downmix = Downmix(layout);
        }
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
            mpg123_getformat(mpeg, &rate, &channels, &encoding) != MPG123_OK ||
            mpg123_framepos(mpeg) - Id3v2_Length(fd) > mpeg_junk_allowed)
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

    // Mono or stereo frames: a file with more channels mixed down to stereo.
    std::size_t Read_Kept(float* samples, std::size_t frames) {
        if (channels <= 2) return Read_File(samples, frames);
        const std::size_t width = static_cast<std::size_t>(channels);
        wide.resize(chunk_frames * width);
        std::size_t made = 0;
        while (made < frames) {
            const std::size_t wanted = std::min(frames - made, chunk_frames);
            const std::size_t got = Read_File(wide.data(), wanted);
            for (std::size_t i = 0; i < got; ++i) {
                float left = 0, right = 0;
                for (std::size_t channel = 0; channel < width; ++channel) {
                    left += downmix[channel][0] * wide[i * width + channel];
                    right += downmix[channel][1] * wide[i * width + channel];
                }
                samples[2 * (made + i)] = left;
                samples[2 * (made + i) + 1] = right;
            }
            made += got;
            if (got < wanted) break;
        }
        return made;
    }

    bool Set_Output_Rate(std::uint32_t output_rate) override {
        return rate == static_cast<long>(output_rate) || Make_Resampler(output_rate);
    }
    bool Seek(std::uint64_t) override { return false; }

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

std::unique_ptr<engine::Decoder> engine::Open_Stream(int fd) {
    auto decoder = std::make_unique<Stream_Decoder>(fd);
    if (!decoder->Open_Sound_File() && !decoder->Open_Mpeg()) return nullptr;
    return decoder;
}
