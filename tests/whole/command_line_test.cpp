// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/player.h"
#include "tests/support/skin_places.h"
#include "tests/support/x_server.h"

namespace fs = std::filesystem;

namespace {

// A folder of the test's own, to start the player in.
class Command_Line : public ::testing::Test {
  protected:
    fs::path folder;
    pid_t pid = -1;

    void SetUp() override {
        char name[] = "/tmp/korvelt-command-line-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(folder);
    }

    // Starts korvelt in the folder with these arguments and, apart from PATH
    // and HOME, only this environment; its output goes to files there.
    void Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
        std::vector<std::string> argv_text{Korvelt_Binary()};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environ_text{"PATH=/usr/bin:/bin", "HOME=" + folder.string()};
        environ_text.insert(environ_text.end(), environment.begin(), environment.end());
        std::vector<char*> argv, environ_lines;
        for (std::string& text : argv_text) argv.push_back(text.data());
        for (std::string& text : environ_text) environ_lines.push_back(text.data());
        argv.push_back(nullptr);
        environ_lines.push_back(nullptr);
        const std::string out = (folder / "stdout").string(), err = (folder / "stderr").string();
        pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0) _exit(126);
            dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
            dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
            execve(argv[0], argv.data(), environ_lines.data());
            _exit(127);
        }
    }

    std::optional<int> Wait_Exit(int timeout_ms) {
        std::optional<int> status;
        Eventually(
            [&] {
                int raw = 0;
                if (waitpid(pid, &raw, WNOHANG) != pid) return false;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                pid = -1;
                return true;
            },
            timeout_ms);
        return status;
    }

    std::string Output(const char* name) const {
        std::ifstream file(folder / name);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

// No display is named: these are answered before one is needed.
TEST_F(Command_Line, HelpPrintsTheUsageAndEnds) {
    Start({"--help"});
    EXPECT_EQ(Wait_Exit(5000), 0);
    const std::string usage = Output("stdout");
    EXPECT_EQ(usage.rfind("Usage: korvelt", 0), 0u) << usage;
    for (const char* option : {"--help", "--version", "--  "})
        EXPECT_NE(usage.find(option), std::string::npos);
    EXPECT_EQ(Output("stderr"), "");
}

TEST_F(Command_Line, VersionPrintsTheNameAndVersionAndEnds) {
    Start({"--version"});
    EXPECT_EQ(Wait_Exit(5000), 0);
    EXPECT_EQ(Output("stdout"), "korvelt " KORVELT_VERSION "\n");
    EXPECT_EQ(Output("stderr"), "");
}

TEST_F(Command_Line, AnUnknownOptionIsOneLineOnStandardErrorAndStatusTwo) {
    for (const char* option : {"--frobnicate", "-x.wav", "-h"}) {
        SCOPED_TRACE(option);
        Start({option, "song.wav"});
        EXPECT_EQ(Wait_Exit(5000), 2);
        const std::string error = Output("stderr");
        EXPECT_NE(error.find(option), std::string::npos) << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_EQ(Output("stdout"), "");
    }
}

// After --, a name that starts with a dash is the file to play, found in
// the folder the player was started in.
TEST_F(Command_Line, DoubleDashMakesADashedNameTheFile) {
    std::ofstream(folder / "-x.wav") << "not a sound";
    X_Server x;
    Start({"--", "-x.wav"}, {"DISPLAY=" + x.Name(), "SDL_AUDIODRIVER=dummy"});
    const std::string expected = "korvelt: cannot play " + (folder / "-x.wav").string() + "\n";
    EXPECT_TRUE(Eventually([&] { return Output("stderr") == expected; }, 5000)) << Output("stderr");
    ASSERT_TRUE(x.Find_Window("KORVELT"));
    x.Click(skin_places::close_x, skin_places::close_y);
    EXPECT_EQ(Wait_Exit(5000), 0) << Output("stderr");
}

} // namespace
