#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sndfile.h>
#include <sys/stat.h>

#include "audio/engine/pipeline.h"

namespace {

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

// libsndfile reads through these, so it never holds the descriptor: it
// closes a descriptor it was given when it refuses the file, and the MPEG
// source still needs it then. They are called from C: nothing in them throws.
struct File_Reader {
    int fd;
    sf_count_t at = 0;
};

sf_count_t File_Length(void* user) noexcept {
    struct stat status {};
    return fstat(static_cast<File_Reader*>(user)->fd, &status) == 0 ? status.st_size : -1;
}

sf_count_t File_Seek(sf_count_t offset, int whence, void* user) noexcept {
    auto* reader = static_cast<File_Reader*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? reader->at : File_Length(user);
    if (base < 0 || base + offset < 0) return -1;
    return reader->at = base + offset;
}

sf_count_t File_Read(void* into, sf_count_t count, void* user) noexcept {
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

sf_count_t File_Write(const void*, sf_count_t, void*) noexcept { return 0; }

sf_count_t File_Tell(void* user) noexcept { return static_cast<File_Reader*>(user)->at; }

// Whether the file starts, past an ID3v2 tag, as MPEG audio does: libsndfile
// would read it with a libmpg123 of its own, which prints what it finds
// wrong, and libmpg123 is the one decoder for it.
bool Mpeg_Opening(int fd) {
    unsigned char header[10] = {};
    if (pread(fd, header, sizeof header, 0) != sizeof header) return false;
    off_t at = 0;
    if (std::memcmp(header, "ID3", 3) == 0) {
        for (int i = 6; i < 10; ++i) at = at << 7 | (header[i] & 0x7F); // seven bits a byte
        at += 10 + (header[5] & 0x10 ? 10 : 0);
        if (pread(fd, header, 2, at) != 2) return true;
    }
    return header[0] == 0xFF && (header[1] & 0xE0) == 0xE0;
}

class Sound_File final : public engine::Source {
  public:
    explicit Sound_File(int fd) : reader_{fd} {}
    ~Sound_File() override {
        if (file_) sf_close(file_);
    }

    bool Open(engine::File_Info& info) {
        if (Mpeg_Opening(reader_.fd)) return false;
        SF_VIRTUAL_IO io{File_Length, File_Seek, File_Read, File_Write, File_Tell};
        SF_INFO format{};
        file_ = sf_open_virtual(&io, SFM_READ, &format, &reader_);
        // libsndfile may read MPEG itself; libmpg123 is the one decoder for it.
        if (!file_ || (format.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || format.channels < 1 ||
            format.samplerate < 1)
            return false;
        channels = format.channels;
        rate = format.samplerate;
        frames_ = format.frames;
        seekable_ = format.seekable;
        if (channels > 2) {
            layout.resize(static_cast<std::size_t>(channels));
            if (!sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, layout.data(),
                            static_cast<int>(layout.size() * sizeof(int))))
                layout = Usual_Layout(channels, Vorbis_Order(format.format));
        }
        engine::File_Info read;
        read.title = Text(SF_STR_TITLE);
        read.artist = Text(SF_STR_ARTIST);
        read.album = Text(SF_STR_ALBUM);
        // libsndfile gives a length it does not know as the largest count.
        if (frames_ >= 0 && frames_ < INT64_MAX / 1000000) read.length_us = frames_ * 1000000 / rate;
        info = std::move(read);
        return true;
    }

    std::size_t Read(float* samples, std::size_t frames) override {
        return static_cast<std::size_t>(sf_readf_float(file_, samples, static_cast<sf_count_t>(frames)));
    }

    bool Seek(std::uint64_t frame) override {
        const auto to =
            static_cast<sf_count_t>(std::min<std::uint64_t>(frame, static_cast<std::uint64_t>(frames_)));
        return seekable_ && sf_seek(file_, to, SEEK_SET) == to;
    }

  private:
    std::string Text(int which) const {
        const char* text = sf_get_string(file_, which);
        return text ? text : "";
    }

    File_Reader reader_;
    SNDFILE* file_ = nullptr;
    sf_count_t frames_ = 0;
    bool seekable_ = false;
};

} // namespace

std::unique_ptr<engine::Source> engine::Open_Sound_File(int fd, File_Info& info) {
    auto source = std::make_unique<Sound_File>(fd);
    if (!source->Open(info)) return nullptr;
    return source;
}
