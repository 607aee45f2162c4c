#include <SDL2/SDL.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/stat.h>

#include "platform/library.h"
#include "platform/picture.h"

namespace {

constexpr long largest_side = 32767; // X's limit for a pixmap
// Far more than the info window's 510 x 510 shows; what SDL and the
// conversion take for it stays within a few hundred megabytes.
constexpr long long most_pixels = 4096LL * 4096;
// An RLE picture cannot plausibly spread one byte of its file over more pixels.
constexpr long most_pixels_per_rle_byte = 256;

long Little_Endian(const unsigned char* bytes, int count) {
    unsigned long value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return count == 4 ? static_cast<std::int32_t>(value) : static_cast<long>(value);
}

// SDL2 is loaded when the picture is first read, so that the program starts
// without mapping it and the libraries under it.
struct Sdl_Calls {
    decltype(&SDL_RWFromFile) RWFromFile = nullptr;
    decltype(&SDL_LoadBMP_RW) LoadBMP_RW = nullptr;
    decltype(&SDL_ConvertSurfaceFormat) ConvertSurfaceFormat = nullptr;
    decltype(&SDL_FreeSurface) FreeSurface = nullptr;
};

const Sdl_Calls* Sdl() {
    static const Sdl_Calls* loaded = [] {
        static Sdl_Calls calls;
        void* library = Load_Library(sdl_library);
        const bool found = library && Find_Call(library, "SDL_RWFromFile", calls.RWFromFile) &&
                           Find_Call(library, "SDL_LoadBMP_RW", calls.LoadBMP_RW) &&
                           Find_Call(library, "SDL_ConvertSurfaceFormat", calls.ConvertSurfaceFormat) &&
                           Find_Call(library, "SDL_FreeSurface", calls.FreeSurface);
        return found ? &calls : nullptr;
    }();
    return loaded;
}

} // namespace

// SDL sizes its surface from the header before it reads any pixel, so a
// few bytes that claim a huge picture would take gigabytes. Such a header
// is refused when the file cannot hold the pixels it claims.
bool Bmp_Header_Fits(const char* file_name) {
    FILE* file = std::fopen(file_name, "rb");
    if (!file) return false;
    unsigned char header[34] = {};
    struct stat status {};
    const bool read =
        std::fread(header, 1, sizeof header, file) == sizeof header && fstat(fileno(file), &status) == 0;
    std::fclose(file);
    if (!read || header[0] != 'B' || header[1] != 'M') return false;

    const long header_size = Little_Endian(header + 14, 4);
    const bool core = header_size == 12; // the oldest header, with 16-bit sizes
    const long width = core ? Little_Endian(header + 18, 2) : Little_Endian(header + 18, 4);
    const long height = std::labs(core ? Little_Endian(header + 20, 2) : Little_Endian(header + 22, 4));
    const long bits = core ? Little_Endian(header + 24, 2) : Little_Endian(header + 28, 2);
    const long compression = core ? 0 : Little_Endian(header + 30, 4);
    if (width <= 0 || height <= 0 || width > largest_side || height > largest_side || bits <= 0 || bits > 32)
        return false;

    if (static_cast<long long>(width) * height > most_pixels) return false;

    const long long file_size = status.st_size;
    const bool run_length = compression == 1 || compression == 2;
    if (run_length) return width * height <= most_pixels_per_rle_byte * file_size;
    const long long row_bytes = (width * bits + 31) / 32 * 4;
    return row_bytes * height <= file_size;
}

bool Read_Bmp(const char* file_name, Picture_Pixels& picture) {
    const Sdl_Calls* sdl = Sdl();
    if (!sdl || !Bmp_Header_Fits(file_name)) return false;
    SDL_Surface* loaded = sdl->LoadBMP_RW(sdl->RWFromFile(file_name, "rb"), 1);
    if (!loaded) return false;
    SDL_Surface* rgb = sdl->ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_XRGB8888, 0);
    sdl->FreeSurface(loaded);
    if (!rgb) return false;
    bool fits = rgb->w > 0 && rgb->h > 0;
    try {
        if (fits) picture.pixels.resize(static_cast<std::size_t>(rgb->w) * static_cast<std::size_t>(rgb->h));
    } catch (const std::bad_alloc&) {
        fits = false;
    }
    if (fits) {
        picture.width = rgb->w;
        picture.height = rgb->h;
        Colour* pixel = picture.pixels.data();
        for (int y = 0; y < rgb->h; ++y) {
            const auto* row =
                reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(rgb->pixels) + y * rgb->pitch);
            for (int x = 0; x < rgb->w; ++x)
                *pixel++ = (row[x] >> 16 & 0xFF) | (row[x] & 0xFF00) | (row[x] & 0xFF) << 16;
        }
    }
    sdl->FreeSurface(rgb);
    return fits;
}
