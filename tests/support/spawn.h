// Starting the servers and clients that tests run beside the player.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Runs the program (looked up on PATH) with exactly this environment
// ("NAME=value" entries), standard input from /dev/null, its output into
// `output` and its errors appended to `errors`; the same file for both keeps
// them in order. Throws when it cannot be started.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::string& output = "/dev/null", const std::string& errors = "/dev/null");

// This process's environment with these variables set (an empty value
// removes the variable), for Spawn.
std::vector<std::string> Environment_With(const std::vector<std::pair<std::string, std::string>>& changes);

// A server listening on this socket takes a connection.
bool Accepts(const std::string& socket_path);

// Sends the signal (after waking a frozen process, so that it takes it),
// waits up to five seconds for the process to end, then kills it: a server
// that does not end never holds a test up. pid becomes -1.
void Stop_Process(pid_t& pid, int signal);
