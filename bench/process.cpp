#include "bench/process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Looks without reaping, so that the pid stays its own until End.
bool Running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void End(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

double Cpu_Seconds(pid_t pid) {
    clockid_t clock;
    timespec time{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &time) != 0)
        throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

double Peak_Memory_MB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string name;
        double kb = 0;
        fields >> name >> kb;
        if (name == "VmHWM:") return kb / 1024;
    }
    return 0;
}

namespace {

std::string First_Line(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string line;
    std::getline(stream, line);
    return line;
}

} // namespace

Threads Threads_Of(pid_t pid) {
    std::vector<pid_t> ids;
    std::error_code gone; // the process may end while it is read
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone))
        ids.push_back(std::stoi(task.path().filename()));
    std::ranges::sort(ids);
    Threads threads;
    std::map<std::string, int> named;
    for (const pid_t id : ids) {
        const std::filesystem::path task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(id);
        const std::string name = First_Line(task / "comm");
        const std::string schedstat = First_Line(task / "schedstat"); // run time in ns, wait time, slices
        if (name.empty() || schedstat.empty()) continue;
        Thread_Use thread{name, std::stod(schedstat) * 1e-9, 0};
        if (const int number = ++named[name]; number > 1) thread.label += " " + std::to_string(number);
        std::ifstream status(task / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                thread.wake_ups += std::stod(line.substr(line.find(':') + 1));
        threads.push_back(thread);
    }
    return threads;
}

Threads Used_Since(const Threads& now, const Threads& before) {
    Threads used = now;
    for (Thread_Use& thread : used) {
        const auto earlier =
            std::ranges::find_if(before, [&](const Thread_Use& old) { return old.label == thread.label; });
        if (earlier == before.end()) continue;
        thread.cpu_seconds -= earlier->cpu_seconds;
        thread.wake_ups -= earlier->wake_ups;
    }
    return used;
}

double Wake_Ups(pid_t pid) {
    double wake_ups = 0;
    for (const Thread_Use& thread : Threads_Of(pid)) wake_ups += thread.wake_ups;
    return wake_ups;
}

pid_t Child_Named(const std::string& command) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // pid (comm) state ppid ...
        const std::size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && text.substr(open + 1, close - open - 1) == command) return std::stoi(name);
    }
    return 0;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Sleep_Seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
