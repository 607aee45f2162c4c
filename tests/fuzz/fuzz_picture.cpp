// Any bytes, as the content of the info picture's file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int file = memfd_create("fuzz-picture", MFD_CLOEXEC);
    if (file < 0) return 0;
    if (write(file, data, size) != static_cast<ssize_t>(size)) {
        close(file);
        return 0;
    }
    Picture_Pixels picture;
    if (Read_Bmp(("/proc/self/fd/" + std::to_string(file)).c_str(), picture) &&
        picture.pixels.size() !=
            static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        __builtin_trap();
    close(file);
    return 0;
}
