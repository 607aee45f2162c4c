// A private pulse server with one null sink, for tests that play through a
// real sound server: PulseAudio, or PipeWire with its pulse server and
// WirePlumber on a session bus of its own. Its own folder, socket and
// configuration, no system services.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class Pulse_Server {
  public:
    static constexpr int rate = 44100; // of the recording

    enum class Flavour { pulseaudio, pipewire };
    struct Options {
        Flavour flavour = Flavour::pulseaudio;
        int sink_rate = 44100;
    };

    Pulse_Server();                         // PulseAudio at 44100 Hz
    explicit Pulse_Server(Options options); // started, with its sink the default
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
    void Freeze();  // stops answering, as a stuck daemon (SIGSTOP)
    void Thaw();

    // Records the sink's monitor in the background, float stereo at `rate`;
    // returns once sound (silence included) arrives. Replaces an earlier recording.
    void Start_Recording();
    void Stop_Recording();                // what it recorded stays until the next starts
    std::vector<float> Recording() const; // interleaved, all of it so far
    std::size_t Recorded() const;         // frames so far
    // Sound louder than `audible` after frame `from` of the recording, within the time.
    bool Heard_After(std::size_t from, int timeout_ms = 5000) const;
    // Nothing heard for half a second, once what the server had queued has played out.
    bool Silent() const;
    static constexpr double audible = 0.05;

    int Sink_Rate() const { return options_.sink_rate; }
    int Playback_Streams() const;            // sink inputs from clients
    std::vector<int> Playback_Rates() const; // the sample rate of each, as the server lists them
    std::vector<std::string> Playback_Formats() const; // the sample format of each: "s16le", "float32le"
    std::string Sink_Format() const;                  // the test sink's

  private:
    void Start();
    void Start_Pulseaudio();
    void Start_Pipewire();
    Options options_;
    std::string folder_;
    std::string socket_;
    std::vector<pid_t> servers_; // what makes up the server, started in this order
    pid_t recorder_ = -1;
};
