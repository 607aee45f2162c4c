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

constexpr int play_runs = 5, idle_runs = 5, start_runs = 11, click_runs = 7, render_runs = 5;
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
    std::vector<Peer> peers;
    double cpu_limit = 0; // korvelt / the first peer, player + server, at most; 0 for none
};

struct Playing {
    double player_cpu, server_cpu, peak_mb;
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
    std::vector<std::vector<std::string>> cells{{"figure", "korvelt", "peer", "peer's", "ratio"}};
    for (const Row& row : rows) {
        const std::vector<double> ratios = Ratios(row.ours, row.theirs);
        cells.push_back({row.figure, Cell(row.ours, row.scale, row.decimals), row.peer,
                         Cell(row.theirs, row.scale, row.decimals),
                         ratios.empty() ? "-" : Cell(ratios, 1, 2)});
    }
    return Columns(cells);
}

// Each goal's median ratio against its limit; a figure only reported shows
// korvelt's own median.
std::string Goals(const std::vector<Row>& rows) {
    std::vector<std::vector<std::string>> cells{{"goal", "korvelt / peer", "limit", ""}};
    for (const Row& row : rows) {
        if (row.goal.empty()) continue;
        if (row.limit == 0) {
            cells.push_back(
                {row.goal, Number(Median(Total(row.ours)) * row.scale, row.decimals), "-", "reported"});
            continue;
        }
        const std::vector<double> ratios = Ratios(row.ours, row.theirs);
        const double ratio = ratios.empty() ? 0 : Median(ratios);
        cells.push_back({row.goal, ratios.empty() ? "-" : Number(ratio, 2) + "x",
                         "<= " + Number(row.limit, 2) + "x",
                         !ratios.empty() && ratio <= row.limit ? "met" : "missed"});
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
        const double server_before = Cpu_Seconds(server_pid_);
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
        const double server_before = Cpu_Seconds(server_pid_);
        const double started = Now();
        const pid_t pid = Spawn(command, Environment_With({}), "/dev/null", folder_ + "/peers.log");
        const Playing playing = Watch_Playing(pid, started + play_seconds, server_before, peer.name);
        End(pid);
        return playing;
    }

    struct Idle {
        double player_cpu, server_cpu, x_cpu, wake_ups;
    };

    // 10 s with the window shown and nothing chosen: korvelt, or the bare
    // loop of the same pace.
    Idle Idle_Run(bool korvelt) {
        Player player(korvelt ? Player_Environment() : Environment{{"DISPLAY", x_.Name()}},
                      korvelt ? "" : BARE_LOOP_BINARY);
        korvelt ? Wait_For_Skin(player, Now()) : Wait_For_Window(Now());
        Sleep_Seconds(0.2);
        const double player_before = Cpu_Seconds(player.Pid());
        const double server_before = Cpu_Seconds(server_pid_);
        const double x_before = Cpu_Seconds(x_pid_);
        const double wake_ups_before = Wake_Ups(player.Pid());
        Sleep_Seconds(idle_seconds);
        if (!Running(player.Pid()))
            throw std::runtime_error(korvelt ? "korvelt ended" : "the bare loop ended");
        return {Cpu_Seconds(player.Pid()) - player_before, Cpu_Seconds(server_pid_) - server_before,
                Cpu_Seconds(x_pid_) - x_before, Wake_Ups(player.Pid()) - wake_ups_before};
    }

    // From exec to the MapNotify of the program's window: korvelt's skin,
    // which must then show, or xeyes's window.
    double Start_Up(Map_Watch& watch, bool korvelt) {
        if (!x_.Windows().empty()) throw std::runtime_error("a window is open before the program started");
        watch.Forget();
        double started, mapped;
        {
            started = Now();
            Player player(korvelt ? Player_Environment() : Environment{{"DISPLAY", x_.Name()}},
                          korvelt ? "" : "/usr/bin/xeyes");
            mapped = watch.Next_Map(started + 10);
            if (korvelt) Wait_For_Skin(player, started);
        }
        // Gone before the next run looks for a window.
        for (int i = 0; i < 500 && !x_.Windows().empty(); ++i) Sleep_Seconds(0.002);
        return mapped - started;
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

    Playing Watch_Playing(pid_t pid, double until, double server_before, const std::string& name) const {
        Sleep_Seconds(std::max(0.0, until - Now()));
        if (!Running(pid))
            throw std::runtime_error(name + " stopped before " + Number(play_seconds, 0) + " s of playback");
        return {Cpu_Seconds(pid), Cpu_Seconds(server_pid_) - server_before, Peak_Memory_MB(pid)};
    }

    std::string folder_;
    X_Server x_;
    Pulse_Server pulse_;
    Chooser chooser_;
    pid_t server_pid_ = 0, x_pid_ = 0;
    std::vector<std::uint32_t> skin_;
};

std::string Make_Folder() {
    char folder[] = "/tmp/korvelt-bench-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp");
    return folder;
}

std::vector<Fixture> Make_Fixtures(const std::string& folder) {
    const std::string wav = folder + "/music.wav";
    // A chord over pink noise with a tremolo: loud from its first sample.
    Run_Quietly("sox -n -r 44100 -c 2 -b 16 '" + wav +
                "' synth 40 sine 220 sine 331 synth 40 sine mix 440 sine mix 554 synth 40 pinknoise mix"
                " tremolo 3 40 gain -n -3");
    Run_Quietly("lame --quiet -b 192 '" + wav + "' '" + folder + "/music.mp3'");
    // MPEG layer II is mostly 48 kHz (broadcast, DVD), the sink's own rate.
    Run_Quietly("sox '" + wav + "' -r 48000 '" + folder + "/music48.wav'");
    Run_Quietly("twolame --quiet -b 224 '" + folder + "/music48.wav' '" + folder + "/music.mp2'");
    Write_Module(folder + "/music.xm");
    // Every peer at its own default rate, as a user runs it.
    const Peer openmpt123{"openmpt123", {"openmpt123", "--batch", "--quiet"}};
    const Peer xmp{"xmp", {"xmp", "--quiet"}};
    const Peer mpg123{"mpg123 -o pulse", {"mpg123", "-q", "-o", "pulse"}};
    const Peer paplay{"paplay", {"paplay"}};
    return {
        {"XM", folder + "/music.xm", File_Kind::module, {openmpt123, xmp}, 0.9},
        {"MP3", folder + "/music.mp3", File_Kind::stream, {mpg123}, 0.75},
        {"MP2", folder + "/music.mp2", File_Kind::stream, {mpg123}},
        {"WAV", wav, File_Kind::stream, {paplay}, 1.5},
    };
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

// Every row, or with `only` "idle" the idle rows alone.
int Run(const std::string& table_file, const std::string& only) {
    const bool idle_only = only == "idle";
    const std::string folder = Make_Folder();
    Progress("fixtures in " + folder);
    const std::vector<Fixture> fixtures = idle_only ? std::vector<Fixture>{} : Make_Fixtures(folder);
    Bench bench(folder);
    std::vector<Row> rows;

    // Playback, korvelt and its peers in turn, each run starting with the
    // next of them, so that all see the machine alike.
    std::vector<std::vector<Playing>> ours(fixtures.size());
    std::vector<std::vector<std::vector<Playing>>> theirs(fixtures.size());
    for (std::size_t f = 0; f < fixtures.size(); ++f) theirs[f].resize(fixtures[f].peers.size());
    for (int run = 0; run < play_runs; ++run) {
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
    for (std::size_t f = 0; f < fixtures.size(); ++f) {
        const Fixture& fixture = fixtures[f];
        const Figure korvelt{Of(ours[f], &Playing::player_cpu), Of(ours[f], &Playing::server_cpu)};
        for (std::size_t p = 0; p < fixture.peers.size(); ++p) {
            const bool goal = p == 0 && fixture.cpu_limit > 0;
            rows.push_back(
                {"CPU playing " + Number(play_seconds, 0) + " s " + fixture.label + ", player + server (s)",
                 korvelt,
                 fixture.peers[p].name,
                 {Of(theirs[f][p], &Playing::player_cpu), Of(theirs[f][p], &Playing::server_cpu)},
                 1,
                 3,
                 goal ? fixture.label + " CPU, player + server, vs " + fixture.peers[p].name : "",
                 goal ? fixture.cpu_limit : 0});
        }
    }
    for (std::size_t f = 0; f < fixtures.size(); ++f) {
        const Fixture& fixture = fixtures[f];
        for (std::size_t p = 0; p < fixture.peers.size(); ++p) {
            const bool goal = fixture.kind == File_Kind::module && p == 0;
            rows.push_back({"Peak RSS playing " + fixture.label + " (MB)",
                            {Of(ours[f], &Playing::peak_mb)},
                            fixture.peers[p].name,
                            {Of(theirs[f][p], &Playing::peak_mb)},
                            1,
                            1,
                            goal ? fixture.label + " peak RSS vs " + fixture.peers[p].name : "",
                            goal ? 1.0 : 0});
        }
    }

    Progress("nothing chosen");
    std::vector<Bench::Idle> idle_ours, idle_bare;
    for (int run = 0; run < idle_runs; ++run) {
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
                    1.2});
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

    double arrival_lag = 0;
    if (!idle_only) {
        Progress("start-up");
        std::vector<double> start_ours, start_theirs;
        {
            Map_Watch watch(bench.Display_Name());
            for (int run = 0; run < start_runs; ++run) {
                const bool korvelt_first = run % 2 == 0;
                for (const bool korvelt : {korvelt_first, !korvelt_first}) {
                    (korvelt ? start_ours : start_theirs).push_back(bench.Start_Up(watch, korvelt));
                    Sleep_Seconds(0.2);
                }
            }
        }
        rows.push_back({"Start-up: exec to MapNotify (ms)",
                        {start_ours},
                        "xeyes",
                        {start_theirs},
                        1000,
                        1,
                        "start-up vs xeyes",
                        1.0});

        Progress("click to sound");
        {
            Monitor monitor(bench.Server_Address(), sink_name, sink_rate, folder);
            const Figure paplay{bench.Paplay_To_Sound(monitor, fixtures[3])};
            Figure all;
            const auto click_row = [&](const Fixture& fixture, double rest) {
                const std::vector<double> delays = bench.Click_To_Sound(monitor, fixture, rest);
                all.own.insert(all.own.end(), delays.begin(), delays.end());
                rows.push_back({"Click on play to sound " + fixture.label + ", " + Number(rest, 1) +
                                    " s after stop (ms)",
                                {delays},
                                "paplay exec",
                                paplay,
                                1000,
                                1});
            };
            for (const Fixture& fixture : fixtures) click_row(fixture, 0.4);
            // Long enough for the output to have closed, if it closes while nothing plays.
            click_row(fixtures[3], 3);
            rows.push_back(
                {"  all clicks", all, "paplay exec", paplay, 1000, 1, "press to sound, all clicks (ms)"});
            arrival_lag = monitor.Arrival_Lag(5);
        }

        Progress("rendering with no device");
        for (const std::size_t f : {std::size_t{0}, std::size_t{1}}) {
            const std::size_t frames = static_cast<std::size_t>(render_seconds * render_rate);
            const Fixture& fixture = fixtures[f];
            Engine_Render_Seconds(fixture.path, fixture.kind, frames); // warms the caches for both
            std::vector<double> engine, library;
            for (int run = 0; run < render_runs; ++run) {
                library.push_back(Library_Render_Seconds(fixture.path, fixture.kind, frames));
                engine.push_back(Engine_Render_Seconds(fixture.path, fixture.kind, frames));
            }
            rows.push_back({"Engine render 30 s " + fixture.label + ", CPU (s)",
                            {engine},
                            fixture.kind == File_Kind::module ? "libopenmpt" : "libmpg123",
                            {library},
                            1,
                            3});
        }
    }

    std::ostringstream report;
    report << "Korvelt benchmarks, " << Today() << ", " << Processor() << ", "
           << sysconf(_SC_NPROCESSORS_ONLN) << " cores\n"
           << "null sink at " << sink_rate << " Hz, every peer at its own default rate; median (min-max) of "
           << play_runs << " runs (idle " << idle_runs << ", start-up " << start_runs << ", click "
           << click_runs
           << "); ratio = korvelt / peer, run by run, on the sum where the sound server's share is added\n\n"
           << Table(rows) << "\n"
           << Goals(rows) << "\nThe sink's monitor delivered samples " << Number(arrival_lag * 1000, 1)
           << " ms (median) after the sink took them; the click figures are timed from the sink's clock, not "
              "by arrival.\n";
    std::cout << report.str();
    std::ofstream(table_file) << report.str();
    std::filesystem::remove_all(folder);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "idle")) {
        std::cerr << "usage: korvelt_bench TABLE_FILE [idle]\n";
        return 2;
    }
    // Nothing the bench starts may reach the desktop it runs on.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PULSE_SINK",
                             "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        unsetenv(name);
    try {
        return Run(argv[1], argc == 3 ? argv[2] : "");
    } catch (const std::exception& error) {
        std::cerr << "bench: " << error.what() << '\n';
        return 1;
    }
}
