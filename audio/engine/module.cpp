#include <libopenmpt/libopenmpt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "audio/engine/engine.h"

namespace {

struct Module_Decoder final : engine::Decoder {
    openmpt_module* module;
    std::int32_t rate;

    Module_Decoder(openmpt_module* module, std::uint32_t rate)
        : module(module), rate(static_cast<std::int32_t>(rate)) {}
    ~Module_Decoder() override { openmpt_module_destroy(module); }

    std::size_t Read(float* stereo, std::size_t frames) override {
        return openmpt_module_read_interleaved_float_stereo(module, rate, frames, stereo);
    }
};

struct File_Closer {
    int fd;
    ~File_Closer() { close(fd); }
};

bool Read_Whole(int fd, std::vector<char>& data) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    data.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t got = read(fd, data.data() + done, data.size() - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

// The C API, so that nothing can throw through the engine. libopenmpt keeps
// no reference to the file's bytes once the module is made.
std::unique_ptr<engine::Decoder> engine::Open_Module(int fd, std::uint32_t rate) {
    std::vector<char> data;
    {
        const File_Closer closer{fd};
        if (!Read_Whole(fd, data)) return nullptr;
    }
    openmpt_module* module =
        openmpt_module_create_from_memory2(data.data(), data.size(), openmpt_log_func_silent, nullptr,
                                           openmpt_error_func_ignore, nullptr, nullptr, nullptr, nullptr);
    if (!module) return nullptr;
    return std::make_unique<Module_Decoder>(module, rate);
}
