#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/x11.h"

namespace {

constexpr std::size_t most_output = 64 * 1024; // a path is far shorter; more is no answer
constexpr int chooser_end_grace_ms = 500;      // to end on SIGTERM, before SIGKILL
// The longest sleep while it is open: the desktop's requests are carried out
// between sleeps, and without a pidfd its end is looked for.
constexpr int chooser_look_ms = 20;

// The program enters its own folder at start; the chooser runs where the
// user started it. Taken before main, as that is before the change.
const std::string start_folder = [] {
    const std::string folder = Current_Folder();
    return folder.empty() ? std::string("/") : folder;
}();

std::string last_folder; // the chooser opens where the last file was chosen
bool chooser_open = false;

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

std::string First_Folder() {
    if (!last_folder.empty()) return last_folder + "/";
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/" : start_folder + "/";
}

// zenity on GTK desktops, kdialog on KDE; each is made transient for the
// skin window and shows every file, as "*.*" means every file here.
std::vector<std::string> Chooser_Command() {
    const bool has_zenity = On_Path("zenity");
    const bool has_kdialog = On_Path("kdialog");
    const std::string window = std::to_string(x11::windows[skin_window].id);
    const std::string folder = First_Folder();
    if (has_kdialog && (On_Kde() || !has_zenity)) {
        std::vector<std::string> command{"kdialog", "--title", "Open a file", "--getopenfilename", folder};
        if (x11::windows[skin_window].id) command.insert(command.end(), {"--attach", window});
        return command;
    }
    if (has_zenity) {
        std::vector<std::string> command{"zenity", "--file-selection", "--title=Open a file",
                                         "--filename=" + folder};
        if (x11::windows[skin_window].id) command.push_back("--attach=" + window);
        return command;
    }
    return {};
}

struct Chooser {
    pid_t pid = -1;
    int output = -1; // its standard output
    int ended = -1;  // readable once it has ended
};

// Everything the child needs is made before fork: between fork and exec
// only system calls run, as another thread may hold the allocator's lock.
Chooser Start_Chooser(const std::vector<std::string>& command) {
    std::vector<char*> arguments;
    for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const char* folder = start_folder.c_str();

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        if (nothing >= 0) dup2(nothing, STDIN_FILENO);
        close_range(3, ~0u, 0);
        if (chdir(folder) != 0) _exit(126);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    if (nothing >= 0) close(nothing);
    if (pid < 0) {
        close(pipe_ends[0]);
        return {};
    }
    return {pid, pipe_ends[0], static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
}

// Waits for it to end, asking it to first, and then telling it to.
void End_Chooser(const Chooser& chooser) {
    kill(chooser.pid, SIGTERM);
    pollfd ended{chooser.ended, POLLIN, 0};
    if (chooser.ended < 0 || poll(&ended, 1, chooser_end_grace_ms) <= 0) kill(chooser.pid, SIGKILL);
}

// Reads what it wrote; false once it wrote more than any answer can be.
bool Read_Output(int output, std::string& chosen) {
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(output, buffer, sizeof buffer);
        if (count <= 0) return true;
        chosen.append(buffer, static_cast<std::size_t>(count));
        if (chosen.size() > most_output) return false;
    }
}

} // namespace

// Runs the chooser as a child and reads the chosen name from its output,
// keeping the skin drawn and the desktop's requests carried out meanwhile.
// Clicks on the skin are not acted on while it is open, nor after: the
// program is in here, not in its loop.
// The wait ends when the chooser ends (a child of its own may keep its
// output open), and on a close request from the desktop.
std::string Select_File(const char*, const char*) {
    x11::Connect();
    const std::vector<std::string> command = Chooser_Command();
    if (command.empty()) {
        Say("no file chooser found; install zenity (or kdialog on KDE)");
        x11::Spend_Buttons();
        return "";
    }
    const Chooser chooser = Start_Chooser(command);
    if (chooser.pid < 0) return "";
    fcntl(chooser.output, F_SETFL, O_NONBLOCK);

    std::string chosen;
    bool answered = true;
    bool output_open = true;
    bool ending = false;
    chooser_open = true;
    for (;;) {
        pollfd watched[2] = {{output_open ? chooser.output : -1, POLLIN, 0}, {chooser.ended, POLLIN, 0}};
        x11::Wait(chooser_look_ms, x11::Wake::on_event, watched);
        if (watched[0].revents) {
            if (!Read_Output(chooser.output, chosen)) answered = false;
            if (watched[0].revents & (POLLHUP | POLLERR)) output_open = false;
        }
        if (!ending && (!answered || Close_Requested())) {
            End_Chooser(chooser);
            ending = true;
            answered = false;
        }
        int status = 0;
        const pid_t reaped = waitpid(chooser.pid, &status, WNOHANG);
        if (reaped == 0) continue;
        // What it wrote before it ended is still in the pipe.
        if (reaped == chooser.pid && answered && !Read_Output(chooser.output, chosen)) answered = false;
        if (reaped != chooser.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) answered = false;
        break;
    }
    chooser_open = false;
    close(chooser.output);
    if (chooser.ended >= 0) close(chooser.ended);
    x11::Spend_Buttons();
    if (!answered) return "";

    if (!chosen.empty() && chosen.back() == '\n') chosen.pop_back();
    const std::size_t slash = chosen.rfind('/');
    if (slash != std::string::npos && !chosen.empty()) last_folder = chosen.substr(0, slash);
    return chosen;
}

bool File_Chooser_Open() { return chooser_open; }
