#include "bench/monitor.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

#include "bench/process.h"

Monitor::Monitor(const std::string& pulse_server, const std::string& sink, int rate,
                 const std::string& folder)
    : rate_(rate), file_(folder + "/monitor.raw") {
    // 2 ms is parec's smallest fragment: the sink then renders in short
    // blocks and hands them on at once.
    recorder_ =
        Spawn({"parec", "--server=" + pulse_server, "--device=" + sink + ".monitor", "--raw",
               "--format=float32le", "--rate=" + std::to_string(rate), "--channels=2", "--latency-msec=2"},
              Environment_With({}), file_, folder + "/parec.log");
    watcher_ = std::thread([this] { Watch(); });
    const double deadline = Now() + 10;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!arrivals_.empty()) break;
        }
        if (Now() > deadline) throw std::runtime_error("parec recorded nothing from the sink's monitor");
        Sleep_Seconds(0.01);
    }
}

Monitor::~Monitor() {
    quit_ = true;
    watcher_.join();
    End(recorder_);
}

// Polling the file's size every 0.2 ms costs a little of one core, only
// while this section runs.
void Monitor::Watch() {
    off_t last = 0;
    while (!quit_) {
        struct stat status {};
        if (stat(file_.c_str(), &status) == 0 && status.st_size != last) {
            last = status.st_size;
            const double time = Now();
            std::lock_guard lock(mutex_);
            arrivals_.push_back({time, static_cast<double>(last / 8)});
        }
        Sleep_Seconds(0.0002);
    }
}

// Frame n was taken no later than it arrived here, so every arrival bounds
// the sink's start from above; the fastest one bounds it tightest.
double Monitor::Sink_Start(double from, double to) const {
    std::lock_guard lock(mutex_);
    double start = 1e300;
    for (const Arrival& arrival : arrivals_)
        if (arrival.time >= from && arrival.time <= to)
            start = std::min(start, arrival.time - arrival.frames / rate_);
    return start;
}

double Monitor::Onset(double after, double within, float threshold) {
    const double until = after + within;
    while (Now() < until + 0.05) Sleep_Seconds(0.01);
    const double start = Sink_Start(after - 1, until);
    const auto first = static_cast<long>(std::ceil((after - start) * rate_));
    const auto count = static_cast<long>(within * rate_);
    std::ifstream file(file_, std::ios::binary);
    file.seekg(first * 8);
    std::vector<float> samples(static_cast<std::size_t>(count) * 2);
    file.read(reinterpret_cast<char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    samples.resize(static_cast<std::size_t>(file.gcount()) / sizeof(float));
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > threshold)
            return start + static_cast<double>(first + static_cast<long>(i / 2)) / rate_;
    return -1;
}

double Monitor::Arrival_Lag(double seconds) const {
    const double to = Now(), from = to - seconds;
    const double start = Sink_Start(from, to);
    std::vector<double> lags;
    {
        std::lock_guard lock(mutex_);
        for (const Arrival& arrival : arrivals_)
            if (arrival.time >= from) lags.push_back(arrival.time - arrival.frames / rate_ - start);
    }
    if (lags.empty()) return 0;
    std::nth_element(lags.begin(), lags.begin() + static_cast<long>(lags.size() / 2), lags.end());
    return lags[lags.size() / 2];
}
