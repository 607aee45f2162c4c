// Writes the application icon as a PNG for the desktop's icon theme, from the
// same pixels as the window's own icon, so that the two never differ.
// Usage: write_icon FILE.png

#include <cstdint>
#include <cstdio>
#include <string>

#include "resources/icon.h"

namespace {

using Bytes = std::string;

void Put_Big_Endian(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
}

std::uint32_t Crc32(const Bytes& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char byte : data) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (crc & 1 ? 0xEDB88320 : 0);
    }
    return ~crc;
}

void Put_Chunk(Bytes& png, const Bytes& type, const Bytes& data) {
    Put_Big_Endian(png, static_cast<std::uint32_t>(data.size()));
    const Bytes typed = type + data;
    png += typed;
    Put_Big_Endian(png, Crc32(typed));
}

// A zlib stream of one stored block: the icon is too small for compression
// to be worth a library.
Bytes Stored_Zlib(const Bytes& data) {
    Bytes out = "\x78\x01\x01"; // zlib header, then the final block, stored
    const auto length = static_cast<std::uint16_t>(data.size());
    const auto complement = static_cast<std::uint16_t>(~length);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(complement & 0xFF);
    out += static_cast<char>(complement >> 8);
    out += data;
    std::uint32_t a = 1, b = 0;
    for (const char byte : data) {
        a = (a + static_cast<unsigned char>(byte)) % 65521;
        b = (b + a) % 65521;
    }
    Put_Big_Endian(out, b << 16 | a);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_icon FILE.png\n");
        return 2;
    }

    constexpr int row_bytes = 1 + icon_size * 4;
    static_assert(row_bytes * icon_size <= 0xFFFF, "one stored block holds the whole icon");
    Bytes pixels;
    for (int y = 0; y < icon_size; ++y) {
        pixels += '\0'; // no filter
        for (int x = 0; x < icon_size; ++x) {
            const char digit = icon_rows[y][x];
            const std::uint32_t argb = icon_palette[(digit <= '9' ? digit - '0' : digit - 'A' + 10) & 15];
            for (const int shift : {16, 8, 0, 24}) pixels += static_cast<char>(argb >> shift & 0xFF);
        }
    }

    Bytes header;
    Put_Big_Endian(header, icon_size);
    Put_Big_Endian(header, icon_size);
    header += Bytes("\x08\x06\x00\x00\x00", 5); // 8 bits a channel, RGBA, no interlace

    Bytes png = "\x89PNG\r\n\x1A\n";
    Put_Chunk(png, "IHDR", header);
    Put_Chunk(png, "IDAT", Stored_Zlib(pixels));
    Put_Chunk(png, "IEND", "");

    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(png.data(), 1, png.size(), file) != png.size() || std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
