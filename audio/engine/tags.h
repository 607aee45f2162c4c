// What a file says of itself, for the desktop's media controls: its title
// and its length, read by the decoder that plays it.
#pragma once

#include <cstdint>
#include <string>

struct File_Tags {
    std::string title;           // empty where the file names none
    std::int64_t length_us = -1; // -1 where unknown
};

File_Tags Read_Tags(const std::string& file);
