// Other processes as the benchmarks see them: started with arguments and an
// environment, their CPU time and memory read from the kernel.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "tests/support/spawn.h"

using Environment = std::vector<std::pair<std::string, std::string>>;

bool Running(pid_t pid);
void End(pid_t pid); // kills and reaps it

// User plus system time of all its threads, living or gone, without its
// children, in nanoseconds: the kernel's clock, not its 10 ms ticks.
double Cpu_Seconds(pid_t pid);

double Peak_Memory_MB(pid_t pid); // its resident set at its largest, VmHWM

// Voluntary context switches of the threads it has now: how often it slept
// and woke again.
double Wake_Ups(pid_t pid);

// This process's child running `command` (as /proc shows its name), 0 if none.
pid_t Child_Named(const std::string& command);

double Now(); // monotonic, seconds
void Sleep_Seconds(double seconds);
