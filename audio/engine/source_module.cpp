#include <algorithm>
#include <cerrno>
#include <cmath>
#include <libopenmpt/libopenmpt.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "audio/engine/pipeline.h"

namespace {

// A module is loaded whole; anything larger is taken for a file chosen by mistake.
constexpr off_t largest_module = off_t{256} << 20;

constexpr double end_fade_seconds = 0.005;

// libopenmpt renders at these rates only.
constexpr bool Module_Rate(std::uint32_t rate) { return rate >= 8000 && rate <= 192000; }

// Every song of the file, one after the other, each played as libopenmpt
// plays it alone, cut at its length where the next one starts: the file's
// time is where that order is.
struct Module_Decoder final : engine::Decoder {
    openmpt_module* module = nullptr;
    std::int32_t rate = 0;
    std::vector<double> starts; // each song's, in seconds from the file's start
    double length = 0;          // all songs'
    std::size_t song = 0;
    std::uint64_t at = 0; // the frame of the file read next
    bool past_the_end = false;

    ~Module_Decoder() override {
        if (module) openmpt_module_destroy(module);
    }

    std::uint64_t Frame_At(double seconds) const {
        return static_cast<std::uint64_t>(std::llround(seconds * rate));
    }
    // libopenmpt renders a little past a song's length (its last tick);
    // every song is cut there, the last one too, so that the file ends at
    // the length it tells, its last milliseconds faded out so that the cut
    // makes no click.
    std::uint64_t Song_End() const { return Frame_At(song + 1 < starts.size() ? starts[song + 1] : length); }

    bool Set_Output_Rate(std::uint32_t output_rate) override {
        rate = static_cast<std::int32_t>(output_rate);
        return Module_Rate(output_rate);
    }

    // libopenmpt lands on the row that holds the time, which may start a
    // little later; a time past the end is the last row, which still plays:
    // there the sound is over.
    std::optional<std::uint64_t> Seek(std::uint64_t frame) override {
        if (rate == 0) return std::nullopt;
        const double seconds = static_cast<double>(frame) / rate;
        // The end as told in whole microseconds may fall a frame short of it.
        const std::uint64_t end = Frame_At(length);
        past_the_end = frame >= end || end - frame == 1;
        if (past_the_end) return at = Frame_At(length);
        song = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), seconds) -
                                        starts.begin() - 1);
        openmpt_module_select_subsong(module, static_cast<std::int32_t>(song));
        const double landed = openmpt_module_set_position_seconds(module, seconds - starts[song]);
        return at = Frame_At(starts[song] + landed);
    }

    // The frames read from `at` on, where they fall in the last moments before `end`.
    void Fade_Before(std::uint64_t end, float* stereo, std::size_t frames) const {
        const std::uint64_t fade = Frame_At(end_fade_seconds);
        for (std::size_t i = 0; i < frames; ++i) {
            const std::uint64_t left = end - (at + i);
            if (left >= fade) continue;
            const float gain = static_cast<float>(left) / static_cast<float>(fade);
            stereo[2 * i] *= gain;
            stereo[2 * i + 1] *= gain;
        }
    }

    std::size_t Read(float* stereo, std::size_t frames) override {
        std::size_t done = 0;
        while (!past_the_end && done < frames) {
            const std::uint64_t end = Song_End();
            if (at >= end) {
                if (song + 1 >= starts.size()) break;
                openmpt_module_select_subsong(module, static_cast<std::int32_t>(++song));
                continue;
            }
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, end - at));
            const std::size_t got =
                openmpt_module_read_interleaved_float_stereo(module, rate, wanted, stereo + 2 * done);
            if (song + 1 == starts.size()) Fade_Before(end, stereo + 2 * done, got);
            done += got;
            at = got > 0 ? at + got : end; // a song that ends early is over
        }
        return done;
    }
};

// The first data.size() bytes of the file.
bool Read_Start(int fd, std::vector<char>& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t got = pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// libopenmpt's answer from the opening bytes and the size alone.
bool Could_Be_Module(int fd, off_t size) {
    std::vector<char> opening(
        std::min(openmpt_probe_file_header_get_recommended_size(), static_cast<std::size_t>(size)));
    return Read_Start(fd, opening) &&
           openmpt_probe_file_header(OPENMPT_PROBE_FILE_HEADER_FLAGS_DEFAULT, opening.data(), opening.size(),
                                     static_cast<std::uint64_t>(size), openmpt_log_func_silent, nullptr,
                                     openmpt_error_func_ignore, nullptr, nullptr,
                                     nullptr) == OPENMPT_PROBE_FILE_HEADER_RESULT_SUCCESS;
}

std::string Metadata(openmpt_module* module, const char* key) {
    const char* text = openmpt_module_get_metadata(module, key);
    if (!text) return {};
    std::string copy = text;
    openmpt_free_string(text);
    return copy;
}

} // namespace

// The C API, so that nothing can throw through the engine. libopenmpt keeps
// no reference to the file's bytes once the module is made.
std::unique_ptr<engine::Decoder> engine::Open_Module(int fd, File_Info& info) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_size > largest_module || !Could_Be_Module(fd, status.st_size))
        return nullptr;
    std::vector<char> data(static_cast<std::size_t>(status.st_size));
    if (!Read_Start(fd, data)) return nullptr;
    auto decoder = std::make_unique<Module_Decoder>();
    openmpt_module* module = decoder->module =
        openmpt_module_create_from_memory2(data.data(), data.size(), openmpt_log_func_silent, nullptr,
                                           openmpt_error_func_ignore, nullptr, nullptr, nullptr, nullptr);
    if (!module) return nullptr;
    // A move lands where playing from the start would be, samples and all.
    openmpt_module_ctl_set_boolean(module, "seek.sync_samples", 1);
    const std::int32_t songs = std::max(1, openmpt_module_get_num_subsongs(module));
    for (std::int32_t song = 0; song < songs; ++song) {
        openmpt_module_select_subsong(module, song);
        decoder->starts.push_back(decoder->length);
        decoder->length += openmpt_module_get_duration_seconds(module);
    }
    openmpt_module_select_subsong(module, 0);
    File_Info read;
    read.title = Metadata(module, "title");
    read.artist = Metadata(module, "artist");
    read.length_us = std::llround(decoder->length * 1e6);
    info = std::move(read);
    return decoder;
}
