// The parts from their modules beside the engine, each loaded by the first
// file that needs it. A module that cannot be loaded is not looked for again.
#include <mutex>

#include "audio/engine/parts.h"
#include "platform/library.h"

namespace {

template <typename Call> struct Part {
    const char* module;
    const char* entry;
    std::once_flag looked_for{};
    Call call = nullptr; // nullptr where the module cannot be loaded

    Call Find() {
        // The part lies in the engine's own data, which tells where the engine is.
        std::call_once(looked_for, [this] { Find_Call(Load_Library_Beside(this, module), entry, call); });
        return call;
    }
};

Part<decltype(&Korvelt_Open_Sound_File)> sound_file{"korvelt-sndfile.so", "Korvelt_Open_Sound_File"};
Part<decltype(&Korvelt_Open_Mpeg)> mpeg{"korvelt-mpeg.so", "Korvelt_Open_Mpeg"};
Part<decltype(&Korvelt_Open_Module)> module{"korvelt-module.so", "Korvelt_Open_Module"};
Part<decltype(&Korvelt_Make_Resampler)> resampler{"korvelt-resampler.so", "Korvelt_Make_Resampler"};

} // namespace

std::unique_ptr<engine::Source> engine::parts::Open_Sound_File(int fd, File_Info& info) {
    const auto call = sound_file.Find();
    return std::unique_ptr<Source>(call ? call(fd, &info) : nullptr);
}

std::unique_ptr<engine::Source> engine::parts::Open_Mpeg(int fd, File_Info& info) {
    const auto call = mpeg.Find();
    return std::unique_ptr<Source>(call ? call(fd, &info) : nullptr);
}

std::unique_ptr<engine::Decoder> engine::parts::Open_Module(int fd, File_Info& info) {
    const auto call = module.Find();
    return std::unique_ptr<Decoder>(call ? call(fd, &info) : nullptr);
}

std::unique_ptr<engine::Resampling> engine::parts::Make_Resampler(Downmix& input, double input_rate,
                                                                  double output_rate) {
    const auto call = resampler.Find();
    return std::unique_ptr<Resampling>(call ? call(&input, input_rate, output_rate) : nullptr);
}
