#include "bench/module_file.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <vector>

#include "tests/support/bytes.h"

namespace {

constexpr int channels = 8;
constexpr int rows = 64;
constexpr int c4 = 49; // XM's note number of C-4

// Chord roots in semitones from C-4, one pattern each: A minor, F, C, G.
constexpr int roots[] = {-3, -7, 0, -5};
constexpr int orders[] = {0, 1, 2, 3, 0};

struct Instrument {
    const char* name;
    std::vector<std::int8_t> data;
    bool looped;
    int relative_note; // a 64-sample cycle sounds an octave low without it
};

std::vector<std::int8_t> Cycle(double (*shape)(double)) {
    std::vector<std::int8_t> data(64);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::int8_t>(std::lround(60 * shape(static_cast<double>(i) / 64)));
    return data;
}

// Drums are one-shots recorded at 8363 Hz, the rate C-4 plays a sample at.
std::vector<std::int8_t> Kick() {
    std::vector<std::int8_t> data(3000);
    double phase = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const double t = static_cast<double>(i) / 8363;
        phase += 2 * std::numbers::pi * (50 + 120 * std::exp(-t * 30)) / 8363;
        data[i] = static_cast<std::int8_t>(std::lround(120 * std::exp(-t * 8) * std::sin(phase)));
    }
    return data;
}

std::vector<std::int8_t> Noise(std::size_t length, double decay) {
    std::vector<std::int8_t> data(length);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < data.size(); ++i) {
        state = state * 1664525 + 1013904223;
        const double white = static_cast<double>(state >> 24) / 128 - 1;
        data[i] = static_cast<std::int8_t>(std::lround(100 * white * std::exp(-static_cast<double>(i) / decay)));
    }
    return data;
}

std::vector<Instrument> Instruments() {
    return {
        {"saw", Cycle([](double x) { return 2 * x - 1; }), true, 12},
        {"square", Cycle([](double x) { return x < 0.5 ? 0.8 : -0.8; }), true, 12},
        {"triangle", Cycle([](double x) { return x < 0.5 ? 4 * x - 1 : 3 - 4 * x; }), true, 12},
        {"kick", Kick(), false, 0},
        {"snare", Noise(4000, 900), false, 0},
        {"hat", Noise(800, 150), false, 0},
    };
}
enum { saw = 1, square, triangle, kick, snare, hat };

struct Cell {
    int note = 0, instrument = 0, volume = 0, effect = 0, parameter = 0;
};


Cell Note(int note, int instrument, int volume) { return {note, instrument, 0x10 + volume, 0, 0}; }

std::vector<Cell> Row(int pattern, int row) {
    const int root = roots[pattern];
    const int third = pattern == 0 ? 3 : 4;
    std::vector<Cell> cells(channels);
    if (row % 4 == 0) cells[0] = Note(c4 + root - 24 + (row % 8 == 4 ? 12 : 0), saw, 48);
    if (row % 32 == 0) {
        cells[1] = Note(c4 + root, triangle, 36);
        cells[2] = Note(c4 + root + third, triangle, 32);
        cells[3] = Note(c4 + root + 7, triangle, 32);
    } else {
        for (int channel = 1; channel <= 3; ++channel) cells[static_cast<std::size_t>(channel)] = {0, 0, 0, 0x0A, 0x01};
    }
    // Roots, fifths and octaves fit every chord of the progression.
    constexpr int tune[16] = {0, 7, 12, 7, 0, 7, 12, 14, 12, 7, 5, 7, 0, -5, 0, 7};
    if (row % 2 == 0)
        cells[4] = Note(c4 + 12 + root + tune[(row / 2) % 16], square, 28);
    else
        cells[4] = {0, 0, 0, 0x04, 0x34}; // vibrato on the held note
    if (row % 8 == 0) cells[5] = Note(c4, kick, 64);
    if (row % 8 == 4) cells[6] = Note(c4, snare, 44);
    if (row % 2 == 0) cells[7] = Note(c4 + 12, hat, row % 4 == 0 ? 24 : 14);
    return cells;
}

void Put_Cell(std::string& out, const Cell& cell) {
    if (!cell.note && !cell.instrument && !cell.volume && !cell.effect) {
        U8(out, 0x80); // packed, nothing
        return;
    }
    U8(out, static_cast<unsigned>(cell.note));
    U8(out, static_cast<unsigned>(cell.instrument));
    U8(out, static_cast<unsigned>(cell.volume));
    U8(out, static_cast<unsigned>(cell.effect));
    U8(out, static_cast<unsigned>(cell.parameter));
}

} // namespace

void Write_Module(const std::string& path) {
    const std::vector<Instrument> instruments = Instruments();
    std::string out = "Extended Module: ";
    Text(out, "korvelt bench", 20);
    U8(out, 0x1A);
    Text(out, "korvelt bench", 20);
    Le16(out, 0x0104);
    Le32(out, 276); // header size, from this field on
    Le16(out, std::size(orders));
    Le16(out, 0); // restart
    Le16(out, channels);
    Le16(out, std::size(roots)); // patterns
    Le16(out, static_cast<unsigned>(instruments.size()));
    Le16(out, 1);   // linear frequencies
    Le16(out, 6);   // speed
    Le16(out, 125); // tempo
    for (const int order : orders) U8(out, static_cast<unsigned>(order));
    out.append(256 - std::size(orders), '\0');

    for (int pattern = 0; pattern < static_cast<int>(std::size(roots)); ++pattern) {
        Le32(out, 9); // pattern header size
        U8(out, 0);
        Le16(out, rows);
        const std::size_t size_at = out.size();
        Le16(out, 0);
        const std::size_t start = out.size();
        for (int row = 0; row < rows; ++row)
            for (const Cell& cell : Row(pattern, row)) Put_Cell(out, cell);
        const std::size_t size = out.size() - start;
        out[size_at] = static_cast<char>(size & 0xFF);
        out[size_at + 1] = static_cast<char>(size >> 8);
    }

    for (const Instrument& instrument : instruments) {
        const std::size_t header = out.size();
        Le32(out, 263); // instrument header size
        Text(out, instrument.name, 22);
        U8(out, 0);
        Le16(out, 1);  // samples
        Le32(out, 40); // sample header size
        out.resize(header + 263); // every note plays sample 1; no envelopes
        const auto length = static_cast<std::uint32_t>(instrument.data.size());
        Le32(out, length);
        Le32(out, 0);                              // loop start
        Le32(out, instrument.looped ? length : 0); // loop length
        U8(out, 64);                               // volume
        U8(out, 0);                                // finetune
        U8(out, instrument.looped ? 1 : 0);        // forward loop, 8-bit
        U8(out, 128);                              // panning
        U8(out, static_cast<unsigned>(instrument.relative_note));
        U8(out, 0);
        Text(out, instrument.name, 22);
        std::int8_t previous = 0; // stored as differences
        for (const std::int8_t value : instrument.data) {
            U8(out, static_cast<unsigned>(static_cast<std::int8_t>(value - previous)));
            previous = value;
        }
    }
    std::ofstream(path, std::ios::binary) << out;
}
