#include "platform/scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

int Scale_Of_Dpi(const char* dpi) {
    if (!dpi) return 1;
    char* end = nullptr;
    const double value = std::strtod(dpi, &end);
    if (end == dpi || !(value > 0)) return 1; // NaN fails the comparison too
    return static_cast<int>(std::clamp(std::floor(value / 96 + 0.5), 1.0, static_cast<double>(most_scale)));
}
