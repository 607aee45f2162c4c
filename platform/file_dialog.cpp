#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/x11.h"

namespace {

std::string last_folder; // the chooser opens where the last file was chosen

bool On_Path(const char* program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool On_Kde() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop && std::strstr(desktop, "KDE");
}

// zenity on GTK desktops, kdialog on KDE; each is made transient for the
// skin window and shows every file, as "*.*" means every file here.
std::vector<std::string> Chooser_Command() {
    const bool has_zenity = On_Path("zenity");
    const bool has_kdialog = On_Path("kdialog");
    const std::string window = std::to_string(x11::windows[1].id);
    const std::string folder = last_folder.empty() ? "" : last_folder + "/";
    if (has_kdialog && (On_Kde() || !has_zenity)) {
        std::vector<std::string> command{"kdialog", "--title", "Open a file", "--getopenfilename",
                                         folder.empty() ? "." : folder};
        if (x11::windows[1].id) command.insert(command.end(), {"--attach", window});
        return command;
    }
    if (has_zenity) {
        std::vector<std::string> command{"zenity", "--file-selection", "--title=Open a file"};
        if (!folder.empty()) command.push_back("--filename=" + folder);
        if (x11::windows[1].id) command.push_back("--attach=" + window);
        return command;
    }
    return {};
}

pid_t Start_Chooser(const std::vector<std::string>& command, int& output) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) dup2(nothing, STDIN_FILENO);
        std::vector<char*> arguments;
        for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    if (child < 0) {
        close(pipe_ends[0]);
        return -1;
    }
    output = pipe_ends[0];
    return child;
}

} // namespace

// Runs the chooser as a child and reads the chosen name from its output,
// keeping the skin drawn meanwhile. Clicks on the skin are not acted on
// while it is open: the program is in here, not in its loop.
std::string Select_File(const char*, const char*) {
    Display* display = x11::Connect();
    const std::vector<std::string> command = Chooser_Command();
    if (command.empty()) {
        std::fputs("korvelt: no file chooser found; install zenity (or kdialog on KDE)\n", stderr);
        return "";
    }
    int output = -1;
    const pid_t child = Start_Chooser(command, output);
    if (child < 0) return "";

    std::string chosen;
    bool reading = true;
    while (reading) {
        x11::Flush_Drawing();
        XFlush(display);
        pollfd watched[2] = {{output, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
        if (poll(watched, 2, -1) < 0 && errno != EINTR) break;
        if (watched[0].revents) {
            char buffer[4096];
            const ssize_t count = read(output, buffer, sizeof buffer);
            if (count > 0)
                chosen.append(buffer, static_cast<std::size_t>(count));
            else if (count == 0 || errno != EINTR)
                reading = false;
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            x11::Dispatch(event);
        }
    }
    close(output);
    x11::Forget_Pointer();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";

    if (!chosen.empty() && chosen.back() == '\n') chosen.pop_back();
    const std::size_t slash = chosen.rfind('/');
    if (slash != std::string::npos && !chosen.empty()) last_folder = chosen.substr(0, slash);
    return chosen;
}
