// Reading the info picture's file, apart from putting it on the X server.
#pragma once

#include <vector>

#include "platform/platform.h"

struct Picture_Pixels {
    int width = 0;
    int height = 0;
    std::vector<Colour> pixels; // row by row
};

// False for a file that is not a BMP SDL can read, or too large for X.
bool Read_Bmp(const char* file_name, Picture_Pixels& picture);
// The header alone: a BMP whose file can hold the pixels it claims.
bool Bmp_Header_Fits(const char* file_name);
