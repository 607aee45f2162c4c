#include "tests/support/chooser.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

Chooser::Chooser() {
    char folder[] = "/tmp/korvelt-chooser-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp");
    folder_ = folder;
    std::ofstream script(folder_ + "/zenity");
    script << "#!/bin/sh\n"
              "printf '%s\\n' \"$*\" >> \""
           << folder_
           << "/calls\"\n"
              // A person takes a moment to choose; a real chooser's window
              // also takes the click that opened it.
              "echo $$ > \""
           << folder_
           << "/pid\"\n"
              "pwd -P > \""
           << folder_
           << "/folder\"\n"
              "[ -f \""
           << folder_
           << "/fail\" ] && exit 1\n"
              "[ -f \""
           << folder_
           << "/flood\" ] && exec yes\n"
              "sleep 0.3\n"
              "[ -f \""
           << folder_
           << "/hang\" ] && exec sleep 60\n"
              "[ -f \""
           << folder_ << "/leave\" ] && { sleep 60 & echo $! > \"" << folder_
           << "/child\"; }\n"
              "[ -f \""
           << folder_
           << "/choice\" ] || exit 1\n"
              "cat \""
           << folder_ << "/choice\"\n";
    script.close();
    std::filesystem::permissions(folder_ + "/zenity", std::filesystem::perms::owner_all);
}

namespace {

pid_t Pid_In(const std::string& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    return in >> pid ? pid : 0;
}

} // namespace

Chooser::~Chooser() {
    if (const pid_t child = Pid_In(folder_ + "/child")) kill(child, SIGKILL);
    std::filesystem::remove_all(folder_);
}

std::string Chooser::Path() const {
    const char* path = std::getenv("PATH");
    return folder_ + ":" + (path ? path : "/usr/bin:/bin");
}

void Chooser::Choose(const std::string& name) const {
    std::ofstream(folder_ + "/choice", std::ios::binary) << name << '\n';
}

void Chooser::Cancel() const { std::filesystem::remove(folder_ + "/choice"); }

void Chooser::Set_Behaviour(const char* name) const {
    for (const char* other : {"fail", "flood", "hang", "leave"})
        std::filesystem::remove(folder_ + "/" + other);
    std::ofstream(folder_ + "/" + name) << '\n';
}

void Chooser::Hang() const { Set_Behaviour("hang"); }

void Chooser::Fail_At_Once() const { Set_Behaviour("fail"); }
void Chooser::Flood() const { Set_Behaviour("flood"); }
void Chooser::Leave_Child() const { Set_Behaviour("leave"); }

bool Chooser::Running() const {
    const pid_t pid = Pid_In(folder_ + "/pid");
    return pid > 0 && kill(pid, 0) == 0;
}

std::string Chooser::Working_Folder() const {
    std::ifstream file(folder_ + "/folder");
    std::string folder;
    std::getline(file, folder);
    return folder;
}

void Chooser::Kill() const {
    if (const pid_t pid = Pid_In(folder_ + "/pid")) kill(pid, SIGKILL);
    std::filesystem::remove(folder_ + "/hang");
}

std::string Chooser::Calls() const {
    std::ifstream file(folder_ + "/calls");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
