// What the engine plays: a file opened once and read by one pipeline (a
// source, the downmix, the resampler), which also tells what the file is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace engine {

enum class Kind { stream, module };

// The sound of one channel, float stereo at the output rate. The output
// rate may be known only once the sound server has answered, after the
// file was opened: Set_Output_Rate comes once, before the first Read.
struct Decoder {
    virtual ~Decoder() = default;
    virtual bool Set_Output_Rate(std::uint32_t rate) = 0; // false: cannot play at that rate
    // Writes up to `frames` frames; fewer only at the end, then 0.
    virtual std::size_t Read(float* stereo, std::size_t frames) = 0;
    // Moves to `frame` (at the output rate) from the start, past the end to
    // the end, and gives the frame it landed on: a module's row may start a
    // little later; a stream, which may not know its end, gives `frame`.
    // None where the file cannot be moved in, and then nothing changed.
    virtual std::optional<std::uint64_t> Seek(std::uint64_t frame) = 0;
};

// What a file says of itself, read by the same open that plays it.
struct File_Info {
    std::string title;           // empty where the file names none
    std::string artist;          //
    std::string album;           //
    std::int64_t length_us = -1; // -1 where unknown
    std::string cover;           // the path of the picture beside the file; empty where there is none
};

struct Opened_File {
    std::unique_ptr<Decoder> decoder; // nullptr: the file cannot be played as `kind`
    File_Info info;
};

// The one place where a file is opened and its source chosen: a stream is
// read by libsndfile or libmpg123; a module by libopenmpt, and where it
// refuses the file, as a stream. Each source's own test of the content
// decides; the file is opened once. It may block for as long as the file
// system does: it runs on a thread of the open's own.
Opened_File Open_File(const char* path, Kind kind);

} // namespace engine
