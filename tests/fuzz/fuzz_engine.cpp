// Any bytes, as the content of a file the user picked, through the engine
// as the player uses it: opened as the program opens it (the engine tries a
// file the module loader refuses as a stream), what it says of itself, about
// a second played, moves within it; then through the mixer: load, play about
// a second, free.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "audio/bass.h"
#include "audio/engine/decoder.h"
#include "audio/engine/engine.h"
#include "audio/engine/output.h"

namespace {

constexpr std::uint32_t rate = 48000; // most seeds are at 44100 Hz: they go through the resampler

// Reads up to `frames`, in blocks.
void Play(engine::Decoder& decoder, std::size_t frames) {
    std::vector<float> block(2 * 4096);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t got = decoder.Read(block.data(), 4096);
        if (got == 0) break;
        done += got;
    }
}

void Through_The_Pipeline(const char* name) {
    engine::Opened_File opened =
        engine::Open_File(name, FUZZ_MODULES ? engine::Kind::module : engine::Kind::stream);
    if (!opened.decoder || !opened.decoder->Set_Output_Rate(rate)) return;
    // What the media controls would show, read as they would read it.
    volatile std::size_t shown =
        opened.info.title.size() + opened.info.artist.size() + opened.info.album.size();
    (void)shown;
    Play(*opened.decoder, rate / 2);
    for (const std::uint64_t frame : {std::uint64_t{rate / 10}, std::uint64_t{0}, std::uint64_t{1} << 40}) {
        opened.decoder->Seek(frame);
        Play(*opened.decoder, 4096);
    }
}

void Through_The_Mixer(const char* name) {
    static const bool started = engine::Start_Null_Output(44100);
    (void)started;
    const bool module = FUZZ_MODULES;
    const std::uint32_t handle =
        module ? BASS_MusicLoad(false, name, 0, 0, 0) : BASS_StreamCreateFile(false, name, 0, 0, 0);
    // Played before its file is open, as the program may.
    module ? BASS_MusicPlay(handle) : BASS_StreamPlay(handle, false, 0);
    while (BASS_ChannelIsActive(handle) == BASS_ACTIVE_STALLED)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine::Render_Null(44100);
    module ? BASS_MusicFree(handle) : BASS_StreamFree(handle);
    // Render through the fade until the channel is let go.
    for (int pass = 0; pass < 100 && engine::Channels_Held() > 0; ++pass) engine::Render_Null(1024);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int file = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (file < 0) return 0;
    for (std::size_t written = 0; written < size;) {
        const ssize_t count = write(file, data + written, size - written);
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
    }
    const std::string name = "/proc/self/fd/" + std::to_string(file);
    Through_The_Pipeline(name.c_str());
    Through_The_Mixer(name.c_str());
    close(file);
    return 0;
}
