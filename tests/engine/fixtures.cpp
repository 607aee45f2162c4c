#include "tests/engine/fixtures.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <libopenmpt/libopenmpt.h>
#include <mpg123.h>
#include <numbers>
#include <sndfile.h>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "audio/bass.h"

namespace {

// Interleaved samples with `channels` per frame, as stereo.
std::vector<float> To_Stereo(const std::vector<float>& samples, int channels) {
    const std::size_t width = static_cast<std::size_t>(channels);
    const std::size_t frames = samples.size() / width;
    std::vector<float> stereo(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        stereo[2 * i] = samples[i * width];
        stereo[2 * i + 1] = samples[i * width + (channels > 1 ? 1 : 0)];
    }
    return stereo;
}

} // namespace

Temp_Folder::Temp_Folder() {
    char path[] = "/tmp/korvelt-engine-XXXXXX";
    if (!mkdtemp(path)) throw std::runtime_error("cannot make a temporary folder");
    path_ = path;
}

Temp_Folder::~Temp_Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void Write_Tone(const std::string& path, const Tone& tone, int format) {
    SF_INFO info{};
    info.samplerate = tone.rate;
    info.channels = tone.channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("libsndfile cannot write " + path + ": " + sf_strerror(nullptr));
    const auto frames = static_cast<std::size_t>(tone.seconds * tone.rate);
    std::vector<float> samples(frames * static_cast<std::size_t>(tone.channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int channel = 0; channel < tone.channels; ++channel) {
            const double turns = tone.frequency * static_cast<double>(i) / tone.rate - channel / 4.0;
            samples[i * static_cast<std::size_t>(tone.channels) + static_cast<std::size_t>(channel)] =
                static_cast<float>(tone.level * std::sin(2 * std::numbers::pi * turns));
        }
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

void Write_Ramp(const std::string& path, int frames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("libsndfile cannot write " + path);
    std::vector<float> samples(2 * static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i / 2) / 1e6f;
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

void Write_Level(const std::string& path, float level, int frames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("libsndfile cannot write " + path);
    const std::vector<float> samples(2 * static_cast<std::size_t>(frames), level);
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

void Write_Bytes(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string Read_Bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(file), {}};
}

bool Run_Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::vector<float> Sndfile_Decode(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("libsndfile cannot read " + path);
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    samples.resize(
        static_cast<std::size_t>(sf_readf_float(file, samples.data(), info.frames) * info.channels));
    sf_close(file);
    return To_Stereo(samples, info.channels);
}

std::vector<float> Mpg123_Decode(const std::string& path, long& rate) {
    mpg123_handle* mpeg = mpg123_new(nullptr, nullptr);
    mpg123_param(mpeg, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
    int channels = 0, encoding = 0;
    if (mpg123_open(mpeg, path.c_str()) != MPG123_OK ||
        mpg123_getformat(mpeg, &rate, &channels, &encoding) != MPG123_OK) {
        mpg123_delete(mpeg);
        throw std::runtime_error("libmpg123 cannot read " + path);
    }
    mpg123_scan(mpeg); // as the engine does, for the file's exact length
    std::vector<float> samples;
    std::vector<float> block(4096);
    for (;;) {
        std::size_t done = 0;
        const int status = mpg123_read(mpeg, block.data(), block.size() * sizeof(float), &done);
        samples.insert(samples.end(), block.begin(), block.begin() + static_cast<long>(done / sizeof(float)));
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT) break;
    }
    mpg123_delete(mpeg);
    return To_Stereo(samples, channels);
}

std::vector<float> Openmpt_Render(const std::string& path, int rate) {
    const std::string data = Read_Bytes(path);
    openmpt_module* module = openmpt_module_create_from_memory2(data.data(), data.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!module) throw std::runtime_error("libopenmpt cannot load " + path);
    std::vector<float> stereo;
    std::vector<float> block(2 * 1024);
    while (const std::size_t frames =
               openmpt_module_read_interleaved_float_stereo(module, rate, 1024, block.data()))
        stereo.insert(stereo.end(), block.begin(), block.begin() + static_cast<long>(2 * frames));
    openmpt_module_destroy(module);
    return stereo;
}

std::size_t Openmpt_Told_Frames(const std::string& path, int rate) {
    const std::string data = Read_Bytes(path);
    openmpt_module* module = openmpt_module_create_from_memory2(data.data(), data.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!module) throw std::runtime_error("libopenmpt cannot load " + path);
    const double seconds = openmpt_module_get_duration_seconds(module);
    openmpt_module_destroy(module);
    return static_cast<std::size_t>(std::llround(seconds * rate));
}

std::string Openmpt_Type(const std::string& path) {
    const std::string data = Read_Bytes(path);
    openmpt_module* module = openmpt_module_create_from_memory2(data.data(), data.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!module) return "";
    const char* type = openmpt_module_get_metadata(module, "type");
    const std::string result = type;
    openmpt_free_string(type);
    openmpt_module_destroy(module);
    return result;
}

std::string Difference(const std::vector<float>& engine, const std::vector<float>& reference,
                       float tolerance) {
    std::ostringstream words;
    if (engine.size() != reference.size()) {
        words << "engine has " << engine.size() / 2 << " frames, reference " << reference.size() / 2;
        return words.str();
    }
    for (std::size_t i = 0; i < engine.size(); ++i)
        if (!(std::fabs(engine[i] - reference[i]) <= tolerance)) {
            words << "frame " << i / 2 << (i % 2 ? " right" : " left") << ": engine " << engine[i]
                  << ", reference " << reference[i];
            return words.str();
        }
    return "";
}

// A file opens in well under a second; a hang is the fault this shows.
std::uint32_t Wait_Opened(std::uint32_t handle) {
    for (int wait = 0; wait < 10000 && BASS_ChannelIsActive(handle) == BASS_ACTIVE_STALLED; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return handle;
}

HSTREAM Load_Stream(const std::string& path) {
    return Wait_Opened(BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0));
}

HMUSIC Load_Music(const std::string& path) {
    return Wait_Opened(BASS_MusicLoad(false, path.c_str(), 0, 0, 0));
}

Engine_Without_Device::Engine_Without_Device(std::uint32_t rate) {
    if (!engine::Start_Null_Output(rate)) throw std::runtime_error("the engine did not start");
}

Engine_Without_Device::~Engine_Without_Device() { BASS_Free(); }

int Open_Descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

namespace {

long Status_Kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    throw std::runtime_error("no " + field + " in /proc/self/status");
}

} // namespace

long Resident_Kb() { return Status_Kb("VmRSS"); }

long Peak_Kb() { return Status_Kb("VmHWM"); }

long Reset_Peak_Kb() {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long resident = Resident_Kb();
    if (Peak_Kb() > resident + 1024) throw std::runtime_error("the peak of resident memory was not reset");
    return resident;
}
