// Writes the application icon for the desktop's icon theme, from the same
// pixels as the window's own icon, so that the two never differ: a PNG of
// the given size (each pixel the nearest of the icon's), or a scalable SVG
// of one square a pixel.
// Usage: write_icon SIZE FILE.png | write_icon FILE.svg

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// A zlib stream of stored blocks: the icon is too small for compression to
// be worth a library.
Bytes Stored_Zlib(const Bytes& data) {
    Bytes out = "\x78\x01"; // zlib header
    constexpr std::size_t block = 0xFFFF;
    for (std::size_t at = 0; at == 0 || at < data.size(); at += block) {
        const std::size_t size = std::min(block, data.size() - at);
        out += static_cast<char>(at + size >= data.size() ? 1 : 0); // the last block, stored
        const auto length = static_cast<std::uint16_t>(size);
        const auto complement = static_cast<std::uint16_t>(~length);
        out += static_cast<char>(length & 0xFF);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(complement & 0xFF);
        out += static_cast<char>(complement >> 8);
        out.append(data, at, size);
    }
    std::uint32_t a = 1, b = 0;
    for (const char byte : data) {
        a = (a + static_cast<unsigned char>(byte)) % 65521;
        b = (b + a) % 65521;
    }
    Put_Big_Endian(out, b << 16 | a);
    return out;
}

std::uint32_t Pixel(int x, int y) { // 0xAARRGGBB
    const char digit = icon_rows[y][x];
    return icon_palette[(digit <= '9' ? digit - '0' : digit - 'A' + 10) & 15];
}

Bytes Png(int size) {
    Bytes pixels;
    for (int y = 0; y < size; ++y) {
        pixels += '\0'; // no filter
        for (int x = 0; x < size; ++x) {
            const std::uint32_t argb = Pixel(x * icon_size / size, y * icon_size / size);
            for (const int shift : {16, 8, 0, 24}) pixels += static_cast<char>(argb >> shift & 0xFF);
        }
    }
    Bytes header;
    Put_Big_Endian(header, static_cast<std::uint32_t>(size));
    Put_Big_Endian(header, static_cast<std::uint32_t>(size));
    header += Bytes("\x08\x06\x00\x00\x00", 5); // 8 bits a channel, RGBA, no interlace

    Bytes png = "\x89PNG\r\n\x1A\n";
    Put_Chunk(png, "IHDR", header);
    Put_Chunk(png, "IDAT", Stored_Zlib(pixels));
    Put_Chunk(png, "IEND", "");
    return png;
}

Bytes Svg() {
    Bytes svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\" "
                "shape-rendering=\"crispEdges\">\n";
    char square[128];
    for (int y = 0; y < icon_size; ++y) {
        for (int x = 0; x < icon_size; ++x) {
            const std::uint32_t argb = Pixel(x, y);
            if ((argb >> 24) == 0) continue;
            std::snprintf(
                square, sizeof square,
                "<rect x=\"%d\" y=\"%d\" width=\"1\" height=\"1\" fill=\"#%06X\" fill-opacity=\"%.3f\"/>\n",
                x, y, static_cast<unsigned>(argb & 0xFFFFFF), (argb >> 24) / 255.0);
            svg += square;
        }
    }
    return svg + "</svg>\n";
}

} // namespace

int main(int argc, char** argv) {
    const int size = argc == 3 ? std::atoi(argv[1]) : 0;
    if (!(argc == 3 && size > 0 && size <= 1024) && !(argc == 2 && std::string(argv[1]).ends_with(".svg"))) {
        std::fprintf(stderr, "usage: write_icon SIZE FILE.png | write_icon FILE.svg\n");
        return 2;
    }
    const char* name = argv[argc - 1];
    const Bytes image = argc == 3 ? Png(size) : Svg();
    std::FILE* file = std::fopen(name, "wb");
    if (!file || std::fwrite(image.data(), 1, image.size(), file) != image.size() || std::fclose(file) != 0) {
        std::perror(name);
        return 1;
    }
    return 0;
}
