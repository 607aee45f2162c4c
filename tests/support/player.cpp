#include "tests/support/player.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/x_server.h"

std::string Korvelt_Binary() { return KORVELT_BINARY; }

Player::Player(std::vector<std::pair<std::string, std::string>> environment, const std::string& binary,
               std::vector<std::string> arguments) {
    char error_template[] = "/tmp/korvelt-stderr-XXXXXX";
    const int error_fd = mkstemp(error_template);
    if (error_fd < 0) throw std::runtime_error("mkstemp");
    error_file_ = error_template;
    const std::string program = binary.empty() ? Korvelt_Binary() : binary;
    pid_ = fork();
    if (pid_ == 0) {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvelt-no-bus", 1);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        dup2(error_fd, STDERR_FILENO);
        const int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, STDIN_FILENO);
        // Started from somewhere else than its own folder, as from a menu.
        if (chdir("/") != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(error_fd);
}

Player::~Player() {
    if (!status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(error_file_.c_str());
}

std::optional<int> Player::Wait_Exit(int timeout_ms) {
    Eventually(
        [&] {
            if (status_) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return status_.has_value();
        },
        timeout_ms);
    return status_;
}

std::string Player::Error_Output() const {
    std::ifstream file(error_file_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
