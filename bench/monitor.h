// A sink's monitor, recorded by parec at low latency and at the sink's own
// rate, with the moments its bytes arrive. Those put every recorded sample
// on this process's clock, so that the first sample of a sound has a time.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class Monitor {
  public:
    Monitor(const std::string& pulse_server, const std::string& sink, int rate, const std::string& folder);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // When the sink took the first sample louder than `threshold` at or
    // after `after` (on Now()'s clock), waiting until `within` seconds after
    // it; -1 if none came.
    double Onset(double after, double within, float threshold);
    // How long after the sink took them the recorded samples arrived here,
    // the median over the last `seconds`.
    double Arrival_Lag(double seconds) const;

  private:
    struct Arrival {
        double time;
        double frames; // recorded by then
    };
    void Watch();
    double Sink_Start(double from,
                      double to) const; // when recorded frame 0 was taken, by the fastest arrival

    double rate_;
    std::string file_;
    pid_t recorder_ = -1;
    mutable std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    std::atomic<bool> quit_{false};
    std::thread watcher_;
};
