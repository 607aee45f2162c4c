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

// What one thread has used so far: the scheduler's CPU time, to the
// nanosecond, and its context switches, voluntary and involuntary, each a
// wake-up after a sleep or a preemption.
struct Thread_Use {
    std::string label; // its name, numbered from the second of that name on: "korvelt", "korvelt 2"
    double cpu_seconds = 0;
    double wake_ups = 0;
};
using Threads = std::vector<Thread_Use>;

Threads Threads_Of(pid_t pid); // the threads it has now, in the order they were made
// What each used between the two readings; a thread new since counts whole.
Threads Used_Since(const Threads& now, const Threads& before);
double Wake_Ups(pid_t pid); // of the threads it has now

// This process's child running `command` (as /proc shows its name), 0 if none.
pid_t Child_Named(const std::string& command);

double Now(); // monotonic, seconds
void Sleep_Seconds(double seconds);
