// What is outside the player cannot hold it: standard error that nobody
// reads or whose reader has gone, a message of any size, a client that never
// reads its answers, a file system that hangs. Each time the player goes on
// answering the bus, its skin and its close box, and its sound plays on.
// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "tests/support/chooser.h"
#include "tests/support/eventually.h"
#include "tests/support/player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/session_bus.h"
#include "tests/support/skin_places.h"
#include "tests/support/spawn.h"
#include "tests/support/still_answering.h"
#include "tests/support/tone.h"
#include "tests/support/x_server.h"

namespace {

constexpr const char* mpris_name = "org.mpris.MediaPlayer2.korvelt";

// Kilobytes of the process's memory now (VmRSS) or at its peak (VmHWM).
long Memory_Kb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// A pipe whose write end the player gets as its standard error: the test
// keeps the read end, and reads nothing from it or closes it.
struct Error_Pipe {
    int read_end = -1;
    int write_end = -1; // inherited by the player, not closed on exec
    std::string unread;
    Error_Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_end = ends[0];
        write_end = ends[1];
        fcntl(write_end, F_SETFD, 0);
    }
    ~Error_Pipe() {
        Close_Write_End();
        if (read_end >= 0) close(read_end);
    }
    // Full to the last byte, as after a journal that stopped reading: any
    // further write would wait.
    void Fill() const {
        const int size = fcntl(write_end, F_GETPIPE_SZ);
        const std::string bytes(static_cast<std::size_t>(size), 'x');
        if (write(write_end, bytes.data(), bytes.size()) != size) throw std::runtime_error("fill");
    }
    // What was written up to and with the next newline, within the time; an
    // unfinished line where none came.
    std::string Read_Line(int timeout_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (const std::size_t end = unread.find('\n'); end != std::string::npos) {
                const std::string line = unread.substr(0, end + 1);
                unread.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{read_end, POLLIN, 0};
            char buffer[4096];
            ssize_t count = 0;
            if (poll(&readable, 1, std::max<int>(left.count(), 0)) != 1 ||
                (count = read(read_end, buffer, sizeof buffer)) <= 0)
                return std::exchange(unread, "");
            unread.append(buffer, static_cast<std::size_t>(count));
        }
    }
    void Close_Write_End() {
        if (write_end >= 0) close(write_end);
        write_end = -1;
    }
};

class Outside : public ::testing::Test {
  protected:
    X_Server x;
    Pulse_Server pulse;
    Chooser chooser; // for its folder
    Session_Bus bus;
    Bus_Client client{bus};
    std::unique_ptr<Player> player;

    void SetUp() override { pulse.Start_Recording(); }

    // The player, its skin up and its name on the bus, with standard error
    // where the test chose: a pipe of its own, or the usual file.
    void Start(const Error_Pipe* error_pipe = nullptr) {
        std::vector<std::pair<std::string, std::string>> environment = pulse.Client_Environment();
        environment.insert(
            environment.end(),
            {{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}, {"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
        if (error_pipe) {
            const std::string descriptor = std::to_string(error_pipe->write_end);
            player = std::make_unique<Player>(
                environment, "/bin/sh",
                std::vector<std::string>{"-c", "exec \"$0\" 2>&" + descriptor + " " + descriptor + ">&-",
                                         Korvelt_Binary()});
        } else {
            player = std::make_unique<Player>(environment);
        }
        ASSERT_TRUE(x.Find_Window("KORVELT")) << player->Error_Output();
        ASSERT_TRUE(Eventually([&] { return client.Ping_Ms(mpris_name, 1000).has_value(); }, 5000))
            << player->Error_Output();
    }

    // The bus is answered now, within the time: the program's thread is not
    // held.
    void Expect_Answering_Within(int timeout_ms, const std::string& when) const {
        const std::optional<double> taken = client.Ping_Ms(mpris_name, 5000);
        ASSERT_TRUE(taken) << "no answer " << when;
        EXPECT_LT(*taken, timeout_ms) << when;
    }

    std::string Folder() const { return chooser.Folder(); }

    // Names of files that are not there, each long enough that its line on
    // standard error is shortened.
    std::vector<std::string> Missing_Names() const {
        std::vector<std::string> names;
        for (const char* name : {"a", "b", "c"})
            names.push_back(Folder() + "/" + std::string(200, *name) + "/" + std::string(3000, 'x') + ".wav");
        return names;
    }
};

TEST_F(Outside, StandardErrorThatNobodyReadsHoldsNothing) {
    Error_Pipe error_pipe;
    error_pipe.Fill();
    Start(&error_pipe);
    error_pipe.Close_Write_End();
    for (const std::string& name : Missing_Names()) {
        EXPECT_EQ(client.Open_Uri(mpris_name, Url_Of(name), 5000), "");
        Expect_Answering_Within(500, "after " + name.substr(0, 60));
        // The next name waits for this one to be taken, not in its place.
        Expect_Answering_Clicks(*player, x);
        if (HasFailure()) return;
    }
    Expect_Alive_And_Closing(*player, x);
}

// Each file that cannot be played gets its one line, shortened; and the
// pipe, which the player shares with whoever started it, is left blocking
// as it was given, so that their own writes still wait for room.
TEST_F(Outside, StandardErrorThatIsReadGetsOneShortLineAFile) {
    Error_Pipe error_pipe;
    Start(&error_pipe);
    for (const std::string& name : Missing_Names()) {
        EXPECT_EQ(client.Open_Uri(mpris_name, Url_Of(name), 5000), "");
        const std::string line = error_pipe.Read_Line(5000);
        EXPECT_LE(line.size(), 1100u);
        EXPECT_EQ(line.rfind("korvelt: cannot play " + name.substr(0, 100), 0), 0u) << line;
        EXPECT_TRUE(line.ends_with("xxx.wav\n")) << line;
    }
    EXPECT_EQ(fcntl(error_pipe.write_end, F_GETFL) & O_NONBLOCK, 0)
        << "the starter's pipe was made non-blocking";
    error_pipe.Close_Write_End();
    Expect_Alive_And_Closing(*player, x);
    EXPECT_EQ(error_pipe.Read_Line(0), "") << "more than one line a file";
}

TEST_F(Outside, StandardErrorWhoseReaderHasGoneEndsNothing) {
    Error_Pipe error_pipe;
    Start(&error_pipe);
    error_pipe.Close_Write_End();
    close(error_pipe.read_end);
    error_pipe.read_end = -1;
    for (const std::string& name : Missing_Names()) {
        EXPECT_EQ(client.Open_Uri(mpris_name, Url_Of(name), 5000), "");
        Expect_Answering_Within(500, "after " + name.substr(0, 60));
        Sleep_Ms(200); // taken in a frame, not replaced by the next name
        ASSERT_FALSE(player->Wait_Exit(0)) << "ended by the lost reader";
    }
    Expect_Answering_Clicks(*player, x);
    Expect_Alive_And_Closing(*player, x);
}

// A URL that can name no file is refused as it comes: its size costs no
// more than the bus library's read of it.
TEST_F(Outside, AHugeUrlIsRefusedWithoutCopies) {
    Start();
    const long peak_before = Memory_Kb(player->Pid(), "VmHWM");
    const std::string huge = "file:///" + std::string(100'000'000, 'a');
    EXPECT_EQ(client.Open_Uri(mpris_name, huge, 30000), "org.freedesktop.DBus.Error.InvalidArgs");
    Expect_Answering_Within(500, "after the huge URL");
    const long peak_after = Memory_Kb(player->Pid(), "VmHWM");
    EXPECT_LE(peak_after - peak_before, 130 * 1024)
        << peak_before << " kB before, " << peak_after << " after";
    std::printf("peak memory %ld kB before the huge URL, %ld after\n", peak_before, peak_after);
    // Nor is a name with a NUL in it taken for the name before it.
    const std::string tone = Folder() + "/tone.wav";
    Write_Tone_Wav(tone, {{440, 3}});
    EXPECT_EQ(client.Open_Uri(mpris_name, Url_Of(tone) + "%00junk", 5000),
              "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(client.Open_Uri(mpris_name, Url_Of(tone) + "/" + std::string(5000, 'a'), 5000),
              "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_FALSE(pulse.Heard_After(pulse.Recorded(), 1500)) << "a refused URL played";
    Expect_Alive_And_Closing(*player, x);
}

// The answers to a client that never reads wait in the bus daemon, not in
// the player, however many calls it makes: the others are answered.
TEST_F(Outside, AClientThatNeverReadsCostsTheOthersNothing) {
    Start();
    const long memory_before = Memory_Kb(player->Pid(), "VmRSS");
    Bus_Client deaf(bus);
    std::thread flood([&] {
        deaf.Call_Without_Reading(mpris_name, {"org.mpris.MediaPlayer2.Player", "Next"}, 100'000);
    });
    double slowest = 0;
    for (int ping = 0; ping < 24; ++ping) {
        const std::optional<double> taken = client.Ping_Ms(mpris_name, 5000);
        ASSERT_TRUE(taken) << "ping " << ping << " unanswered";
        EXPECT_LT(*taken, 1000) << "ping " << ping;
        slowest = std::max(slowest, *taken);
        Sleep_Ms(250);
    }
    flood.join();
    const long memory_after = Memory_Kb(player->Pid(), "VmRSS");
    EXPECT_LE(memory_after - memory_before, 32 * 1024)
        << memory_before << " kB before, " << memory_after << " after";
    std::printf("slowest ping %.1f ms, memory %ld to %ld kB\n", slowest, memory_before, memory_after);
    Expect_Answering_Clicks(*player, x);
    Expect_Alive_And_Closing(*player, x);
}

// Answers of a kilobyte and more, which the bus daemon routes more slowly
// than the player makes them: what waits for the daemon stays bounded.
TEST_F(Outside, AClientThatNeverReadsLargeAnswersCostsThePlayerNoMemory) {
    Start();
    const long memory_before = Memory_Kb(player->Pid(), "VmRSS");
    Bus_Client deaf(bus);
    std::thread flood([&] {
        deaf.Call_Without_Reading(
            mpris_name, {"org.freedesktop.DBus.Properties", "GetAll", "org.mpris.MediaPlayer2.Player"},
            100'000);
    });
    long most = memory_before;
    std::vector<double> pings;
    for (int look = 0; look < 24; ++look) {
        most = std::max(most, Memory_Kb(player->Pid(), "VmRSS"));
        pings.push_back(client.Ping_Ms(mpris_name, 5000).value_or(5000));
        Sleep_Ms(250);
    }
    flood.join();
    EXPECT_LE(most - memory_before, 16 * 1024) << memory_before << " kB before, " << most << " at the most";
    // What the others wait meanwhile is the bus daemon's, as it works
    // through the flood: told, not judged.
    std::printf("memory %ld kB before, %ld at the most; pings (ms):", memory_before, most);
    for (const double ping : pings) std::printf(" %.0f", ping);
    std::printf("\n");
    ASSERT_TRUE(Eventually([&] { return client.Ping_Ms(mpris_name, 1000).has_value(); }, 30000));
    Expect_Answering_Clicks(*player, x);
    Expect_Alive_And_Closing(*player, x);
}

// A desktop's media control, reading the player's description, finds each
// argument under the name MPRIS gives it.
TEST_F(Outside, TheArgumentsOfMediaControlAreNamedAsMprisNamesThem) {
    Start();
    const Session_Bus::Output described =
        bus.Run({"busctl", "--user", "--xml-interface", "introspect", mpris_name, "/org/mpris/MediaPlayer2"});
    ASSERT_EQ(described.status, 0) << described.text;
    for (const char* argument : {R"(<method name="Seek">
   <arg type="x" name="Offset" direction="in"/>)",
                                 R"(<method name="SetPosition">
   <arg type="o" name="TrackId" direction="in"/>
   <arg type="x" name="Position" direction="in"/>)",
                                 R"(<method name="OpenUri">
   <arg type="s" name="Uri" direction="in"/>)",
                                 R"(<signal name="Seeked">
   <arg type="x" name="Position"/>)"})
        EXPECT_NE(described.text.find(argument), std::string::npos) << argument << "\n" << described.text;
    Expect_Alive_And_Closing(*player, x);
}

// A FUSE mount whose server is stopped: every look at a file on it waits
// until the server goes on.
class Frozen_Mount {
  public:
    explicit Frozen_Mount(const std::string& folder)
        : source_(folder + "/source"), mount_(folder + "/mount") {
        std::filesystem::create_directories(source_);
        std::filesystem::create_directories(mount_);
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            skipped_ = "/dev/fuse cannot be opened here";
            return;
        }
        try {
            server_ = Spawn({"bindfs", "-f", source_, mount_}, {"PATH=/usr/bin:/bin"});
        } catch (const std::exception& error) {
            skipped_ = std::string("bindfs cannot be started: ") + error.what();
            return;
        }
        if (!Eventually([&] { return Mounted(); }, 5000)) skipped_ = "bindfs did not mount";
    }
    ~Frozen_Mount() {
        Stop_Process(server_, SIGTERM); // woken first, it unmounts
        if (!Mounted()) return;
        pid_t unmount = Spawn({"fusermount3", "-u", "-z", mount_}, {"PATH=/usr/bin:/bin"});
        waitpid(unmount, nullptr, 0);
    }
    const std::string& Skipped() const { return skipped_; } // why no mount could be made, empty where one is
    std::string Source() const { return source_; }          // a file here is on the mount too
    std::string Mount() const { return mount_; }
    void Freeze() const { kill(server_, SIGSTOP); }

  private:
    bool Mounted() const {
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);)
            if (line.find(" " + mount_ + " ") != std::string::npos) return true;
        return false;
    }
    std::string source_, mount_, skipped_;
    pid_t server_ = -1;
};

TEST_F(Outside, AHungFileSystemHoldsNothing) {
    Frozen_Mount mount(Folder());
    if (!mount.Skipped().empty()) GTEST_SKIP() << mount.Skipped();
    Write_Tone_Wav(mount.Source() + "/frozen.wav", {{880, 10}});
    const std::string tone = Folder() + "/tone.wav";
    Write_Tone_Wav(tone, {{440, 60}});
    Start();
    ASSERT_EQ(client.Open_Uri(mpris_name, Url_Of(tone), 5000), "");
    ASSERT_TRUE(pulse.Heard_After(pulse.Recorded())) << player->Error_Output();

    mount.Freeze();
    EXPECT_EQ(client.Open_Uri(mpris_name, Url_Of(mount.Mount() + "/frozen.wav"), 5000), "");
    for (int ping = 0; ping < 5; ++ping) {
        Expect_Answering_Within(300, "while the mount hangs");
        Sleep_Ms(100);
    }
    const std::size_t mark = pulse.Recorded();
    EXPECT_TRUE(pulse.Heard_After(mark, 2000)) << "the sound stopped";
    ASSERT_FALSE(player->Wait_Exit(0)) << player->Error_Output();
    x.Click(skin_places::close_x, skin_places::close_y);
    EXPECT_EQ(player->Wait_Exit(500), 0) << "the close box did not act in time\n" << player->Error_Output();
}

} // namespace
