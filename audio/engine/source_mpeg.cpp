#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mpg123.h>
#include <optional>
#include <string>

#include "audio/engine/pipeline.h"

namespace {

// Junk that may come before the first MPEG frame, past an ID3v2 tag (a
// damaged tag, a stray header). Frames found deeper are bytes of another
// kind of file that happen to look like frames, as an executable's do.
constexpr off_t mpeg_junk_allowed = 4096;

// How many frames in a row, each where the one before ends and alike in
// version, layer and rate, make the file MPEG audio. One header is four
// bytes that junk holds often enough (a false free-format Layer I frame in
// a damaged module); three in a row it does not.
constexpr int frames_in_a_row = 3;

// Larger than any frame: Layer II at 384 kbit/s and 32 kHz is 1729 bytes,
// MPEG 2 Layer II at 160 kbit/s and 8 kHz 2881, free format up to what
// libmpg123 takes.
constexpr std::size_t largest_frame = 4096;

// The length of the ID3v2 tag at the start of the file, 0 if it has none.
off_t Id3v2_Length(int fd) {
    unsigned char header[10];
    if (pread(fd, header, sizeof header, 0) != sizeof header || std::memcmp(header, "ID3", 3) != 0) return 0;
    off_t size = 0;
    for (int i = 6; i < 10; ++i) size = size << 7 | (header[i] & 0x7F); // seven bits a byte
    const bool footer = header[5] & 0x10;
    return 10 + size + (footer ? 10 : 0);
}

struct Frame_Header {
    int version;    // 3 MPEG 1, 2 MPEG 2, 0 MPEG 2.5 (the header's bits)
    int layer;      // 1 to 3
    int rate_index; // with the version, the sample rate
    int bitrate;    // kbit/s; 0 for free format
    bool padded;
    std::size_t length; // of the whole frame, header included; 0 for free format
};

// A Layer I frame is padded by a four-byte slot, the others by a byte.
std::size_t Padding(const Frame_Header& frame) { return frame.padded ? (frame.layer == 1 ? 4 : 1) : 0; }

// The header at `bytes`, if it is one.
std::optional<Frame_Header> Parse_Header(const unsigned char* bytes) {
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version = bytes[1] >> 3 & 3, layer_bits = bytes[1] >> 1 & 3;
    const int bitrate_index = bytes[2] >> 4, rate_index = bytes[2] >> 2 & 3;
    if (version == 1 || layer_bits == 0 || bitrate_index == 15 || rate_index == 3) return std::nullopt;
    static const int kbits[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG 1 Layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG 1 Layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG 1 Layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG 2 and 2.5 Layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // and Layers II and III
    };
    static const int mpeg1_rates[3] = {44100, 48000, 32000};
    Frame_Header header{};
    header.version = version;
    header.layer = 4 - layer_bits;
    header.rate_index = rate_index;
    header.padded = bytes[2] >> 1 & 1;
    const bool mpeg1 = version == 3;
    header.bitrate = kbits[mpeg1 ? header.layer - 1 : header.layer == 1 ? 3 : 4][bitrate_index];
    const long rate = mpeg1_rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const long bits = 1000L * header.bitrate;
    header.length = header.layer == 1
                        ? static_cast<std::size_t>(12 * bits / rate * 4)
                        : static_cast<std::size_t>((header.layer == 3 && !mpeg1 ? 72 : 144) * bits / rate);
    if (header.bitrate) header.length += Padding(header);
    return header;
}

bool Alike(const Frame_Header& a, const Frame_Header& b) {
    return a.version == b.version && a.layer == b.layer && a.rate_index == b.rate_index &&
           (a.bitrate == 0) == (b.bitrate == 0);
}

// Whether the frame at `at` is the first of `frames_in_a_row` frames, each
// right after the one before. A free-format frame's length is the distance
// to the next header like it, and every frame of the file keeps it, give or
// take its padding.
bool Frames_In_A_Row(int fd, off_t at) {
    std::vector<unsigned char> bytes(frames_in_a_row * largest_frame + 4);
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), at);
    if (got < 4) return false;
    const auto end = static_cast<std::size_t>(got);
    std::optional<Frame_Header> first = Parse_Header(bytes.data());
    if (!first) return false;
    std::size_t free_length = 0;
    if (first->bitrate == 0) {
        for (std::size_t next = 5; next + 4 <= end && next <= largest_frame && !free_length; ++next)
            if (const auto header = Parse_Header(&bytes[next]); header && Alike(*first, *header))
                free_length = next - Padding(*first);
        if (!free_length) return false;
    }
    std::size_t offset = 0;
    Frame_Header frame = *first;
    for (int count = 1; count < frames_in_a_row; ++count) {
        offset += frame.bitrate ? frame.length : free_length + Padding(frame);
        if (offset + 4 > end) return false;
        const std::optional<Frame_Header> next = Parse_Header(&bytes[offset]);
        if (!next || !Alike(*first, *next)) return false;
        frame = *next;
    }
    return true;
}

std::string Text_Of(const mpg123_string* text) {
    return text && text->fill > 1 ? std::string(text->p, text->fill - 1) : std::string();
}

// An ID3v1 field: Latin-1, padded with zeros or spaces.
std::string Latin1_Field(const char* field, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size && field[i]; ++i) {
        const auto letter = static_cast<unsigned char>(field[i]);
        if (letter < 0x80) {
            text += static_cast<char>(letter);
        } else {
            text += static_cast<char>(0xC0 | letter >> 6);
            text += static_cast<char>(0x80 | (letter & 0x3F));
        }
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

class Mpeg final : public engine::Source {
  public:
    ~Mpeg() override {
        if (mpeg_) mpg123_delete(mpeg_);
    }

    bool Open(int fd, engine::File_Info& info) {
        if (lseek(fd, 0, SEEK_SET) != 0) return false;
        mpeg_ = mpg123_new(nullptr, nullptr);
        if (!mpeg_) return false;
        // A stream that changes its kind midway is not one stream.
        mpg123_param(mpeg_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_FRANKENSTEIN, 0);
        mpg123_format_none(mpeg_);
        const long* rates = nullptr;
        std::size_t rate_count = 0;
        mpg123_rates(&rates, &rate_count);
        for (std::size_t i = 0; i < rate_count; ++i)
            mpg123_format(mpeg_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        int encoding = 0;
        if (mpg123_open_fd(mpeg_, fd) != MPG123_OK ||
            mpg123_getformat(mpeg_, &rate, &channels, &encoding) != MPG123_OK ||
            mpg123_framepos(mpeg_) - Id3v2_Length(fd) > mpeg_junk_allowed ||
            !Frames_In_A_Row(fd, mpg123_framepos(mpeg_)))
            return false;
        // Held to the first frame's format: the resampler is made for one rate.
        mpg123_format_none(mpeg_);
        mpg123_format(mpeg_, rate, channels, MPG123_ENC_FLOAT_32);
        // The length from every frame's header, not the estimate from the
        // first: a file without a frame that counts them (VBR without Xing)
        // is known only so. It also makes the index that moves are found by.
        if (mpg123_scan(mpeg_) != MPG123_OK) return false;
        info = Tags();
        return true;
    }

    std::size_t Read(float* samples, std::size_t frames) override {
        const std::size_t frame_bytes = static_cast<std::size_t>(channels) * sizeof(float);
        auto* bytes = reinterpret_cast<unsigned char*>(samples);
        std::size_t got = 0;
        while (got < frames * frame_bytes) {
            std::size_t done = 0;
            const int status = mpg123_read(mpeg_, bytes + got, frames * frame_bytes - got, &done);
            got += done;
            if (status == MPG123_NEW_FORMAT) continue;
            if (status != MPG123_OK || done == 0) break;
        }
        return got / frame_bytes;
    }

    // libmpg123 finds the frame from its index, or reads the headers up to
    // it, and decodes from a few frames before: the move is to the sample.
    bool Seek(std::uint64_t frame) override {
        const off_t length = mpg123_length(mpeg_);
        const std::uint64_t end = length >= 0 ? static_cast<std::uint64_t>(length) : INT64_MAX;
        return mpg123_seek(mpeg_, static_cast<off_t>(std::min(frame, end)), SEEK_SET) >= 0;
    }

  private:
    // ID3v2's where it has them, else ID3v1's (libmpg123 reads the end of the
    // file for it at the open).
    engine::File_Info Tags() {
        engine::File_Info info;
        mpg123_id3v1* v1 = nullptr;
        mpg123_id3v2* v2 = nullptr;
        if (mpg123_meta_check(mpeg_) & MPG123_ID3 && mpg123_id3(mpeg_, &v1, &v2) == MPG123_OK) {
            const auto field = [](const mpg123_string* tag, const char* old, std::size_t size) {
                std::string text = Text_Of(tag);
                return text.empty() && old ? Latin1_Field(old, size) : text;
            };
            info.title = field(v2 ? v2->title : nullptr, v1 ? v1->title : nullptr, sizeof v1->title);
            info.artist = field(v2 ? v2->artist : nullptr, v1 ? v1->artist : nullptr, sizeof v1->artist);
            info.album = field(v2 ? v2->album : nullptr, v1 ? v1->album : nullptr, sizeof v1->album);
        }
        const off_t samples = mpg123_length(mpeg_);
        if (samples >= 0) info.length_us = static_cast<std::int64_t>(samples) * 1000000 / rate;
        return info;
    }

    mpg123_handle* mpeg_ = nullptr;
};

} // namespace

std::unique_ptr<engine::Source> engine::Open_Mpeg(int fd, File_Info& info) {
    auto source = std::make_unique<Mpeg>();
    if (!source->Open(fd, info)) return nullptr;
    return source;
}
