// Any bytes, as the content of a file the user picked, through the engine
// as the player uses it: load, play about a second, free.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "audio/bass.h"
#include "audio/engine/engine.h"
#include "audio/engine/output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = engine::Start_Null_Output(44100);
    (void)started;

    const int file = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (file < 0) return 0;
    for (std::size_t written = 0; written < size;) {
        const ssize_t count = write(file, data + written, size - written);
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
    }
    const std::string name = "/proc/self/fd/" + std::to_string(file);

    const std::uint32_t handle = FUZZ_MODULES ? BASS_MusicLoad(false, name.c_str(), 0, 0, 0)
                                              : BASS_StreamCreateFile(false, name.c_str(), 0, 0, 0);
    if (handle) {
        FUZZ_MODULES ? BASS_MusicPlay(handle) : BASS_StreamPlay(handle, false, 0);
        engine::Render_Null(44100);
        FUZZ_MODULES ? BASS_MusicFree(handle) : BASS_StreamFree(handle);
        // Render through the fade until the channel is let go.
        for (int pass = 0; pass < 100 && engine::Channels_Held() > 0; ++pass) engine::Render_Null(1024);
    }
    close(file);
    return 0;
}
