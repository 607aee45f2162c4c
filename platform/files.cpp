/*
 * Finds paths from the current directory and the running executable, with an empty string for
 * failure. Absolute_Path resolves a relative name against the directory at the time of the call,
 * so its answer can change once Enter_Program_Directory has run.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/platform.h"

std::string Current_Folder() {
    char folder[PATH_MAX];
    return getcwd(folder, sizeof folder) ? std::string(folder) : std::string();
}

std::string Absolute_Path(const std::string& name) {
    if (name.empty() || name.front() == '/') return name;
    const std::string folder = Current_Folder();
    if (folder.empty()) return {};
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

std::string Program_Folder() {
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program);
    // readlink cuts a long target short without an error, so a full buffer counts as failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof program) return {};
    std::string folder(program, static_cast<std::size_t>(length));
    // Keeps the last slash: /opt/a/b becomes /opt/a/.
    folder.erase(folder.find_last_of('/') + 1);
    return folder;
}

void Enter_Program_Directory() {
    const std::string folder = Program_Folder();
    if (folder.empty() || chdir(folder.c_str()) != 0) {
        Say(std::string("cannot enter the program's folder: ") +
            (folder.empty() ? "/proc/self/exe cannot be read" : std::strerror(errno)));
        std::exit(EXIT_FAILURE);
    }
}

void End_Program() { std::exit(EXIT_SUCCESS); }
