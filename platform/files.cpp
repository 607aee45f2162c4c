#include <cstdlib>
#include <filesystem>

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

