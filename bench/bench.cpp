// Korvelt against the programs people use instead, side by side in one run:
// the real binary and its peers on the same files, the same private Xvfb and
// the same private PulseAudio with a null sink. Prints one table and writes
// it to the file named by the first argument.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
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
#include "tests/support/x_server.h"

namespace {

constexpr int play_runs = 5, idle_runs = 5, start_runs = 11, click_runs = 7, render_runs = 5;
constexpr double play_seconds = 10;
constexpr double idle_seconds = 10;
constexpr double chooser_seconds = 0.3; // the stand-in chooser answers after this
constexpr double render_seconds = 30;
constexpr float audible = 1e-3f; // -60 dB: the first sample louder than this is the sound's onset

// Client coordinates on the skin; the client area starts at screen (1, 1).
constexpr int play_x = 2, stop_x = 6, open_x = 10, button_y = 6;

struct Fixture {
    std::string label;
    std::string path;
    File_Kind kind;
    std::vector<std::string> peer; // the command, the file goes last
};

struct Playing {
    double player_cpu, server_cpu, peak_mb, private_mb;
};

std::vector<double> Of(const std::vector<Playing>& runs, double Playing::*field) {
    std::vector<double> values;
    for (const Playing& run : runs) values.push_back(run.*field);
    return values;
}

std::vector<double> Sum(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> sum;
    for (std::size_t i = 0; i < a.size(); ++i) sum.push_back(a[i] + b[i]);
    return sum;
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

std::vector<double> Ratios(const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
    return ratios;
}

struct Row {
    std::string figure;
    std::vector<double> ours;
    std::string peer;
    std::vector<double> theirs;
    double scale;         // from seconds or MB to what is shown
    int decimals;
    std::string target;   // empty for rows that only explain another
    std::function<bool(double ours, double ratio)> met;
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

std::string Table(const std::vector<Row>& rows) {
    const std::vector<std::string> heading = {"figure", "korvelt", "peer", "peer's", "ratio", "target", "met"};
    std::vector<std::vector<std::string>> cells{heading};
    for (const Row& row : rows) {
        // A peer that used no measurable time leaves no ratio.
        const bool divisible = std::ranges::none_of(row.theirs, [](double value) { return value <= 0; });
        const std::vector<double> ratios = divisible ? Ratios(row.ours, row.theirs) : std::vector<double>{};
        const double ratio = divisible ? Spread_Of(ratios).median : 0;
        const bool met = row.met && row.met(Spread_Of(row.ours).median, ratio);
        cells.push_back({row.figure, Cell(row.ours, row.scale, row.decimals), row.peer,
                         Cell(row.theirs, row.scale, row.decimals), divisible ? Cell(ratios, 1, 2) : "-",
                         row.target, row.target.empty() ? "" : met ? "yes" : "NO"});
    }
    std::vector<std::size_t> widths(heading.size(), 0);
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

void Progress(const std::string& text) { std::cerr << "bench: " << text << std::endl; }

void Run_Quietly(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

class Bench {
  public:
    explicit Bench(const std::string& folder) : folder_(folder) {
        server_pid_ = Child_Named("pulseaudio");
        x_pid_ = Child_Named("Xvfb");
        if (!server_pid_ || !x_pid_) throw std::runtime_error("cannot find the private Xvfb and PulseAudio");
        for (int row = 0; row < skin_height; ++row)
            for (int column = 0; column < skin_width; ++column) skin_.push_back(expected_skin::At(column, row));
        x_.Move_Pointer(640, 512);
    }

    Environment Player_Environment() const {
        Environment environment = pulse_.Client_Environment();
        environment.insert(environment.end(),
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
        x_.Move_Pointer(1 + open_x, 1 + button_y);
        Sleep_Seconds(0.03);
        x_.Press();
        const double pressed = Now();
        Sleep_Seconds(0.1);
        x_.Release();
        return Watch_Playing(player.Pid(), pressed + chooser_seconds + play_seconds, server_before, "korvelt");
    }

    Playing Play_Peer(const Fixture& fixture) {
        std::vector<std::string> command = fixture.peer;
        command.push_back(fixture.path);
        const double server_before = Cpu_Seconds(server_pid_);
        const double started = Now();
        const pid_t pid = Spawn(command, pulse_.Client_Environment(), folder_ + "/peers.log");
        const Playing playing = Watch_Playing(pid, started + play_seconds, server_before, command[0]);
        End(pid);
        return playing;
    }

    struct Idle {
        double player_cpu, server_cpu, x_cpu;
    };

    Idle Idle_Run(bool korvelt) {
        Player player(korvelt ? Player_Environment() : Environment{{"DISPLAY", x_.Name()}},
                      korvelt ? "" : "/usr/bin/xeyes");
        korvelt ? Wait_For_Skin(player, Now()) : Wait_For_Window(Now());
        Sleep_Seconds(0.2);
        const double player_before = Cpu_Seconds(player.Pid());
        const double server_before = Cpu_Seconds(server_pid_);
        const double x_before = Cpu_Seconds(x_pid_);
        Sleep_Seconds(idle_seconds);
        if (!Running(player.Pid())) throw std::runtime_error(korvelt ? "korvelt ended" : "xeyes ended");
        const Idle idle{Cpu_Seconds(player.Pid()) - player_before, Cpu_Seconds(server_pid_) - server_before,
                        Cpu_Seconds(x_pid_) - x_before};
        return idle;
    }

    // From exec to the whole skin on the screen; xeyes from exec to its window
    // being viewable.
    double Start_Korvelt() {
        if (Skin_Shown()) throw std::runtime_error("the skin is on the screen before the player started");
        const double started = Now();
        Player player(Player_Environment());
        return Wait_For_Skin(player, started) - started;
    }

    double Start_Xeyes() {
        if (!x_.Windows().empty()) throw std::runtime_error("a window is open before xeyes started");
        const double started = Now();
        double mapped;
        {
            Player xeyes({{"DISPLAY", x_.Name()}}, "/usr/bin/xeyes");
            mapped = Wait_For_Window(started);
        }
        // Gone before the next run looks for a window.
        for (int i = 0; i < 500 && !x_.Windows().empty(); ++i) Sleep_Seconds(0.002);
        return mapped - started;
    }

    // Open plays the file; then stop, a rest, and play again, each time from
    // the press on play to the sound's first sample at the sink, less the
    // silence the file itself starts with.
    std::vector<double> Click_To_Sound(Monitor& monitor, const Fixture& fixture, double rest) {
        const double leading = static_cast<double>(Engine_Leading_Frames(fixture.path, fixture.kind, audible)) / render_rate;
        chooser_.Choose(fixture.path);
        Player player(Player_Environment());
        Wait_For_Skin(player, Now());
        x_.Click(1 + open_x, 1 + button_y);
        Sleep_Seconds(1);
        std::vector<double> delays;
        for (int run = 0; run < click_runs; ++run) {
            x_.Click(1 + stop_x, 1 + button_y);
            Sleep_Seconds(rest);
            x_.Move_Pointer(1 + play_x, 1 + button_y);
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
        const double leading = static_cast<double>(Engine_Leading_Frames(wav.path, wav.kind, audible)) / render_rate;
        std::vector<double> delays;
        for (int run = 0; run < click_runs; ++run) {
            const double started = Now();
            const pid_t pid = Spawn({"paplay", wav.path}, pulse_.Client_Environment(), folder_ + "/peers.log");
            const double onset = monitor.Onset(started, 0.5, audible);
            End(pid);
            if (onset < 0) throw std::runtime_error("no sound from paplay");
            delays.push_back(onset - started - leading);
            Sleep_Seconds(0.3);
        }
        return delays;
    }

    std::string Server_Address() const { return pulse_.Client_Environment()[0].second; }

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

    // Memory is read every 100 ms: RssAnon's peak; VmHWM is the kernel's own peak.
    Playing Watch_Playing(pid_t pid, double until, double server_before, const std::string& name) const {
        Playing playing{};
        while (Now() < until) {
            playing.private_mb = std::max(playing.private_mb, Read_Memory(pid).private_mb);
            Sleep_Seconds(std::min(0.1, std::max(0.0, until - Now())));
        }
        if (!Running(pid)) throw std::runtime_error(name + " stopped before 10 s of playback");
        playing.player_cpu = Cpu_Seconds(pid);
        playing.server_cpu = Cpu_Seconds(server_pid_) - server_before;
        const Memory memory = Read_Memory(pid);
        playing.peak_mb = memory.peak_mb;
        playing.private_mb = std::max(playing.private_mb, memory.private_mb);
        return playing;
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
    // MPEG layer II is mostly 48 kHz (broadcast, DVD): here it is resampled.
    Run_Quietly("sox '" + wav + "' -r 48000 '" + folder + "/music48.wav'");
    Run_Quietly("twolame --quiet -b 224 '" + folder + "/music48.wav' '" + folder + "/music.mp2'");
    Write_Module(folder + "/music.xm");
    return {
        {"XM", folder + "/music.xm", File_Kind::module, {"openmpt123", "--batch", "--quiet"}},
        {"MP3", folder + "/music.mp3", File_Kind::stream, {"mpg123", "-q"}},
        {"MP2", folder + "/music.mp2", File_Kind::stream, {"mpg123", "-q"}},
        {"WAV", wav, File_Kind::stream, {"paplay"}},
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

int Run(const std::string& table_file) {
    const std::string folder = Make_Folder();
    Progress("fixtures in " + folder);
    const std::vector<Fixture> fixtures = Make_Fixtures(folder);
    Bench bench(folder);
    std::vector<Row> rows;
    const auto at_most = [](double limit) { return [limit](double, double ratio) { return ratio <= limit; }; };

    // Playback, peers and ours in turn, so that both see the machine alike.
    std::vector<std::vector<Playing>> ours(fixtures.size()), theirs(fixtures.size());
    for (int run = 0; run < play_runs; ++run) {
        for (std::size_t f = 0; f < fixtures.size(); ++f) {
            Progress("playing " + fixtures[f].label + ", run " + std::to_string(run + 1) + " of " +
                     std::to_string(play_runs));
            if (run % 2 == 0) {
                ours[f].push_back(bench.Play_Korvelt(fixtures[f]));
                Sleep_Seconds(0.3);
                theirs[f].push_back(bench.Play_Peer(fixtures[f]));
            } else {
                theirs[f].push_back(bench.Play_Peer(fixtures[f]));
                Sleep_Seconds(0.3);
                ours[f].push_back(bench.Play_Korvelt(fixtures[f]));
            }
            Sleep_Seconds(0.3);
        }
    }
    for (std::size_t f = 0; f < fixtures.size(); ++f) {
        const Fixture& fixture = fixtures[f];
        const std::string peer = fixture.peer[0];
        const double limit = fixture.label == "WAV" ? 2 : 1;
        rows.push_back({"CPU playing 10 s " + fixture.label + ", player + server (s)",
                        Sum(Of(ours[f], &Playing::player_cpu), Of(ours[f], &Playing::server_cpu)), peer,
                        Sum(Of(theirs[f], &Playing::player_cpu), Of(theirs[f], &Playing::server_cpu)), 1, 3,
                        "ratio <= " + Number(limit, 0), at_most(limit)});
        rows.push_back({"  player alone", Of(ours[f], &Playing::player_cpu), peer, Of(theirs[f], &Playing::player_cpu),
                        1, 3, "", nullptr});
        rows.push_back({"  sound server alone", Of(ours[f], &Playing::server_cpu), peer,
                        Of(theirs[f], &Playing::server_cpu), 1, 3, "", nullptr});
    }

    Progress("nothing playing");
    std::vector<double> idle_ours, idle_theirs, idle_server_ours, idle_server_theirs, idle_x_ours, idle_x_theirs;
    for (int run = 0; run < idle_runs; ++run) {
        const Bench::Idle korvelt = bench.Idle_Run(true);
        const Bench::Idle xeyes = bench.Idle_Run(false);
        idle_ours.push_back(korvelt.player_cpu);
        idle_server_ours.push_back(korvelt.server_cpu);
        idle_x_ours.push_back(korvelt.x_cpu);
        idle_theirs.push_back(xeyes.player_cpu);
        idle_server_theirs.push_back(xeyes.server_cpu);
        idle_x_theirs.push_back(xeyes.x_cpu);
    }
    rows.push_back({"CPU idle 10 s, player (s)", idle_ours, "xeyes", idle_theirs, 1, 3, "< 0.050 (0.5%)",
                    [](double ours, double) { return ours < 0.005 * idle_seconds; }});
    rows.push_back({"  sound server meanwhile", idle_server_ours, "xeyes", idle_server_theirs, 1, 3, "", nullptr});
    rows.push_back({"  X server meanwhile", idle_x_ours, "xeyes", idle_x_theirs, 1, 3, "", nullptr});

    // Peak and private memory, against the same peers; the limit is openmpt123's.
    const Spread openmpt_peak = Spread_Of(Of(theirs[0], &Playing::peak_mb));
    const Spread openmpt_private = Spread_Of(Of(theirs[0], &Playing::private_mb));
    for (std::size_t f = 0; f < fixtures.size(); ++f) {
        const double peak_limit = openmpt_peak.median, private_limit = openmpt_private.median;
        rows.push_back({"Peak memory VmHWM " + fixtures[f].label + " (MB)", Of(ours[f], &Playing::peak_mb),
                        fixtures[f].peer[0], Of(theirs[f], &Playing::peak_mb), 1, 1,
                        "<= openmpt123's " + Number(peak_limit, 1),
                        [peak_limit](double ours, double) { return ours <= peak_limit; }});
        rows.push_back({"Private memory RssAnon " + fixtures[f].label + " (MB)", Of(ours[f], &Playing::private_mb),
                        fixtures[f].peer[0], Of(theirs[f], &Playing::private_mb), 1, 1,
                        "<= openmpt123's " + Number(private_limit, 1),
                        [private_limit](double ours, double) { return ours <= private_limit; }});
    }

    Progress("start-up");
    std::vector<double> start_ours, start_theirs;
    for (int run = 0; run < start_runs; ++run) {
        start_ours.push_back(bench.Start_Korvelt());
        Sleep_Seconds(0.2);
        start_theirs.push_back(bench.Start_Xeyes());
        Sleep_Seconds(0.2);
    }
    rows.push_back({"Start-up: exec to skin / to mapped (ms)", start_ours, "xeyes", start_theirs, 1000, 1,
                    "ratio < 1.5", [](double, double ratio) { return ratio < 1.5; }});

    Progress("click to sound");
    double arrival_lag = 0;
    {
        Monitor monitor(bench.Server_Address(), folder);
        const std::vector<double> paplay = bench.Paplay_To_Sound(monitor, fixtures[3]);
        const auto click_row = [&](const Fixture& fixture, double rest) {
            rows.push_back({"Click on play to sound " + fixture.label + ", " + Number(rest, 1) + " s after stop (ms)",
                            bench.Click_To_Sound(monitor, fixture, rest), "paplay exec", paplay, 1000, 1, "< 40 ms",
                            [](double ours, double) { return ours < 0.040; }});
        };
        for (const Fixture& fixture : fixtures) click_row(fixture, 0.4);
        // Long enough for the output to have closed, if it closes while nothing plays.
        click_row(fixtures[3], 3);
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
        rows.push_back({"Engine render 30 s " + fixture.label + ", CPU (s)", engine,
                        fixture.kind == File_Kind::module ? "libopenmpt" : "libmpg123", library, 1, 3, "ratio <= 1.1",
                        at_most(1.1)});
    }

    std::ostringstream report;
    report << "Korvelt benchmarks, " << Today() << ", " << Processor() << ", " << sysconf(_SC_NPROCESSORS_ONLN)
           << " cores\n"
           << "median (min-max) of " << play_runs << " runs (start-up " << start_runs << ", click " << click_runs
           << "); ratio = korvelt / peer, run by run\n\n"
           << Table(rows) << "\nThe sink's monitor delivered samples " << Number(arrival_lag * 1000, 1)
           << " ms (median) after the sink took them; the click figures are timed from the sink's clock, not by arrival.\n";
    std::cout << report.str();
    std::ofstream(table_file) << report.str();
    std::filesystem::remove_all(folder);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: korvelt_bench TABLE_FILE\n";
        return 2;
    }
    try {
        return Run(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "bench: " << error.what() << '\n';
        return 1;
    }
}
