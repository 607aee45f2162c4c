// Korvelt against the programs people use instead, side by side in one run:
// the real binary and its peers on the same files, the same private Xvfb and
// the same private PulseAudio with a null sink. Prints one table and writes
// it to the file named by the first argument.
#include <X11/Xlib.h>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "bench/module_file.h"
#include "bench/monitor.h"
#include "bench/process.h"
#include "bench/render.h"
#include "tests/support/chooser.h"
#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/skin_places.h"
#include "tests/support/x_server.h"

namespace {

constexpr int play_runs = 3, idle_runs = 3, start_runs = 7, click_runs = 7, render_runs = 5;
constexpr double play_seconds = 10;
constexpr double idle_seconds = 10;
constexpr double frame_rate = 50;       // the skin's, and the bare loop's
constexpr double chooser_seconds = 0.3; // the stand-in chooser answers after this
constexpr double render_seconds = 30;
constexpr float audible = 1e-3f; // -60 dB: the first sample louder than this is the sound's onset

// The desktop's sink as Debian's PulseAudio and PipeWire set it up.
constexpr const char* sink_name = "desktop";
constexpr int sink_rate = 48000;

struct Peer {
    std::string name;                 // as the table shows it
    std::vector<std::string> command; // the file goes last
};

struct Fixture {
    std::string label;
    std::string path;
    File_Kind kind;
    int rate;
    std::vector<Peer> peers = {};
    // korvelt / the first peer at most, CPU of player + server and peak RSS; 0 for none
    double cpu_limit = 0, memory_limit = 0;
};

struct Playing {
    double player_cpu, server_cpu, peak_mb;
    Threads player_threads, server_threads; // the player's from exec, the server's meanwhile
};

// One value a run; where the sound server's share is given beside the
// program's, what counts is their sum.
struct Figure {
    std::vector<double> own;
    std::vector<double> server = {};
};

template <typename Run> std::vector<double> Of(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> values;
    for (const Run& run : runs) values.push_back(run.*field);
    return values;
}

std::vector<double> Total(const Figure& figure) {
    std::vector<double> total = figure.own;
    for (std::size_t i = 0; i < figure.server.size(); ++i) total[i] += figure.server[i];
    return total;
}

struct Spread {
    double median, min, max;
};

Spread Spread_Of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

double Median(const std::vector<double>& values) { return Spread_Of(values).median; }

// Run by run; empty where the runs do not pair up or the peer used no
// measurable time.
std::vector<double> Ratios(const Figure& ours, const Figure& theirs) {
    const std::vector<double> a = Total(ours), b = Total(theirs);
    if (a.size() != b.size() || std::ranges::any_of(b, [](double value) { return value <= 0; })) return {};
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / b[i]);
    return ratios;
}

struct Row {
    std::string figure;
    Figure ours;
    std::string peer;
    Figure theirs;
    double scale; // from seconds or MB to what is shown
    int decimals;
    std::string goal = {}; // named among the goals when set
    double limit = 0;      // on the median ratio; 0 for a figure only reported
    double floor = 0;      // the least the figure can be, in seconds or MB; 0 where none is known
};

std::string Number(double value, int decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

std::string Cell(const std::vector<double>& values, double scale, int decimals) {
    const Spread spread = Spread_Of(values);
    return Number(spread.median * scale, decimals) + " (" + Number(spread.min * scale, decimals) + "-" +
           Number(spread.max * scale, decimals) + ")";
}

// "program + server = sum (min-max of the sum)", medians run by run.
std::string Cell(const Figure& figure, double scale, int decimals) {
    if (figure.server.empty()) return Cell(figure.own, scale, decimals);
    return Number(Median(figure.own) * scale, decimals) + " + " +
           Number(Median(figure.server) * scale, decimals) + " = " + Cell(Total(figure), scale, decimals);
}

// The floor against the peer's median, as the ratio is on the figures.
std::string Floor_Ratio(const Row& row) {
    if (row.floor <= 0 || row.theirs.own.empty()) return "-";
    return Number(row.floor / Median(Total(row.theirs)), 2) + "x";
}

std::string Columns(const std::vector<std::vector<std::string>>& cells) {
    std::vector<std::size_t> widths(cells.front().size(), 0);
    for (const auto& line : cells)
        for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
    std::ostringstream text;
    for (const auto& line : cells) {
        std::ostringstream row;
        for (std::size_t i = 0; i < line.size(); ++i)
            row << std::left << std::setw(static_cast<int>(widths[i])) << line[i] << "  ";
        std::string padded = row.str();
        padded.erase(padded.find_last_not_of(' ') + 1);
        text << padded << '\n';
    }
    return text.str();
}

std::string Table(const std::vector<Row>& rows) {
    std::vector<std::vector<std::string>> cells{{"figure", "korvelt", "peer", "peer's", "ratio", "floor"}};
    for (const Row& row : rows) {
        const std::vector<double> ratios = Ratios(row.ours, row.theirs);
        cells.push_back({row.figure, Cell(row.ours, row.scale, row.decimals), row.peer,
                         Cell(row.theirs, row.scale, row.decimals), ratios.empty() ? "-" : Cell(ratios, 1, 2),
                         row.floor > 0 ? Number(row.floor * row.scale, row.decimals) + " (" + Floor_Ratio(row) + ")"
                                       : "-"});
    }
    return Columns(cells);
}

// Each goal's median ratio against its limit, with the floor's ratio beside
// it; a figure only reported shows korvelt's own median.
std::string Goals(const std::vector<Row>& rows) {
    std::vector<std::vector<std::string>> cells{{"goal", "korvelt / peer", "limit", "floor / peer", ""}};
    for (const Row& row : rows) {
        if (row.goal.empty()) continue;
        if (row.limit == 0) {
            cells.push_back({row.goal, Number(Median(Total(row.ours)) * row.scale, row.decimals), "-", "-",
                             "reported"});
            continue;
        }
        const std::vector<double> ratios = Ratios(row.ours, row.theirs);
        const double ratio = ratios.empty() ? 0 : Median(ratios);
        cells.push_back({row.goal, ratios.empty() ? "-" : Number(ratio, 2) + "x", "<= " + Number(row.limit, 2) + "x",
                         Floor_Ratio(row), !ratios.empty() && ratio <= row.limit ? "met" : "missed"});
    }
    return Columns(cells);
}

// One program's threads in one case, run by run.
struct Thread_Case {
    std::string label;   // the case
    std::string process; // as the table names it
    std::vector<Threads> runs;
};

// The living threads with what those that ended used, which only the
// process's own clock still knows.
Threads With_Ended(Threads threads, double process_cpu) {
    double living = 0;
    for (const Thread_Use& thread : threads) living += thread.cpu_seconds;
    if (process_cpu - living > 0.5e-3) threads.push_back({"(threads that ended)", process_cpu - living, 0});
    return threads;
}

// Every thread's median over the runs (0 in a run that lacked it), in the
// order the threads were made.
std::string Thread_Table(const std::vector<Thread_Case>& cases) {
    std::vector<std::vector<std::string>> cells{{"case", "process", "thread", "CPU (ms)", "wake-ups"}};
    for (const Thread_Case& one : cases) {
        std::vector<std::string> labels;
        for (const Threads& run : one.runs)
            for (const Thread_Use& thread : run)
                if (std::ranges::find(labels, thread.label) == labels.end()) labels.push_back(thread.label);
        for (const std::string& label : labels) {
            std::vector<double> cpu, wake_ups;
            for (const Threads& run : one.runs) {
                const auto thread =
                    std::ranges::find_if(run, [&](const Thread_Use& use) { return use.label == label; });
                cpu.push_back(thread == run.end() ? 0 : thread->cpu_seconds);
                wake_ups.push_back(thread == run.end() ? 0 : thread->wake_ups);
            }
            const bool ended = label.starts_with("(");
            cells.push_back({one.label, one.process, label, Number(Median(cpu) * 1000, 1),
                             ended ? "-" : Number(Median(wake_ups), 0)});
        }
    }
    return Columns(cells);
}

void Progress(const std::string& text) { std::cerr << "bench: " << text << std::endl; }

void Run_Quietly(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Tells when a top-level window is mapped: the X server's MapNotify on the
// root window, on a connection of its own.
class Map_Watch {
  public:
    explicit Map_Watch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (!display_) throw std::runtime_error("cannot connect to " + display);
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~Map_Watch() { XCloseDisplay(display_); }
    Map_Watch(const Map_Watch&) = delete;
    Map_Watch& operator=(const Map_Watch&) = delete;

    void Forget() {
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

    // The moment the next window's MapNotify arrived.
    double Next_Map(double deadline) {
        for (;;) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify) return Now();
            }
            const double left = deadline - Now();
            if (left <= 0) throw std::runtime_error("no window was mapped");
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            poll(&connection, 1, static_cast<int>(left * 1000) + 1);
        }
    }

  private:
    Display* display_;
};

class Bench {
  public:
    explicit Bench(const std::string& folder) : folder_(folder) {
        server_pid_ = Child_Named("pulseaudio");
        x_pid_ = Child_Named("Xvfb");
        if (!server_pid_ || !x_pid_) throw std::runtime_error("cannot find the private Xvfb and PulseAudio");
        // pactl, parec, the peers and the player all talk to the private
        // server, whose default sink becomes the desktop's.
        pulse_.Set_Client_Environment();
        Run_Quietly("pactl load-module module-null-sink sink_name=" + std::string(sink_name) +
                    " rate=" + std::to_string(sink_rate) + " channels=2");
        Run_Quietly("pactl set-default-sink " + std::string(sink_name));
        Run_Quietly("pactl suspend-sink korvelt_test 1");
        for (int row = 0; row < skin_height; ++row)
            for (int column = 0; column < skin_width; ++column)
                skin_.push_back(expected_skin::At(column, row));
        x_.Move_Pointer(640, 512);
    }

    // The player starts from an environment of its own: it is told the server.
    Environment Player_Environment() const {
        Environment environment = pulse_.Client_Environment();
        environment.insert(
            environment.end(),
            {{"DISPLAY", x_.Name()}, {"PATH", chooser_.Path()}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
        return environment;
    }

    // Korvelt: exec, the open button clicked as soon as the skin shows, the
    // chooser's answer, then 10 s of playback; the sound server over the same time.
    Playing Play_Korvelt(const Fixture& fixture) {
        chooser_.Choose(fixture.path);
        const Server_Reading server_before = Read_Server();
        Player player(Player_Environment());
        Wait_For_Skin(player, Now());
        x_.Move_Pointer(skin_places::open_x, skin_places::open_y);
        Sleep_Seconds(0.03);
        x_.Press();
        const double pressed = Now();
        Sleep_Seconds(0.1);
        x_.Release();
        return Watch_Playing(player.Pid(), pressed + chooser_seconds + play_seconds, server_before,
                             "korvelt");
    }

    Playing Play_Peer(const Peer& peer, const std::string& path) {
        std::vector<std::string> command = peer.command;
        command.push_back(path);
        const Server_Reading server_before = Read_Server();
        const double started = Now();
        const pid_t pid = Spawn(command, Environment_With({}), "/dev/null", folder_ + "/peers.log");
        const Playing playing = Watch_Playing(pid, started + play_seconds, server_before, peer.name);
        End(pid);
        return playing;
    }

    struct Idle {
        double player_cpu, server_cpu, x_cpu, wake_ups;
        Threads player_threads, server_threads;
    };

    // 10 s with the window shown and nothing chosen: korvelt, or the bare
    // loop of the same pace.
    Idle Idle_Run(bool korvelt) {
        Player player(korvelt ? Player_Environment() : Environment{{"DISPLAY", x_.Name()}},
                      korvelt ? "" : BARE_LOOP_BINARY);
        korvelt ? Wait_For_Skin(player, Now()) : Wait_For_Window(Now());
        Sleep_Seconds(0.2);
        const double player_before = Cpu_Seconds(player.Pid());
        const Threads threads_before = Threads_Of(player.Pid());
        const Server_Reading server_before = Read_Server();
        const double x_before = Cpu_Seconds(x_pid_);
        const double wake_ups_before = Wake_Ups(player.Pid());
        Sleep_Seconds(idle_seconds);
        if (!Running(player.Pid()))
            throw std::runtime_error(korvelt ? "korvelt ended" : "the bare loop ended");
        const Server_Reading server_after = Read_Server();
        return {Cpu_Seconds(player.Pid()) - player_before,
                server_after.cpu - server_before.cpu,
                Cpu_Seconds(x_pid_) - x_before,
                Wake_Ups(player.Pid()) - wake_ups_before,
                Used_Since(Threads_Of(player.Pid()), threads_before),
                Used_Since(server_after.threads, server_before.threads)};
    }

    // How the sound server stands while the player starts.
    enum class Server { answering, frozen, absent };

    struct Start {
        // From exec to its window's MapNotify, and to korvelt's skin whole
        // on screen or xeyes' first pixel on it.
        double mapped, drawn;
    };

    // Where xeyes' window goes, the same place each time.
    void Learn_Xeyes() {
        Player xeyes({{"DISPLAY", x_.Name()}}, "/usr/bin/xeyes");
        Wait_For_Window(Now());
        const std::vector<Window> windows = x_.Windows();
        if (windows.size() != 1) throw std::runtime_error("xeyes does not open one window");
        xeyes_area_ = x_.Geometry(windows.front());
        Close_All_Windows();
    }

    // From exec to korvelt's whole skin on screen, every pixel as drawn, or
    // to xeyes' first paint: the first pixel of its window's place that no
    // longer shows what was there before it started (its background, if the
    // server paints one at the map, counts). The screen is read tightly from
    // the MapNotify on, as nothing shows before it.
    Start Start_Up(Map_Watch& watch, bool korvelt, Server server = Server::answering) {
        if (!x_.Windows().empty()) throw std::runtime_error("a window is open before the program started");
        Environment environment = korvelt ? Player_Environment() : Environment{{"DISPLAY", x_.Name()}};
        if (server == Server::absent)
            environment.emplace_back("PULSE_SERVER", "unix:" + folder_ + "/no-server");
        if (server == Server::frozen) pulse_.Freeze();
        watch.Forget();
        const Rect area = korvelt ? Rect{1, 1, skin_width, skin_height} : xeyes_area_;
        const std::vector<std::uint32_t> before = x_.Read_Screen(area);
        const auto shown = [&](const std::vector<std::uint32_t>& screen) {
            return korvelt ? screen == skin_ : screen != before;
        };
        Start start{};
        {
            const double started = Now();
            Player player(environment, korvelt ? "" : "/usr/bin/xeyes");
            start.mapped = watch.Next_Map(started + 10) - started;
            while (!shown(x_.Read_Screen(area))) {
                if (Now() - started > 10)
                    throw std::runtime_error(std::string(korvelt ? "the skin" : "xeyes") +
                                             " did not show:\n" + player.Error_Output());
                Sleep_Seconds(0.0002);
            }
            start.drawn = Now() - started;
        }
        if (server == Server::frozen) pulse_.Thaw();
        Close_All_Windows();
        return start;
    }

    // Open plays the file; then stop, a rest, and play again, each time from
    // the press on play to the sound's first sample at the sink, less the
    // silence the file itself starts with.
    std::vector<double> Click_To_Sound(Monitor& monitor, const Fixture& fixture, double rest) {
        const double leading =
            static_cast<double>(Engine_Leading_Frames(fixture.path, fixture.kind, audible)) / render_rate;
        chooser_.Choose(fixture.path);
        Player player(Player_Environment());
        Wait_For_Skin(player, Now());
        x_.Click(skin_places::open_x, skin_places::open_y);
        Sleep_Seconds(1);
        std::vector<double> delays;
        for (int run = 0; run < click_runs; ++run) {
            x_.Click(skin_places::stop_x, skin_places::stop_y);
            Sleep_Seconds(rest);
            x_.Move_Pointer(skin_places::play_x, skin_places::play_y);
            Sleep_Seconds(0.03 + 0.0037 * run); // so that the presses fall on every part of a frame
            x_.Press();
            const double pressed = Now();
            Sleep_Seconds(0.1);
            x_.Release();
            const double onset = monitor.Onset(pressed, 0.4, audible);
            if (onset < 0) throw std::runtime_error("no sound from korvelt after play on " + fixture.label);
            delays.push_back(onset - pressed - leading);
        }
        return delays;
    }

    // paplay of the same file: from exec to its first sample at the sink.
    std::vector<double> Paplay_To_Sound(Monitor& monitor, const Fixture& wav) {
        const double leading =
            static_cast<double>(Engine_Leading_Frames(wav.path, wav.kind, audible)) / render_rate;
        std::vector<double> delays;
        for (int run = 0; run < click_runs; ++run) {
            const double started = Now();
            const pid_t pid =
                Spawn({"paplay", wav.path}, Environment_With({}), "/dev/null", folder_ + "/peers.log");
            const double onset = monitor.Onset(started, 0.5, audible);
            End(pid);
            if (onset < 0) throw std::runtime_error("no sound from paplay");
            delays.push_back(onset - started - leading);
            Sleep_Seconds(0.3);
        }
        return delays;
    }

    std::string Server_Address() const { return pulse_.Client_Environment()[0].second; }
    const std::string& Display_Name() const { return x_.Name(); }

  private:
    static constexpr int skin_width = 16, skin_height = 8;

    bool Skin_Shown() const { return x_.Read_Screen({1, 1, skin_width, skin_height}) == skin_; }

    // Gone before the next run looks for a window.
    void Close_All_Windows() const {
        for (int i = 0; i < 500 && !x_.Windows().empty(); ++i) Sleep_Seconds(0.002);
    }

    double Wait_For_Skin(Player& player, double started) const {
        while (!Skin_Shown()) {
            if (Now() - started > 10)
                throw std::runtime_error("the skin did not show:\n" + player.Error_Output());
            Sleep_Seconds(0.0005);
        }
        return Now();
    }

    double Wait_For_Window(double started) const {
        while (x_.Windows().empty()) {
            if (Now() - started > 10) throw std::runtime_error("no window was mapped");
            Sleep_Seconds(0.0005);
        }
        return Now();
    }

    struct Server_Reading {
        double cpu;
        Threads threads;
    };
    Server_Reading Read_Server() const { return {Cpu_Seconds(server_pid_), Threads_Of(server_pid_)}; }

    Playing Watch_Playing(pid_t pid, double until, const Server_Reading& server_before,
                          const std::string& name) const {
        Sleep_Seconds(std::max(0.0, until - Now()));
        if (!Running(pid))
            throw std::runtime_error(name + " stopped before " + Number(play_seconds, 0) + " s of playback");
        const Server_Reading server = Read_Server();
        return {Cpu_Seconds(pid), server.cpu - server_before.cpu, Peak_Memory_MB(pid), Threads_Of(pid),
                Used_Since(server.threads, server_before.threads)};
    }

    std::string folder_;
    X_Server x_;
    Pulse_Server pulse_;
    Chooser chooser_;
    pid_t server_pid_ = 0, x_pid_ = 0;
    std::vector<std::uint32_t> skin_;
    Rect xeyes_area_{};
};

std::string Make_Folder() {
    char folder[] = "/tmp/korvelt-bench-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp");
    return folder;
}

struct Fixtures {
    std::vector<Fixture> played;   // by korvelt and its peers
    std::vector<Fixture> rendered; // with no device
};

// The first of them that plays a 48 kHz WAV, whose server's share is the
// least a stream at the sink's rate costs the server.
constexpr std::size_t wav_at_sink_rate = 4;

Fixtures Make_Fixtures(const std::string& folder) {
    const std::string wav = folder + "/music.wav", wav48 = folder + "/music48.wav";
    // A chord over pink noise with a tremolo: loud from its first sample.
    Run_Quietly("sox -n -r 44100 -c 2 -b 16 '" + wav +
                "' synth 40 sine 220 sine 331 synth 40 sine mix 440 sine mix 554 synth 40 pinknoise mix"
                " tremolo 3 40 gain -n -3");
    Run_Quietly("lame --quiet -b 192 '" + wav + "' '" + folder + "/music.mp3'");
    Run_Quietly("sox '" + wav + "' -r 48000 '" + wav48 + "'");
    Run_Quietly("lame --quiet -b 192 '" + wav48 + "' '" + folder + "/music48.mp3'");
    // MPEG layer II is mostly 48 kHz (broadcast, DVD), the sink's own rate.
    Run_Quietly("twolame --quiet -b 224 '" + wav48 + "' '" + folder + "/music.mp2'");
    Write_Module(folder + "/music.xm");
    // Every peer at its own default rate, as a user runs it.
    const Peer openmpt123{"openmpt123", {"openmpt123", "--batch", "--quiet"}};
    const Peer xmp{"xmp", {"xmp", "--quiet"}};
    const Peer mpg123{"mpg123 -o pulse", {"mpg123", "-q", "-o", "pulse"}};
    const Peer paplay{"paplay", {"paplay"}};
    const Fixture xm{"XM", folder + "/music.xm", File_Kind::module, render_rate, {openmpt123, xmp}, 0.8, 1.0};
    const Fixture mp3{"MP3", folder + "/music.mp3", File_Kind::mpeg, 44100, {mpg123}, 0.6, 1.2};
    const Fixture mp2{"MP2", folder + "/music.mp2", File_Kind::mpeg, 48000, {mpg123}};
    const Fixture wav44{"WAV", wav, File_Kind::sound_file, 44100, {paplay}, 1.4, 1.2};
    const Fixture wav_48{"WAV 48 kHz", wav48, File_Kind::sound_file, 48000, {paplay}};
    const Fixture mp3_48{"MP3", folder + "/music48.mp3", File_Kind::mpeg, 48000};
    return {{xm, mp3, mp2, wav44, wav_48}, {xm, mp3_48, mp3, mp2, wav_48, wav44}};
}

std::string Today() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&now));
    return text;
}

std::string Processor() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
    return "unknown";
}

// The parts of the bench named on the command line, or all of them.
const std::vector<std::string> all_parts = {"playback", "idle", "start-up", "click", "render"};

bool Wanted(const std::vector<std::string>& parts, const std::string& part) {
    return parts.empty() || std::ranges::find(parts, part) != parts.end();
}

int Run(const std::string& table_file, const std::vector<std::string>& parts) {
    const std::string folder = Make_Folder();
    Progress("fixtures in " + folder);
    const Fixtures files = Make_Fixtures(folder);
    const std::vector<Fixture>& fixtures = files.played;
    Bench bench(folder);
    std::vector<Row> rows;
    std::vector<Thread_Case> thread_cases;

    // Playback, korvelt and its peers in turn, each run starting with the
    // next of them, so that all see the machine alike.
    std::vector<std::vector<Playing>> ours(fixtures.size());
    std::vector<std::vector<std::vector<Playing>>> theirs(fixtures.size());
    for (std::size_t f = 0; f < fixtures.size(); ++f) theirs[f].resize(fixtures[f].peers.size());
    for (int run = 0; Wanted(parts, "playback") && run < play_runs; ++run) {
        for (std::size_t f = 0; f < fixtures.size(); ++f) {
            const Fixture& fixture = fixtures[f];
            Progress("playing " + fixture.label + ", run " + std::to_string(run + 1) + " of " +
                     std::to_string(play_runs));
            const std::size_t players = fixture.peers.size() + 1;
            for (std::size_t turn = 0; turn < players; ++turn) {
                const std::size_t which = (turn + static_cast<std::size_t>(run)) % players;
                if (which == 0)
                    ours[f].push_back(bench.Play_Korvelt(fixture));
                else
                    theirs[f][which - 1].push_back(bench.Play_Peer(fixture.peers[which - 1], fixture.path));
                Sleep_Seconds(0.3);
            }
        }
    }
    // Rows whose floor is known only once the bare loop and the libraries
    // have run, by the fixture they play.
    std::vector<std::pair<std::size_t, std::size_t>> floor_rows;
    const auto playing_threads = [&](const std::string& label, const std::string& process,
                                     const std::vector<Playing>& runs) {
        Thread_Case player{label, process, {}}, server{label, "pulseaudio", {}};
        for (const Playing& playing : runs) {
            player.runs.push_back(With_Ended(playing.player_threads, playing.player_cpu));
            server.runs.push_back(playing.server_threads);
        }
        thread_cases.push_back(player);
        thread_cases.push_back(server);
    };
    for (std::size_t f = 0; Wanted(parts, "playback") && f < fixtures.size(); ++f) {
        const Fixture& fixture = fixtures[f];
        const Figure korvelt{Of(ours[f], &Playing::player_cpu), Of(ours[f], &Playing::server_cpu)};
        playing_threads("playing " + fixture.label, "korvelt", ours[f]);
        for (std::size_t p = 0; p < fixture.peers.size(); ++p) {
            const bool goal = p == 0 && fixture.cpu_limit > 0;
            floor_rows.emplace_back(rows.size(), f);
            rows.push_back(
                {"CPU playing " + Number(play_seconds, 0) + " s " + fixture.label + ", player + server (s)",
                 korvelt,
                 fixture.peers[p].name,
                 {Of(theirs[f][p], &Playing::player_cpu), Of(theirs[f][p], &Playing::server_cpu)},
                 1,
                 3,
                 goal ? fixture.label + " CPU, player + server, vs " + fixture.peers[p].name : "",
                 goal ? fixture.cpu_limit : 0});
            playing_threads("playing " + fixture.label, fixture.peers[p].name, theirs[f][p]);
        }
    }
    for (std::size_t f = 0; f < fixtures.size(); ++f) {
        const Fixture& fixture = fixtures[f];
        for (std::size_t p = 0; p < fixture.peers.size(); ++p) {
            const bool goal = p == 0 && fixture.memory_limit > 0;
            rows.push_back({"Peak RSS playing " + fixture.label + " (MB)",
                            {Of(ours[f], &Playing::peak_mb)},
                            fixture.peers[p].name,
                            {Of(theirs[f][p], &Playing::peak_mb)},
                            1,
                            1,
                            goal ? fixture.label + " peak RSS vs " + fixture.peers[p].name : "",
                            goal ? fixture.memory_limit : 0});
        }
    }

    std::vector<Bench::Idle> idle_ours, idle_bare;
    for (int run = 0; Wanted(parts, "idle") && run < idle_runs; ++run) {
        if (run == 0) Progress("nothing chosen");
        const bool korvelt_first = run % 2 == 0;
        for (const bool korvelt : {korvelt_first, !korvelt_first})
            (korvelt ? idle_ours : idle_bare).push_back(bench.Idle_Run(korvelt));
    }
    const double percent = 100 / idle_seconds;
    rows.push_back({"CPU idle, player + sound server (% of a core)",
                    {Of(idle_ours, &Bench::Idle::player_cpu), Of(idle_ours, &Bench::Idle::server_cpu)},
                    "bare loop",
                    {Of(idle_bare, &Bench::Idle::player_cpu), Of(idle_bare, &Bench::Idle::server_cpu)},
                    percent,
                    2,
                    "idle CPU, player + server, vs the bare loop",
                    1.1});
    rows.push_back({"  X server meanwhile",
                    {Of(idle_ours, &Bench::Idle::x_cpu)},
                    "bare loop",
                    {Of(idle_bare, &Bench::Idle::x_cpu)},
                    percent,
                    2});
    rows.push_back({"  player's wake-ups a frame",
                    {Of(idle_ours, &Bench::Idle::wake_ups)},
                    "bare loop",
                    {Of(idle_bare, &Bench::Idle::wake_ups)},
                    1 / (frame_rate * idle_seconds),
                    2});
    for (const bool korvelt : {true, false}) {
        if (!Wanted(parts, "idle")) break;
        Thread_Case player{"idle", korvelt ? "korvelt" : "bare loop", {}}, server{"idle", "pulseaudio", {}};
        for (const Bench::Idle& idle : korvelt ? idle_ours : idle_bare) {
            player.runs.push_back(idle.player_threads);
            server.runs.push_back(idle.server_threads);
        }
        thread_cases.push_back(player);
        thread_cases.push_back(server);
    }

    if (Wanted(parts, "start-up")) {
        Progress("start-up");
        using Server = Bench::Server;
        struct Kind {
            bool korvelt;
            Server server;
        };
        const std::vector<Kind> kinds = {{true, Server::answering},
                                         {false, Server::answering},
                                         {true, Server::frozen},
                                         {true, Server::absent}};
        std::vector<std::vector<Bench::Start>> starts(kinds.size());
        Map_Watch watch(bench.Display_Name());
        bench.Learn_Xeyes();
        bench.Start_Up(watch, true); // warms the caches
        // Each round starts with the next kind, so that all see the machine alike.
        for (int run = 0; run < start_runs; ++run) {
            for (std::size_t turn = 0; turn < kinds.size(); ++turn) {
                const std::size_t which = (turn + static_cast<std::size_t>(run)) % kinds.size();
                starts[which].push_back(bench.Start_Up(watch, kinds[which].korvelt, kinds[which].server));
                Sleep_Seconds(0.2);
            }
        }
        const Figure xeyes{Of(starts[1], &Bench::Start::drawn)};
        rows.push_back({"Start-up: exec to the whole skin on screen (ms)",
                        {Of(starts[0], &Bench::Start::drawn)},
                        "xeyes first paint",
                        xeyes,
                        1000,
                        1,
                        "start-up (whole skin) vs xeyes' first paint",
                        1.0});
        rows.push_back({"  exec to MapNotify (ms)",
                        {Of(starts[0], &Bench::Start::mapped)},
                        "xeyes",
                        {Of(starts[1], &Bench::Start::mapped)},
                        1000,
                        1});
        rows.push_back({"  sound server frozen (ms)",
                        {Of(starts[2], &Bench::Start::drawn)},
                        "xeyes first paint",
                        xeyes,
                        1000,
                        1,
                        "whole skin, sound server frozen (ms)"});
        rows.push_back({"  no sound server (ms)",
                        {Of(starts[3], &Bench::Start::drawn)},
                        "xeyes first paint",
                        xeyes,
                        1000,
                        1,
                        "whole skin, no sound server (ms)"});
    }

    double arrival_lag = 0;
    if (Wanted(parts, "click")) {
        Progress("click to sound");
        Monitor monitor(bench.Server_Address(), sink_name, sink_rate, folder);
        const Fixture& wav = fixtures[3];
        const Figure paplay{bench.Paplay_To_Sound(monitor, wav)};
        Figure all;
        const auto click_row = [&](const Fixture& fixture, double rest) {
            const std::vector<double> delays = bench.Click_To_Sound(monitor, fixture, rest);
            all.own.insert(all.own.end(), delays.begin(), delays.end());
            rows.push_back(
                {"Click on play to sound " + fixture.label + ", " + Number(rest, 1) + " s after stop (ms)",
                 {delays},
                 "paplay exec",
                 paplay,
                 1000,
                 1});
        };
        for (const Fixture& fixture : fixtures) click_row(fixture, 0.4);
        // Long enough for the output to have closed, if it closes while nothing plays.
        click_row(wav, 3);
        rows.push_back(
            {"  all clicks", all, "paplay exec", paplay, 1000, 1, "press to sound, all clicks (ms)"});
        arrival_lag = monitor.Arrival_Lag(5);
    }

    // Each file at the sink's rate on the engine's null output, resampled
    // where the file's rate is another, against its library alone.
    std::vector<std::pair<std::string, double>> library_seconds; // by path, a median, for play_seconds
    if (Wanted(parts, "render")) Progress("rendering with no device");
    for (const Fixture& fixture : files.rendered) {
        if (!Wanted(parts, "render")) break;
        Engine_Render_Seconds(fixture.path, fixture.kind, render_seconds); // warms the caches for both
        std::vector<double> engine, library;
        for (int run = 0; run < render_runs; ++run) {
            library.push_back(Library_Render_Seconds(fixture.path, fixture.kind, render_seconds));
            engine.push_back(Engine_Render_Seconds(fixture.path, fixture.kind, render_seconds));
        }
        library_seconds.emplace_back(fixture.path, Median(library) * play_seconds / render_seconds);
        const std::string rate = Number(fixture.rate / 1000.0, fixture.rate % 1000 ? 1 : 0) + " kHz";
        const char* library_name = fixture.kind == File_Kind::module ? "libopenmpt"
                                   : fixture.kind == File_Kind::mpeg ? "libmpg123"
                                                                     : "libsndfile";
        const std::string format = fixture.label.substr(0, fixture.label.find(' '));
        rows.push_back({"Engine render " + Number(render_seconds, 0) + " s " + format + " at " + rate +
                            (fixture.rate == render_rate ? "" : ", resampled") + ", CPU (s)",
                        {engine},
                        library_name,
                        {library},
                        1,
                        3});
    }

    // The floor under a file's playing figure: the bare loop's frames, the
    // library's own decoding and what the server spends on a stream at its
    // sink's rate (paplay's 48 kHz WAV), each a median of its own runs.
    if (!idle_bare.empty() && !library_seconds.empty() && !theirs[wav_at_sink_rate][0].empty()) {
        const double loop = Median(Of(idle_bare, &Bench::Idle::player_cpu)) * play_seconds / idle_seconds;
        const double server = Median(Of(theirs[wav_at_sink_rate][0], &Playing::server_cpu));
        for (const auto& [row, f] : floor_rows) {
            const auto decoding = std::ranges::find_if(
                library_seconds, [&](const auto& library) { return library.first == fixtures[f].path; });
            rows[row].floor = loop + decoding->second + server;
        }
    }

    // The parts not asked for ran no runs: their rows are left out.
    std::erase_if(rows, [](const Row& row) { return row.ours.own.empty(); });
    std::ostringstream report;
    report << "Korvelt benchmarks, " << Today() << ", " << Processor() << ", "
           << sysconf(_SC_NPROCESSORS_ONLN) << " cores\n"
           << "null sink at " << sink_rate << " Hz, every peer at its own default rate; median (min-max) of "
           << play_runs << " runs (idle " << idle_runs << ", start-up " << start_runs << ", click " << click_runs
           << ", render " << render_runs
           << "); ratio = korvelt / peer, run by run, on the sum where the sound server's share is added;"
              " floor = the bare loop + the library's own decoding + the server's share for a 48 kHz stream,"
              " and its ratio to the peer\n\n"
           << Table(rows) << "\n"
           << Goals(rows);
    if (Wanted(parts, "click"))
        report << "\nThe sink's monitor delivered samples " << Number(arrival_lag * 1000, 1)
               << " ms (median) after the sink took them; the click figures are timed from the sink's clock, "
                  "not by arrival.\n";
    if (!thread_cases.empty())
        report << "\nThreads: CPU and wake-ups (context switches, voluntary and involuntary) of each, medians; "
                  "playing from exec to the end of the "
               << Number(play_seconds, 0) << " s, the server over the same time; idle over its "
               << Number(idle_seconds, 0) << " s\n\n"
               << Thread_Table(thread_cases);
    std::cout << report.str();
    std::ofstream(table_file) << report.str();
    std::filesystem::remove_all(folder);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> parts(argv + std::min(argc, 2), argv + argc);
    const bool known =
        std::ranges::all_of(parts, [](const std::string& part) { return Wanted(all_parts, part); });
    if (argc < 2 || !known) {
        std::cerr
            << "usage: korvelt_bench TABLE_FILE [PART...], the parts among playback, idle, start-up, click "
               "and render (all when none is named)\n";
        return 2;
    }
    // Nothing the bench starts may reach the desktop it runs on.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PULSE_SINK",
                             "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        unsetenv(name);
    try {
        return Run(argv[1], parts);
    } catch (const std::exception& error) {
        std::cerr << "bench: " << error.what() << '\n';
        return 1;
    }
}
