#include <SDL2/SDL.h>

#include "platform/picture.h"

namespace {

constexpr int largest_side = 32767; // X's limit for a pixmap

} // namespace

bool Read_Bmp(const char* file_name, Picture_Pixels& picture) {
    SDL_Surface* loaded = SDL_LoadBMP(file_name);
    if (!loaded) return false;
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_XRGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!rgb) return false;
    const bool fits = rgb->w > 0 && rgb->h > 0 && rgb->w <= largest_side && rgb->h <= largest_side;
    if (fits) {
        picture.width = rgb->w;
        picture.height = rgb->h;
        picture.pixels.resize(static_cast<std::size_t>(rgb->w) * static_cast<std::size_t>(rgb->h));
        Colour* pixel = picture.pixels.data();
        for (int y = 0; y < rgb->h; ++y) {
            const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(rgb->pixels) + y * rgb->pitch);
            for (int x = 0; x < rgb->w; ++x) *pixel++ = (row[x] >> 16 & 0xFF) | (row[x] & 0xFF00) | (row[x] & 0xFF) << 16;
        }
    }
    SDL_FreeSurface(rgb);
    return fits;
}
