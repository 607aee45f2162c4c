#include "tests/engine/modules.h"

#include "tests/support/bytes.h"
#include <cstdint>
#include <vector>

namespace {

constexpr int rows = 64;
constexpr int note_rows[] = {0, 16, 32, 48};
constexpr std::size_t sample_length = 64; // one period of the square

std::vector<std::int8_t> Square() {
    std::vector<std::int8_t> wave(sample_length);
    for (std::size_t i = 0; i < sample_length; ++i) wave[i] = i < sample_length / 2 ? 64 : -64;
    return wave;
}

bool Has_Note(int row) {
    for (const int note_row : note_rows)
        if (row == note_row) return true;
    return false;
}

void Bytes(std::string& out, std::size_t count, char value = 0) { out.append(count, value); }
void Be16(std::string& out, unsigned value) {
    U8(out, value >> 8);
    U8(out, value);
}
void Set_Le16(std::string& out, std::size_t at, unsigned value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
void Set_Le32(std::string& out, std::size_t at, std::uint32_t value) {
    Set_Le16(out, at, value & 0xFFFF);
    Set_Le16(out, at + 2, value >> 16);
}
// S3M's parapointers count 16-byte paragraphs.
std::size_t Align16(std::string& out) {
    Bytes(out, (16 - out.size() % 16) % 16);
    return out.size() / 16;
}

} // namespace

std::string Mod_Module() {
    std::string out;
    Text(out, "korvelt mod", 20);
    Text(out, "square", 22);
    Be16(out, sample_length / 2); // lengths count words
    U8(out, 0);                   // finetune
    U8(out, 64);                  // volume
    Be16(out, 0);                 // loop start
    Be16(out, sample_length / 2); // loop length
    for (int sample = 2; sample <= 31; ++sample) {
        Bytes(out, 28);
        Be16(out, 1); // no loop
    }
    U8(out, 1);   // orders
    U8(out, 127); // restart
    Bytes(out, 128);
    out += "M.K.";
    const unsigned periods[] = {428, 381, 339, 320}; // C D E F
    int note = 0;
    for (int row = 0; row < rows; ++row)
        for (int channel = 0; channel < 4; ++channel) {
            if (channel == 0 && Has_Note(row)) {
                const unsigned period = periods[note++];
                U8(out, period >> 8); // sample 1: high nibble 0
                U8(out, period);
                U8(out, 1 << 4);
                U8(out, 0);
            } else if (channel == 1 && row == 0) {
                U8(out, 0);
                U8(out, 0);
                U8(out, 0x0F); // speed
                U8(out, 2);
            } else {
                Bytes(out, 4);
            }
        }
    for (const std::int8_t value : Square()) U8(out, static_cast<unsigned>(value));
    return out;
}

std::string S3m_Module() {
    std::string out;
    Text(out, "korvelt s3m", 28);
    U8(out, 0x1A);
    U8(out, 16); // module
    Bytes(out, 2);
    Le16(out, 2);      // orders
    Le16(out, 1);      // instruments
    Le16(out, 1);      // patterns
    Le16(out, 0);      // flags
    Le16(out, 0x1320); // Scream Tracker 3.20
    Le16(out, 2);      // unsigned samples
    out += "SCRM";
    U8(out, 64);   // global volume
    U8(out, 2);    // speed
    U8(out, 125);  // tempo
    U8(out, 0xB0); // stereo, master volume 48
    U8(out, 0);
    U8(out, 0); // no panning table
    Bytes(out, 8);
    Le16(out, 0);
    U8(out, 0); // left
    U8(out, 8); // right
    Bytes(out, 30, static_cast<char>(0xFF));
    U8(out, 0); // orders
    U8(out, 0xFF);
    const std::size_t instrument_pointer = out.size();
    Le16(out, 0);
    const std::size_t pattern_pointer = out.size();
    Le16(out, 0);

    Set_Le16(out, instrument_pointer, static_cast<unsigned>(Align16(out)));
    const std::size_t instrument = out.size();
    U8(out, 1); // sample
    Text(out, "square.raw", 12);
    Bytes(out, 3); // where the data is, set below
    Le32(out, sample_length);
    Le32(out, 0);             // loop begin
    Le32(out, sample_length); // loop end
    U8(out, 64);              // volume
    U8(out, 0);
    U8(out, 0); // not packed
    U8(out, 1); // looped
    Le32(out, 8363);
    Bytes(out, 12);
    Text(out, "square", 28);
    out += "SCRS";

    Set_Le16(out, pattern_pointer, static_cast<unsigned>(Align16(out)));
    const std::size_t pattern = out.size();
    Le16(out, 0);                                      // packed length, set below
    const unsigned notes[] = {0x40, 0x42, 0x44, 0x45}; // C-4 D-4 E-4 F-4
    int note = 0;
    for (int row = 0; row < rows; ++row) {
        if (Has_Note(row)) {
            U8(out, 0x20); // channel 0, note and instrument
            U8(out, notes[note++]);
            U8(out, 1);
        }
        U8(out, 0);
    }
    Set_Le16(out, pattern, static_cast<unsigned>(out.size() - pattern));

    const std::size_t data = Align16(out);
    out[instrument + 0x0D] = static_cast<char>(data >> 16);
    Set_Le16(out, instrument + 0x0E, static_cast<unsigned>(data & 0xFFFF));
    for (const std::int8_t value : Square()) U8(out, static_cast<unsigned>(value + 128));
    return out;
}

std::string Xm_Module() {
    std::string out;
    out += "Extended Module: ";
    Text(out, "korvelt xm", 20);
    U8(out, 0x1A);
    Text(out, "korvelt tests", 20);
    Le16(out, 0x0104);
    Le32(out, 276); // header size, from this field on
    Le16(out, 1);   // orders
    Le16(out, 0);   // restart
    Le16(out, 2);   // channels
    Le16(out, 1);   // patterns
    Le16(out, 1);   // instruments
    Le16(out, 1);   // linear frequencies
    Le16(out, 2);   // speed
    Le16(out, 125); // tempo
    Bytes(out, 256);

    Le32(out, 9); // pattern header size
    U8(out, 0);
    Le16(out, rows);
    const std::size_t packed_size = out.size();
    Le16(out, 0);
    const std::size_t pattern = out.size();
    const unsigned notes[] = {49, 51, 53, 54}; // C-4 D-4 E-4 F-4
    int note = 0;
    for (int row = 0; row < rows; ++row) {
        if (Has_Note(row)) {
            U8(out, 0x83); // packed: note and instrument
            U8(out, notes[note++]);
            U8(out, 1);
        } else {
            U8(out, 0x80);
        }
        U8(out, 0x80); // second channel empty
    }
    Set_Le16(out, packed_size, static_cast<unsigned>(out.size() - pattern));

    const std::size_t instrument = out.size();
    Le32(out, 263); // instrument header size
    Text(out, "square", 22);
    U8(out, 0);
    Le16(out, 1); // samples
    Le32(out, 40);
    Bytes(out, 96);      // every note plays sample 1
    Bytes(out, 48 + 48); // envelopes, unused
    Bytes(out, 2 + 6 + 2 + 4);
    Le16(out, 0); // fadeout
    out.resize(instrument + 263);
    Le32(out, sample_length);
    Le32(out, 0);             // loop start
    Le32(out, sample_length); // loop length
    U8(out, 64);              // volume
    U8(out, 0);               // finetune
    U8(out, 1);               // forward loop, 8-bit
    U8(out, 128);             // panning
    U8(out, 0);               // relative note
    U8(out, 0);
    Text(out, "square", 22);
    std::int8_t previous = 0; // the data is stored as differences
    for (const std::int8_t value : Square()) {
        U8(out, static_cast<unsigned>(static_cast<std::int8_t>(value - previous)));
        previous = value;
    }
    return out;
}

std::string It_Module() { return It_Songs(1); }

std::string It_Songs(int songs) {
    const auto count = static_cast<unsigned>(songs);
    std::string out;
    out += "IMPM";
    Text(out, "korvelt it", 26);
    Le16(out, 0x1004);
    Le16(out, 2 * count); // orders
    Le16(out, 0);         // instruments: sample mode
    Le16(out, 1);         // samples
    Le16(out, count);     // patterns
    Le16(out, 0x0214);    // made with
    Le16(out, 0x0214);    // compatible with
    Le16(out, 0x0009);    // stereo, linear slides
    Le16(out, 0);
    U8(out, 128); // global volume
    U8(out, 48);  // mix volume
    U8(out, 2);   // speed
    U8(out, 125); // tempo
    U8(out, 128); // separation
    U8(out, 0);
    Le16(out, 0); // no message
    Le32(out, 0);
    Le32(out, 0);
    for (int channel = 0; channel < 64; ++channel) U8(out, channel < 2 ? 32 : 32 + 128); // centre; off
    Bytes(out, 64, 64);                                                                  // channel volumes
    // Each song one pattern, ended by "---": the next is reached only as a song of its own.
    for (unsigned song = 0; song < count; ++song) {
        U8(out, song);
        U8(out, 255);
    }
    const std::size_t sample_pointer = out.size();
    Le32(out, 0);
    const std::size_t pattern_pointers = out.size();
    for (unsigned song = 0; song < count; ++song) Le32(out, 0);

    Set_Le32(out, sample_pointer, static_cast<std::uint32_t>(out.size()));
    out += "IMPS";
    Text(out, "square.raw", 12);
    U8(out, 0);
    U8(out, 64);          // global volume
    U8(out, 0x01 | 0x10); // has data, looped
    U8(out, 64);          // volume
    Text(out, "square", 26);
    U8(out, 0x01); // signed
    U8(out, 32);   // panning
    Le32(out, sample_length);
    Le32(out, 0);             // loop begin
    Le32(out, sample_length); // loop end
    Le32(out, 8363);
    Le32(out, 0); // sustain loop
    Le32(out, 0);
    const std::size_t data_pointer = out.size();
    Le32(out, 0);
    Bytes(out, 4); // vibrato

    for (unsigned song = 0; song < count; ++song) {
        Set_Le32(out, pattern_pointers + 4 * song, static_cast<std::uint32_t>(out.size()));
        const std::size_t pattern = out.size();
        Le16(out, 0); // packed length, set below
        Le16(out, rows);
        Bytes(out, 4);
        const unsigned notes[] = {60, 62, 64, 65}; // C-5 D-5 E-5 F-5, an octave higher each song
        int note = 0;
        for (int row = 0; row < rows; ++row) {
            if (Has_Note(row)) {
                U8(out, 1 | 0x80); // channel 1, with a mask
                U8(out, 0x03);     // note and sample
                U8(out, notes[note++] + 12 * song);
                U8(out, 1);
            }
            U8(out, 0);
        }
        Set_Le16(out, pattern, static_cast<unsigned>(out.size() - pattern - 8));
    }

    Set_Le32(out, data_pointer, static_cast<std::uint32_t>(out.size()));
    for (const std::int8_t value : Square()) U8(out, static_cast<unsigned>(value));
    return out;
}
