// Writing little-endian file formats byte by byte, for the WAV, BMP and
// module files that tests and benchmarks make.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

inline void U8(std::string& out, unsigned value) { out += static_cast<char>(value & 0xFF); }
inline void Le16(std::string& out, unsigned value) {
    U8(out, value);
    U8(out, value >> 8);
}
inline void Le32(std::string& out, std::uint32_t value) {
    Le16(out, value & 0xFFFF);
    Le16(out, value >> 16);
}
// The text cut or padded with zeros to the field's width.
inline void Text(std::string& out, const std::string& text, std::size_t width) {
    out += text.substr(0, width);
    out.append(width - std::min(width, text.size()), '\0');
}
