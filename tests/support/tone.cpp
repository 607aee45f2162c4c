#include "tests/support/tone.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>

namespace {

void Put(std::ofstream& file, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.put(static_cast<char>(value >> (8 * i) & 0xFF));
}

} // namespace

void Write_Tone_Wav(const std::string& path, const std::vector<Tone>& tones, int rate) {
    std::vector<std::int16_t> samples;
    double phase = 0;
    for (const Tone& tone : tones) {
        const auto frames = static_cast<long>(tone.seconds * rate);
        for (long i = 0; i < frames; ++i) {
            const auto value = static_cast<std::int16_t>(std::lround(16383 * std::sin(phase)));
            samples.push_back(value);
            samples.push_back(value);
            phase += 2 * std::numbers::pi * tone.frequency / rate;
        }
    }
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::ofstream file(path, std::ios::binary);
    file.write("RIFF", 4);
    Put(file, 36 + data_bytes, 4);
    file.write("WAVEfmt ", 8);
    Put(file, 16, 4);
    Put(file, 1, 2); // PCM
    Put(file, 2, 2);
    Put(file, static_cast<std::uint32_t>(rate), 4);
    Put(file, static_cast<std::uint32_t>(rate * 4), 4);
    Put(file, 4, 2);
    Put(file, 16, 2);
    file.write("data", 4);
    Put(file, data_bytes, 4);
    for (const std::int16_t sample : samples) Put(file, static_cast<std::uint16_t>(sample), 2);
}
