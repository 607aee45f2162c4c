#include "tests/support/tone.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>

#include "tests/support/bytes.h"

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
    std::string bytes = "RIFF";
    Le32(bytes, 36 + data_bytes);
    bytes += "WAVEfmt ";
    Le32(bytes, 16);
    Le16(bytes, 1); // PCM
    Le16(bytes, 2);
    Le32(bytes, static_cast<std::uint32_t>(rate));
    Le32(bytes, static_cast<std::uint32_t>(rate * 4));
    Le16(bytes, 4);
    Le16(bytes, 16);
    bytes += "data";
    Le32(bytes, data_bytes);
    for (const std::int16_t sample : samples) Le16(bytes, static_cast<std::uint16_t>(sample));
    std::ofstream(path, std::ios::binary) << bytes;
}
