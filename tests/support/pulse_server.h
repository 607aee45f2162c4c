// A private PulseAudio with one null sink, for tests that play through a real
// sound server: its own folder, socket and configuration, no system services.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class Pulse_Server {
  public:
    static constexpr int rate = 44100; // of the sink and of the recording

    Pulse_Server(); // started, and answering
    ~Pulse_Server();
    Pulse_Server(const Pulse_Server&) = delete;
    Pulse_Server& operator=(const Pulse_Server&) = delete;

    // PULSE_SERVER and the rest a client of this server needs (no
    // autospawn, no cookie from the real home). SDL picks its driver itself,
    // as it does for a user.
    std::vector<std::pair<std::string, std::string>> Client_Environment() const;
    void Set_Client_Environment() const; // into this process's own

    void Kill();    // goes away at once, as a crashed server; the recording ends with it
    void Restart(); // on the same socket, killing it first if it runs

    // Records the sink's monitor in the background, float stereo at `rate`;
    // returns once sound (silence included) arrives. Replaces an earlier recording.
    void Start_Recording();
    std::vector<float> Recording() const; // interleaved, all of it so far

  private:
    void Start();
    std::string folder_;
    std::string socket_;
    pid_t server_ = -1;
    pid_t recorder_ = -1;
};
