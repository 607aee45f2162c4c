#include "bench/render.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>
#include <libopenmpt/libopenmpt.h>
#include <mpg123.h>
#include <sndfile.h>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "audio/engine/output.h"

namespace {

constexpr std::size_t block_frames = engine::null_block_frames;

double Process_Seconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Renders block after block on the null output and hands each block to
// `look` until it says to stop.
template <typename Look> void Engine_Render(const std::string& path, File_Kind kind, std::size_t frames, Look look) {
    if (!engine::Start_Null_Output(render_rate)) throw std::runtime_error("the engine was already started");
    const bool module = kind == File_Kind::module;
    const std::uint32_t handle = module ? BASS_MusicLoad(false, path.c_str(), 0, 0, 0)
                                        : BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    while (BASS_ChannelIsActive(handle) == BASS_ACTIVE_STALLED) // the file opens on an engine thread
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (handle == 0 || !(module ? BASS_MusicPlay(handle) : BASS_StreamPlay(handle, false, 0)))
        throw std::runtime_error("the engine cannot play " + path);
    for (std::size_t done = 0; done < frames; done += block_frames)
        if (!look(engine::Render_Null(block_frames))) break;
    module ? BASS_MusicFree(handle) : BASS_StreamFree(handle);
    BASS_Free();
}

double Openmpt_Seconds(const std::string& path, double seconds) {
    const double begin = Process_Seconds();
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> data{std::istreambuf_iterator<char>(file), {}};
    openmpt_module* module = openmpt_module_create_from_memory2(data.data(), data.size(), openmpt_log_func_silent,
                                                                nullptr, openmpt_error_func_ignore, nullptr, nullptr,
                                                                nullptr, nullptr);
    if (!module) throw std::runtime_error("libopenmpt cannot load " + path);
    std::vector<float> block(2 * block_frames);
    const auto frames = static_cast<std::size_t>(seconds * render_rate);
    for (std::size_t done = 0; done < frames; done += block_frames)
        if (openmpt_module_read_interleaved_float_stereo(module, render_rate, block_frames, block.data()) == 0) break;
    openmpt_module_destroy(module);
    return Process_Seconds() - begin;
}

// At the file's own rate and channels, in floats, as the engine asks for them.
double Mpg123_Seconds(const std::string& path, double seconds) {
    const double begin = Process_Seconds();
    mpg123_handle* mpeg = mpg123_new(nullptr, nullptr);
    mpg123_param(mpeg, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0);
    if (mpg123_open(mpeg, path.c_str()) != MPG123_OK) throw std::runtime_error("libmpg123 cannot open " + path);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mpeg, &rate, &channels, &encoding) != MPG123_OK)
        throw std::runtime_error("libmpg123 cannot read " + path);
    std::vector<float> block(static_cast<std::size_t>(channels) * block_frames);
    const auto frames = static_cast<std::size_t>(seconds * static_cast<double>(rate));
    for (std::size_t done = 0; done < frames; done += block_frames) {
        std::size_t bytes = 0;
        const int status = mpg123_read(mpeg, block.data(), block.size() * sizeof(float), &bytes);
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT) break;
    }
    mpg123_delete(mpeg);
    return Process_Seconds() - begin;
}

double Sndfile_Seconds(const std::string& path, double seconds) {
    const double begin = Process_Seconds();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("libsndfile cannot open " + path);
    std::vector<float> block(static_cast<std::size_t>(info.channels) * block_frames);
    const auto frames = static_cast<std::size_t>(seconds * info.samplerate);
    for (std::size_t done = 0; done < frames; done += block_frames)
        if (sf_readf_float(file, block.data(), block_frames) <= 0) break;
    sf_close(file);
    return Process_Seconds() - begin;
}

} // namespace

double Engine_Render_Seconds(const std::string& path, File_Kind kind, double seconds) {
    const double begin = Process_Seconds();
    Engine_Render(path, kind, static_cast<std::size_t>(seconds * render_rate),
                  [](const std::vector<float>&) { return true; });
    return Process_Seconds() - begin;
}

double Library_Render_Seconds(const std::string& path, File_Kind kind, double seconds) {
    switch (kind) {
    case File_Kind::module: return Openmpt_Seconds(path, seconds);
    case File_Kind::mpeg: return Mpg123_Seconds(path, seconds);
    case File_Kind::sound_file: return Sndfile_Seconds(path, seconds);
    }
    return 0;
}

std::size_t Engine_Leading_Frames(const std::string& path, File_Kind kind, float threshold) {
    std::size_t leading = 0;
    Engine_Render(path, kind, 10 * render_rate, [&](const std::vector<float>& block) {
        for (std::size_t i = 0; i < block.size(); ++i)
            if (std::fabs(block[i]) > threshold) {
                leading += i / 2;
                return false;
            }
        leading += block_frames;
        return true;
    });
    return leading;
}
