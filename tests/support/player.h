// The real korvelt binary, started for a whole-program test.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class Player {
  public:
    // Runs the binary with these arguments and this environment over a
    // minimal PATH, HOME and LANG, and nothing else of the test's: it
    // reaches a session bus only where the environment given names one.
    explicit Player(std::vector<std::pair<std::string, std::string>> environment,
                    const std::string& binary = "", std::vector<std::string> arguments = {});
    ~Player(); // kills it if it still runs
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    pid_t Pid() const { return pid_; }
    // The exit status once it ended within the time; -1 for a signal.
    std::optional<int> Wait_Exit(int timeout_ms);
    std::string Error_Output() const; // what it wrote on standard error

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string error_file_;
};

std::string Korvelt_Binary();
