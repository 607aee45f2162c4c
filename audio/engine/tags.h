// What a file says of itself, for the desktop's media controls: its title
// and its length, read by the decoder that plays it.
#pragma once

#include <cstdint>
#include <string>

struct File_Tags {
    std::string title;           // empty where the file names none
    std::int64_t length_us = -1; // -1 where unknown
};

// A C name, as the BASS_* calls have, so that the program finds it in the
// engine library at run time. Leaves `tags` as it is for a file it cannot read.
extern "C" void Read_Tags(const char* file, File_Tags* tags);
