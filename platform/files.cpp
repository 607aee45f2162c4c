#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

void Enter_Program_Directory() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) std::filesystem::current_path(program.parent_path(), error);
    if (error) {
        Say("cannot enter the program's folder: " + error.message());
        std::exit(EXIT_FAILURE);
    }
}

void End_Program() { std::exit(EXIT_SUCCESS); }

// Only a regular file is something to play: a FIFO, a device or a folder
// would block or fail in the decoders.
bool File_Exists(const std::string& name) {
    struct stat status {};
    return stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}
