#include "bench/render.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>
#include <libopenmpt/libopenmpt.h>
#include <mpg123.h>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "audio/engine/output.h"

namespace {

constexpr std::size_t block_frames = engine::null_block_frames;

double Thread_Seconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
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

double Openmpt_Seconds(const std::string& path, std::size_t frames) {
    const double begin = Thread_Seconds();
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> data{std::istreambuf_iterator<char>(file), {}};
    openmpt_module* module = openmpt_module_create_from_memory2(data.data(), data.size(), openmpt_log_func_silent,
                                                                nullptr, openmpt_error_func_ignore, nullptr, nullptr,
                                                                nullptr, nullptr);
    if (!module) throw std::runtime_error("libopenmpt cannot load " + path);
    std::vector<float> block(2 * block_frames);
    for (std::size_t done = 0; done < frames; done += block_frames)
        if (openmpt_module_read_interleaved_float_stereo(module, render_rate, block_frames, block.data()) == 0) break;
    openmpt_module_destroy(module);
    return Thread_Seconds() - begin;
}

double Mpg123_Seconds(const std::string& path, std::size_t frames) {
    const double begin = Thread_Seconds();
    mpg123_handle* mpeg = mpg123_new(nullptr, nullptr);
    mpg123_param(mpeg, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(mpeg);
    mpg123_format(mpeg, render_rate, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(mpeg, path.c_str()) != MPG123_OK) throw std::runtime_error("libmpg123 cannot open " + path);
    std::vector<float> block(2 * block_frames);
    for (std::size_t done = 0; done < frames; done += block_frames) {
        std::size_t bytes = 0;
        const int status = mpg123_read(mpeg, block.data(), block.size() * sizeof(float), &bytes);
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT) break;
    }
    mpg123_delete(mpeg);
    return Thread_Seconds() - begin;
}

} // namespace

double Engine_Render_Seconds(const std::string& path, File_Kind kind, std::size_t frames) {
    const double begin = Thread_Seconds();
    Engine_Render(path, kind, frames, [](const std::vector<float>&) { return true; });
    return Thread_Seconds() - begin;
}

double Library_Render_Seconds(const std::string& path, File_Kind kind, std::size_t frames) {
    return kind == File_Kind::module ? Openmpt_Seconds(path, frames) : Mpg123_Seconds(path, frames);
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
