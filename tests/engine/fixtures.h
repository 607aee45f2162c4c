// Files for the engine to play, made at run time, a decoder made up by the
// test, and the engine on its null output.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "audio/engine/decoder.h"
#include "audio/engine/output.h"

class Temp_Folder {
  public:
    Temp_Folder(); // a fresh folder under /tmp, removed with all it holds
    ~Temp_Folder();
    Temp_Folder(const Temp_Folder&) = delete;
    Temp_Folder& operator=(const Temp_Folder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct Tone {
    double frequency = 997;
    int rate = 44100;
    int channels = 2;
    double seconds = 0.5;
    double level = 0.5;
};

// A sine tone, each channel a quarter turn behind the one before so that the
// channels differ; `format` is libsndfile's (major type | encoding).
void Write_Tone(const std::string& path, const Tone& tone, int format);
// Stereo 16-bit WAV at 44100 Hz holding one level throughout: a fade shows as its envelope.
void Write_Level(const std::string& path, float level, int frames);
// Stereo float WAV at 44100 Hz whose frame n holds n / 1e6 on both sides: a
// sample tells where in the file it is.
void Write_Ramp(const std::string& path, int frames);
void Write_Bytes(const std::string& path, const std::string& bytes);
std::string Read_Bytes(const std::string& path);
bool Run_Shell(const std::string& command); // through the shell; true if it ended with 0

// Decoders called directly: interleaved stereo float, a mono file on both
// sides, a file with more channels by its first two.
std::vector<float> Sndfile_Decode(const std::string& path);
std::vector<float> Mpg123_Decode(const std::string& path, long& rate);
std::vector<float> Openmpt_Render(const std::string& path, int rate);
std::size_t Openmpt_Told_Frames(const std::string& path, int rate); // its first song's length, as libopenmpt tells it
std::string Openmpt_Type(const std::string& path); // "mod", "xm", ...; empty if it does not load

// Where `engine` and `reference` differ by more than `tolerance`, in words;
// empty if they do not.
std::string Difference(const std::vector<float>& engine, const std::vector<float>& reference,
                       float tolerance);

// A load through the engine's calls, once its file is opened (no longer
// BASS_ACTIVE_STALLED); a load refused at once gives 0.
HSTREAM Load_Stream(const std::string& path);
HMUSIC Load_Music(const std::string& path);
std::uint32_t Wait_Opened(std::uint32_t handle); // gives the handle back

// Started on the null output for the test's life.
class Engine_Without_Device {
  public:
    explicit Engine_Without_Device(std::uint32_t rate = 44100);
    ~Engine_Without_Device();
    Engine_Without_Device(const Engine_Without_Device&) = delete;
    Engine_Without_Device& operator=(const Engine_Without_Device&) = delete;

    std::vector<float> Render(std::size_t frames) { return engine::Render_Null(frames); }
};

int Open_Descriptors(); // of this process, to see that a channel let its file go
// This process's memory in kB: resident now, and the most since the peak was reset.
long Resident_Kb();
long Peak_Kb();
long Reset_Peak_Kb(); // the peak becomes what is resident now, which it returns

// Frame n of the file holds n / 1e6 on both sides, unless it holds one
// level throughout; it counts the decoders alive.
class Test_Decoder final : public engine::Decoder {
  public:
    struct Options {
        std::uint64_t frames = 100000;
        std::optional<float> level = {}; // none: the ramp
        bool seekable = true;
        bool takes_rate = true;
    };
    explicit Test_Decoder(Options options) : options_(options) { ++alive; }
    ~Test_Decoder() override { --alive; }
    Test_Decoder(const Test_Decoder&) = delete;
    Test_Decoder& operator=(const Test_Decoder&) = delete;

    bool Set_Output_Rate(std::uint32_t rate) override {
        told_rate = rate;
        return options_.takes_rate;
    }
    std::size_t Read(float* stereo, std::size_t frames) override {
        std::size_t done = 0;
        for (; done < frames && at_ < options_.frames; ++done, ++at_)
            stereo[2 * done] = stereo[2 * done + 1] =
                options_.level ? *options_.level : static_cast<float>(at_) / 1e6f;
        return done;
    }
    std::optional<std::uint64_t> Seek(std::uint64_t frame) override {
        if (!options_.seekable) return std::nullopt;
        at_ = std::min(frame, options_.frames);
        return at_;
    }

    static inline std::atomic<int> alive = 0;
    static inline std::atomic<std::uint32_t> told_rate = 0;

  private:
    Options options_;
    std::uint64_t at_ = 0;
};

inline engine::Opened_File Test_File(Test_Decoder::Options options) {
    return {std::make_unique<Test_Decoder>(options), {}};
}
