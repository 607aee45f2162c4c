// What the engine plays: a file opened once and read by one pipeline (a
// source, the downmix, the resampler), which also tells what the file is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    // Moves to `frame` (at the output rate) from the start; false where the
    // file cannot be moved in, and then nothing changed.
    virtual bool Seek(std::uint64_t frame) = 0;
};

// What a file says of itself, read by the same open that plays it.
struct File_Info {
    std::string title;           // empty where the file names none
    std::string artist;          //
    std::string album;           //
    std::int64_t length_us = -1; // -1 where unknown
};

struct Opened_File {
    std::unique_ptr<Decoder> decoder; // nullptr: the file cannot be played as `kind`
    File_Info info;
};

// A file that the module loader refused, kept open for the stream open of
// the same path that the program makes next (its fallback), so that the file
// is opened once. Any other open through it, Let_Go or its end closes it.
class Refused_Module {
  public:
    Refused_Module() = default;
    ~Refused_Module() { Let_Go(); }
    Refused_Module(const Refused_Module&) = delete;
    Refused_Module& operator=(const Refused_Module&) = delete;
    void Let_Go();

  private:
    friend Opened_File Open_File(const char* path, Kind kind, Refused_Module& refused);
    std::string path_;
    int fd_ = -1;
};

// The one place where a file is opened and its source chosen: `kind` is the
// program's choice by the file's name; the content picks the source within it.
Opened_File Open_File(const char* path, Kind kind, Refused_Module& refused);
// The same with nothing kept for a later call.
Opened_File Open_File(const char* path, Kind kind);

} // namespace engine
