#include "tests/support/pulse_server.h"

#include "tests/support/eventually.h"
#include "tests/support/signal.h"
#include "tests/support/spawn.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

std::string Read_File(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// What `command` prints, with the environment as it is.
std::string Output_Of(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    std::string output;
    for (int c; (c = std::fgetc(pipe)) != EOF;) output += static_cast<char>(c);
    pclose(pipe);
    return output;
}

} // namespace

Pulse_Server::Pulse_Server() : Pulse_Server(Options{}) {}

Pulse_Server::Pulse_Server(Options options) : options_(options) {
    char folder[] = "/tmp/korvelt-pulse-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("cannot make a folder for the sound server");
    folder_ = folder;
    // PipeWire's pulse server takes its socket from the runtime folder.
    socket_ = folder_ + (options_.flavour == Flavour::pipewire ? "/pulse/native" : "/native");
    std::ofstream(folder_ + "/client.conf") << "autospawn = no\n";
    Start();
}

Pulse_Server::~Pulse_Server() {
    Stop_Process(recorder_, SIGTERM);
    Kill();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void Pulse_Server::Start() {
    if (options_.flavour == Flavour::pipewire)
        Start_Pipewire();
    else
        Start_Pulseaudio();
}

// The null sink is loaded before the socket, so a server that accepts a
// connection has its sink.
void Pulse_Server::Start_Pulseaudio() {
    const Environment environment = {{"HOME", folder_},
                                     {"XDG_RUNTIME_DIR", folder_},
                                     {"XDG_CONFIG_HOME", folder_ + "/config"},
                                     {"PULSE_RUNTIME_PATH", folder_ + "/runtime"},
                                     {"PULSE_STATE_PATH", folder_ + "/state"},
                                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder_ + "/no-bus"},
                                     {"PULSE_SERVER", ""},
                                     {"DISPLAY", ""}};
    const std::string rate = std::to_string(options_.sink_rate);
    servers_.push_back(
        Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
               "--disable-shm=yes", "--realtime=no", "--high-priority=no", "--log-target=stderr", "-L",
               "module-null-sink sink_name=korvelt_test rate=" + rate + " channels=2", "-L",
               "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"},
              Environment_With(environment), "/dev/null", folder_ + "/server.log"));
    if (!Eventually([&] { return Accepts(socket_); }, 10000))
        throw std::runtime_error("PulseAudio did not answer:\n" + Read_File(folder_ + "/server.log"));
}

// PipeWire runs its graph at the sink's rate; WirePlumber makes the one sink
// the default. Each part gets the private runtime folder and session bus.
void Pulse_Server::Start_Pipewire() {
    const std::string rate = std::to_string(options_.sink_rate);
    const std::string config = folder_ + "/config/pipewire/pipewire.conf.d";
    std::filesystem::create_directories(config);
    std::ofstream(config + "/korvelt-test.conf")
        << "context.properties = { default.clock.rate = " << rate << " default.clock.allowed-rates = [ "
        << rate << " ] }\n"
        << "context.objects = [ { factory = adapter args = { factory.name = support.null-audio-sink"
        << " node.name = korvelt_test media.class = Audio/Sink audio.position = [ FL FR ] audio.rate = "
        << rate << " monitor.channel-volumes = true } } ]\n";
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    const std::string bus = "unix:path=" + folder_ + "/bus";
    const Environment environment = {{"HOME", folder_},
                                     {"XDG_RUNTIME_DIR", folder_},
                                     {"XDG_CONFIG_HOME", folder_ + "/config"},
                                     {"XDG_STATE_HOME", folder_ + "/state"},
                                     {"DBUS_SESSION_BUS_ADDRESS", bus},
                                     {"PULSE_SERVER", ""},
                                     {"PIPEWIRE_REMOTE", ""},
                                     {"DISPLAY", ""}};
    const std::string log = folder_ + "/server.log";
    std::filesystem::remove(folder_ + "/bus");
    servers_.push_back(Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
                             Environment_With(environment), "/dev/null", log));
    if (!Eventually([&] { return Accepts(folder_ + "/bus"); }, 10000))
        throw std::runtime_error("dbus-daemon did not answer:\n" + Read_File(log));
    // WirePlumber and the pulse server connect to PipeWire once, at their
    // start: on a loaded machine PipeWire must answer first.
    servers_.push_back(Spawn({"pipewire"}, Environment_With(environment), "/dev/null", log));
    if (!Eventually([&] { return Accepts(folder_ + "/pipewire-0"); }, 10000))
        throw std::runtime_error("PipeWire did not answer:\n" + Read_File(log));
    for (const char* part : {"wireplumber", "pipewire-pulse"})
        servers_.push_back(Spawn({part}, Environment_With(environment), "/dev/null", log));
    const std::string ask = "pactl --server=unix:" + socket_ + " get-default-sink 2>/dev/null";
    if (!Eventually([&] { return Accepts(socket_) && Output_Of(ask) == "korvelt_test\n"; }, 15000))
        throw std::runtime_error("PipeWire did not answer:\n" + Read_File(log));
}

Environment Pulse_Server::Client_Environment() const {
    return {{"PULSE_SERVER", "unix:" + socket_},
            {"PULSE_CLIENTCONFIG", folder_ + "/client.conf"},
            {"PULSE_COOKIE", folder_ + "/cookie"}};
}

void Pulse_Server::Set_Client_Environment() const {
    for (const auto& [name, value] : Client_Environment()) setenv(name.c_str(), value.c_str(), 1);
}

void Pulse_Server::Kill() {
    for (auto part = servers_.rbegin(); part != servers_.rend(); ++part) Stop_Process(*part, SIGKILL);
    servers_.clear();
    Stop_Process(recorder_, SIGKILL);
}

void Pulse_Server::Freeze() {
    for (const pid_t part : servers_) kill(part, SIGSTOP);
}

void Pulse_Server::Thaw() {
    for (const pid_t part : servers_) kill(part, SIGCONT);
}

int Pulse_Server::Playback_Streams() const {
    const std::string listing =
        Output_Of("pactl --server=unix:" + socket_ + " list short sink-inputs 2>/dev/null");
    return static_cast<int>(std::count(listing.begin(), listing.end(), '\n'));
}

namespace {

// The samples of each entry pactl lists of `what` (sink-inputs, sinks), as
// it words them after its label "Sample Specification: ": "float32le 2ch 48000Hz".
std::vector<std::string> Listed_Samples(const std::string& socket, const char* what) {
    std::istringstream lines(Output_Of("pactl --server=unix:" + socket + " list " + what + " 2>/dev/null"));
    std::vector<std::string> samples;
    constexpr std::string_view label = "Sample Specification: ";
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t at = line.find(label); at != std::string::npos)
            samples.push_back(line.substr(at + label.size()));
    return samples;
}

std::string Format_Of(const std::string& samples) { return samples.substr(0, samples.find(' ')); }

} // namespace

std::vector<int> Pulse_Server::Playback_Rates() const {
    std::vector<int> rates;
    for (const std::string& samples : Listed_Samples(socket_, "sink-inputs")) {
        const std::size_t hz = samples.rfind("Hz");
        const std::size_t start = samples.rfind(' ', hz) + 1;
        if (hz != std::string::npos && hz > start)
            rates.push_back(std::stoi(samples.substr(start, hz - start)));
    }
    return rates;
}

std::vector<std::string> Pulse_Server::Playback_Formats() const {
    std::vector<std::string> formats;
    for (const std::string& samples : Listed_Samples(socket_, "sink-inputs"))
        formats.push_back(Format_Of(samples));
    return formats;
}

std::string Pulse_Server::Sink_Format() const {
    const std::vector<std::string> sinks = Listed_Samples(socket_, "sinks");
    return sinks.size() == 1 ? Format_Of(sinks.front()) : "";
}

void Pulse_Server::Restart() {
    Kill();
    Start();
}

void Pulse_Server::Stop_Recording() { Stop_Process(recorder_, SIGTERM); }

void Pulse_Server::Start_Recording() {
    Stop_Recording();
    const std::string file = folder_ + "/recording.raw";
    recorder_ = Spawn({"parec", "--server=unix:" + socket_, "--device=korvelt_test.monitor", "--raw",
                       "--format=float32le", "--rate=44100", "--channels=2", "--latency-msec=20"},
                      Environment_With({}), file, folder_ + "/recorder.log");
    std::error_code no_file;
    if (!Eventually([&] { return std::filesystem::file_size(file, no_file) > 0 && !no_file; }, 10000))
        throw std::runtime_error("parec recorded nothing");
}

std::vector<float> Pulse_Server::Recording() const {
    const std::string bytes = Read_File(folder_ + "/recording.raw");
    std::vector<float> samples(bytes.size() / (2 * sizeof(float)) * 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// From the file's size, so that it can be asked every millisecond.
std::size_t Pulse_Server::Recorded() const {
    std::error_code no_file;
    const std::uintmax_t bytes = std::filesystem::file_size(folder_ + "/recording.raw", no_file);
    return no_file ? 0 : static_cast<std::size_t>(bytes / (2 * sizeof(float)));
}

bool Pulse_Server::Heard_After(std::size_t from, int timeout_ms) const {
    constexpr std::size_t step = 441;
    return Eventually(
        [&] {
            const std::vector<float> left = Side(Recording(), 0);
            for (std::size_t i = from; i + step <= left.size(); i += step)
                if (Rms(std::span(left).subspan(i, step)) > audible) return true;
            return false;
        },
        timeout_ms);
}

bool Pulse_Server::Silent() const {
    Sleep_Ms(800);
    const std::size_t mark = Recorded();
    Sleep_Ms(500);
    const std::vector<float> left = Side(Recording(), 0);
    return mark < left.size() && Rms(std::span(left).subspan(mark)) < 0.001;
}
