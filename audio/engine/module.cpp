#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <libopenmpt/libopenmpt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "audio/engine/engine.h"

namespace {

// A module is loaded whole; anything larger is taken for a file chosen by mistake.
constexpr off_t largest_module = off_t{256} << 20;

struct Module_Decoder final : engine::Decoder {
    openmpt_module* module;
    std::int32_t rate = 0;

    explicit Module_Decoder(openmpt_module* module) : module(module) {}
    ~Module_Decoder() override { openmpt_module_destroy(module); }

    bool Set_Output_Rate(std::uint32_t output_rate) override {
        rate = static_cast<std::int32_t>(output_rate);
        return true;
    }
    bool Seek(std::uint64_t) override { return false; }

    std::size_t Read(float* stereo, std::size_t frames) override {
        return openmpt_module_read_interleaved_float_stereo(module, rate, frames, stereo);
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

} // namespace

// The C API, so that nothing can throw through the engine. libopenmpt keeps
// no reference to the file's bytes once the module is made.
openmpt_module* engine::Load_Module(int fd, bool& too_large) {
    too_large = false;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !Could_Be_Module(fd, status.st_size)) return nullptr;
    too_large = status.st_size > largest_module;
    if (too_large) return nullptr;
    std::vector<char> data(static_cast<std::size_t>(status.st_size));
    if (!Read_Start(fd, data)) return nullptr;
    openmpt_module* module =
        openmpt_module_create_from_memory2(data.data(), data.size(), openmpt_log_func_silent, nullptr,
                                           openmpt_error_func_ignore, nullptr, nullptr, nullptr, nullptr);
    // Every song of the file, one after the other.
    if (module) openmpt_module_select_subsong(module, -1);
    return module;
}

std::unique_ptr<engine::Decoder> engine::Open_Module(int fd) {
    bool too_large = false;
    openmpt_module* module = Load_Module(fd, too_large);
    close(fd);
    if (too_large)
        std::fprintf(stderr, "korvelt: the file is more than a module may be (%lld MB)\n",
                     static_cast<long long>(largest_module >> 20));
    if (!module) return nullptr;
    return std::make_unique<Module_Decoder>(module);
}
