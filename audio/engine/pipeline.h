// The parts a file is played through, as Open_File (open_file.cpp) puts them
// together: a source that decodes the file, the downmix to stereo, the
// resampler to the output rate. A module's source renders stereo at any rate
// itself, so it is a whole decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <soxr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "audio/engine/decoder.h"

namespace engine {

// A file's descriptor, closed with its holder.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// A regular, non-empty file opened for reading; an invalid descriptor for
// anything else. A FIFO or a device is refused without blocking.
Descriptor Open_Regular_File(const char* path);

// Frames as the file holds them: `channels` interleaved samples a frame, at
// `rate`. `layout` names each channel's place (libsndfile's SF_CHANNEL_MAP_*)
// for a file of more than two channels.
class Source {
  public:
    virtual ~Source() = default;
    // Writes up to `frames` frames; fewer only at the end, then 0.
    virtual std::size_t Read(float* samples, std::size_t frames) = 0;
    // Moves to `frame` from the start (past the end is the end); false where
    // the file cannot be moved in.
    virtual bool Seek(std::uint64_t frame) = 0;

    int channels = 0;
    long rate = 0;
    std::vector<int> layout;
};

// The sources read through the descriptor, which stays the caller's and must
// outlive them. Each gives nullptr for a file it does not read, and then
// leaves `info` as it was.
std::unique_ptr<Source> Open_Sound_File(int fd, File_Info& info); // libsndfile
std::unique_ptr<Source> Open_Mpeg(int fd, File_Info& info);       // libmpg123
// libopenmpt: the module loaded whole, set to play every song in turn.
std::unique_ptr<Decoder> Open_Module(int fd, File_Info& info);

// Stereo from a source of any width: mono on both sides, more than two
// channels by the standard matrix.
class Downmix {
  public:
    explicit Downmix(Source& source);
    std::size_t Read(float* stereo, std::size_t frames); // as Source::Read

  private:
    Source& source_;
    std::vector<std::array<float, 2>> gains_; // each file channel's on the left and right
    std::vector<float> wide_;                 // a chunk of a file of more than two channels
};

// Stereo from one rate to another, with libsoxr.
class Resampler {
  public:
    Resampler(Downmix& input, double input_rate, double output_rate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    bool Made() const { return resampler_ != nullptr; }
    std::size_t Read(float* stereo, std::size_t frames); // as Source::Read, at the output rate
    void Clear();                                        // the input moved: what is held of it is dropped

  private:
    Downmix& input_;
    soxr_t resampler_ = nullptr;
    std::vector<float> pending_; // input frames not yet taken
    std::size_t pending_start_ = 0, pending_end_ = 0;
    bool input_done_ = false;
};

} // namespace engine
