// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/x_server.h"

namespace fs = std::filesystem;

namespace {

struct Output {
    int status;
    std::string text; // standard output and error together
};

Output Run_Command(const std::string& command) {
    Output output{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.text.append(buffer, read);
    const int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

std::string Read_File(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// This build installed under /usr into a folder of the test's own, as a
// package lays it out.
class Installed : public ::testing::Test {
  protected:
    static inline fs::path root;

    static void SetUpTestSuite() {
        char name[] = "/tmp/korvelt-install-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        const Output install =
            Run_Command("DESTDIR=" + root.string() +
                        " '" CMAKE_COMMAND "' --install '" KORVELT_BUILD_DIR "' --prefix /usr");
        ASSERT_EQ(install.status, 0) << install.text;
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    static fs::path Usr(const fs::path& path) { return root / "usr" / path; }
    static fs::path Program_Dir() { return Usr(KORVELT_LIBDIR) / "korvelt"; }
};

TEST_F(Installed, KeepsTheProgramAndItsPictureTogetherWithALinkInBin) {
    const fs::path binary = Program_Dir() / "korvelt";
    ASSERT_TRUE(fs::is_regular_file(binary));
    EXPECT_EQ(access(binary.c_str(), X_OK), 0);
    const bool same_picture =
        Read_File(Program_Dir() / "Korvelt.bmp") == Read_File(KORVELT_SOURCE_DIR "/resources/Korvelt.bmp");
    EXPECT_TRUE(same_picture) << "the installed Korvelt.bmp is not resources/Korvelt.bmp";

    const fs::path link = Usr("bin/korvelt");
    ASSERT_TRUE(fs::is_symlink(link));
    // Relative, or it would point out of the DESTDIR into the real /usr.
    EXPECT_TRUE(fs::read_symlink(link).is_relative()) << fs::read_symlink(link);
    ASSERT_TRUE(fs::exists(link)) << "the link leads nowhere: " << fs::read_symlink(link);
    EXPECT_EQ(fs::canonical(link), fs::canonical(binary));
}

TEST_F(Installed, HasAValidDesktopEntryAndA32By32ThemeIcon) {
    const fs::path entry = Usr("share/applications/korvelt.desktop");
    ASSERT_TRUE(fs::is_regular_file(entry));
    const Output validation = Run_Command("desktop-file-validate '" + entry.string() + "'");
    EXPECT_EQ(validation.status, 0) << validation.text;
    EXPECT_EQ(validation.text, "");

    const std::string text = Read_File(entry);
    for (const char* line : {"\nName=Korvelt\n", "\nExec=korvelt\n", "\nIcon=korvelt\n",
                             "\nCategories=AudioVideo;Audio;Player;\n", "\nComment="})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // A PNG's header chunk comes first and holds the width and height.
    const std::string icon = Read_File(Usr("share/icons/hicolor/32x32/apps/korvelt.png"));
    ASSERT_GE(icon.size(), 24u);
    EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1A\n");
    EXPECT_EQ(icon.substr(12, 4), "IHDR");
    EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8)) << "not 32 x 32";
}

// Pixels of the info picture, in its own coordinates, none of them the grey
// an info window without its picture shows.
constexpr struct {
    int x, y;
} picture_points[] = {{30, 30},  {150, 60},  {210, 93},  {255, 93},
                      {295, 93}, {100, 195}, {205, 325}, {480, 490}};
constexpr std::uint32_t no_picture_grey = 0x808080;
constexpr int info_client_x = 385, info_client_y = 257; // on a 1280 x 1024 screen

TEST_F(Installed, StartedThroughItsLinkShowsThePictureBesideTheBinary) {
    SDL_Surface* loaded = SDL_LoadBMP(KORVELT_SOURCE_DIR "/resources/Korvelt.bmp");
    ASSERT_NE(loaded, nullptr) << SDL_GetError();
    SDL_Surface* picture = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_XRGB8888, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(picture, nullptr);
    std::vector<std::uint32_t> expected; // 0x00BBGGRR, as the screen is read
    for (const auto& point : picture_points) {
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(picture->pixels) +
                                                          point.y * picture->pitch);
        const Uint32 xrgb = row[point.x];
        ASSERT_NE(xrgb & 0xFFFFFF, no_picture_grey) << point.x << ", " << point.y;
        expected.push_back((xrgb >> 16 & 0xFF) | (xrgb & 0xFF00) | (xrgb & 0xFF) << 16);
    }
    SDL_FreeSurface(picture);

    X_Server x;
    // Sound plays no part here, so it stays off the machine's sound server.
    Player player{{{"DISPLAY", x.Name()}, {"SDL_AUDIODRIVER", "dummy"}}, Usr("bin/korvelt")};
    ASSERT_TRUE(x.Find_Window("KORVELT")) << player.Error_Output();
    const auto skin_is_whole = [&] {
        const std::vector<std::uint32_t> pixels = x.Read_Screen({1, 1, 16, 8});
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 16; ++column)
                if (pixels[row * 16 + column] != expected_skin::At(column, row)) return false;
        return true;
    };
    ASSERT_TRUE(Eventually(skin_is_whole, 3000));

    const auto shown = [&] {
        std::vector<std::uint32_t> pixels;
        for (const auto& point : picture_points)
            pixels.push_back(x.Pixel(info_client_x + point.x, info_client_y + point.y));
        return pixels;
    };
    x.Click(1 + 13, 1 + 5); // the info button
    EXPECT_TRUE(Eventually([&] { return shown() == expected; }, 3000)) << player.Error_Output();

    x.Click(640, 512);
    EXPECT_TRUE(Eventually([&] { return shown() != expected; }, 3000));
    EXPECT_FALSE(player.Wait_Exit(300)) << player.Error_Output();
    EXPECT_TRUE(Eventually(skin_is_whole, 3000));

    x.Click(1 + 13, 1 + 1); // the close box
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
}

} // namespace
