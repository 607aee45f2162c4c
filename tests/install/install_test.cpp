// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "resources/mime_types.h"
#include "tests/engine/modules.h"
#include "tests/support/chooser.h"
#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/skin_places.h"
#include "tests/support/tone.h"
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

std::set<std::string> Played_Types() { return {std::begin(mime_types), std::end(mime_types)}; }

// The media types of the README's table of them, each as `audio/...`.
std::set<std::string> Types_In_Readme() {
    std::stringstream readme(Read_File(KORVELT_SOURCE_DIR "/README.md"));
    std::string line;
    while (std::getline(readme, line) && line != "| what | types |") {
    }
    std::set<std::string> named;
    const std::regex media_type("`(audio/[^`]+)`");
    while (std::getline(readme, line) && line.starts_with("|"))
        for (auto match = std::sregex_iterator(line.begin(), line.end(), media_type);
             match != std::sregex_iterator(); ++match)
            named.insert((*match)[1]);
    return named;
}

// The list's types are all known to the desktop: each is a type of
// shared-mime-info's database or one of its aliases, and every alias the
// database gives a listed type is listed too.
TEST(Played_Types, AreTypesOfTheSharedMimeDatabaseWithAllTheirAliases) {
    const std::string database = Read_File("/usr/share/mime/packages/freedesktop.org.xml");
    ASSERT_FALSE(database.empty()) << "shared-mime-info is not installed";
    const std::set<std::string> listed = Played_Types();
    for (const std::string& type : listed) {
        const std::size_t entry = database.find("<mime-type type=\"" + type + "\">");
        if (entry == std::string::npos) {
            EXPECT_NE(database.find("<alias type=\"" + type + "\"/>"), std::string::npos) << type;
            continue;
        }
        const std::string block = database.substr(entry, database.find("</mime-type>", entry) - entry);
        const std::regex alias("<alias type=\"([^\"]+)\"/>");
        for (auto match = std::sregex_iterator(block.begin(), block.end(), alias);
             match != std::sregex_iterator(); ++match)
            EXPECT_TRUE(listed.contains((*match)[1])) << (*match)[1] << ", an alias of " << type;
    }
}

// What a file manager calls each kind of file the player plays.
TEST(Played_Types, HoldEveryKindThePlayerPlays) {
    for (const char* type :
         {"audio/x-wav", "audio/mpeg", "audio/mp2", "audio/flac", "audio/ogg", "audio/x-vorbis+ogg",
          "audio/x-opus+ogg", "audio/x-aiff", "audio/basic", "audio/x-voc", "audio/x-mod", "audio/x-s3m",
          "audio/x-xm", "audio/x-it", "audio/x-stm", "audio/x-mo3"})
        EXPECT_TRUE(Played_Types().contains(type)) << type;
}

TEST(Played_Types, AreTheOnesTheReadmeLists) { EXPECT_EQ(Types_In_Readme(), Played_Types()); }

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
    for (const char* engine_file : {"korvelt-engine.so", "korvelt-sndfile.so", "korvelt-mpeg.so",
                                    "korvelt-module.so", "korvelt-resampler.so"})
        EXPECT_TRUE(fs::is_regular_file(Program_Dir() / "engine" / engine_file)) << engine_file;

    const fs::path link = Usr("bin/korvelt");
    ASSERT_TRUE(fs::is_symlink(link));
    // Relative, or it would point out of the DESTDIR into the real /usr.
    EXPECT_TRUE(fs::read_symlink(link).is_relative()) << fs::read_symlink(link);
    ASSERT_TRUE(fs::exists(link)) << "the link leads nowhere: " << fs::read_symlink(link);
    EXPECT_EQ(fs::canonical(link), fs::canonical(binary));
}

TEST_F(Installed, HasAValidDesktopEntryThatOpensSoundFiles) {
    const fs::path entry = Usr("share/applications/korvelt.desktop");
    ASSERT_TRUE(fs::is_regular_file(entry));
    const Output validation = Run_Command("desktop-file-validate '" + entry.string() + "'");
    EXPECT_EQ(validation.status, 0) << validation.text;
    EXPECT_EQ(validation.text, "");

    const std::string text = Read_File(entry);
    for (const char* line : {"\nName=Korvelt\n", "\nExec=korvelt %f\n", "\nIcon=korvelt\n",
                             "\nCategories=AudioVideo;Audio;Player;\n", "\nComment=", "\nKeywords="})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    const std::size_t line = text.find("\nMimeType=");
    ASSERT_NE(line, std::string::npos);
    const std::size_t start = line + std::strlen("\nMimeType=");
    std::set<std::string> declared;
    std::stringstream types(text.substr(start, text.find('\n', start) - start));
    for (std::string type; std::getline(types, type, ';');) declared.insert(type);
    EXPECT_EQ(declared, Played_Types());
}

TEST_F(Installed, MetainfoProvidesEveryTypeItPlays) {
    const std::string text = Read_File(Usr("share/metainfo/org.korvelt.korvelt.metainfo.xml"));
    std::set<std::string> provided;
    const std::regex media_type("<mediatype>([^<]*)</mediatype>");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), media_type);
         match != std::sregex_iterator(); ++match)
        provided.insert((*match)[1]);
    EXPECT_EQ(provided, Played_Types());
}

// The theme looks up the icon by the size of the folder it lies in.
TEST_F(Installed, HasTheIconAtEveryThemeSizeAndScalable) {
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const fs::path icon = Usr("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                  "/apps/korvelt.png");
        const std::string png = Read_File(icon);
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        const auto big_endian = [&](std::size_t at) {
            return static_cast<unsigned char>(png[at]) << 24 | static_cast<unsigned char>(png[at + 1]) << 16 |
                   static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]);
        };
        EXPECT_EQ(big_endian(16), size);
        EXPECT_EQ(big_endian(20), size);
        const Output check = Run_Command("file '" + icon.string() + "'");
        EXPECT_NE(check.text.find("PNG image data, " + std::to_string(size) + " x " + std::to_string(size)),
                  std::string::npos)
            << check.text;
    }
    const std::string svg = Read_File(Usr("share/icons/hicolor/scalable/apps/korvelt.svg"));
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(svg.find("viewBox=\"0 0 32 32\""), std::string::npos);
}

TEST_F(Installed, HasAManualPageAndMetainfoThatAppStreamAccepts) {
    const Output manual = Run_Command("man --warnings -l '" + Usr("share/man/man1/korvelt.1.gz").string() +
                                      "' 2>&1 >/dev/null");
    EXPECT_EQ(manual.status, 0) << manual.text;
    EXPECT_EQ(manual.text, "");
    const Output page =
        Run_Command("MANWIDTH=200 man -l '" + Usr("share/man/man1/korvelt.1.gz").string() + "'");
    for (const char* section :
         {"NAME", "SYNOPSIS", "OPTIONS", "BUTTONS", "FILE TYPES", "ENVIRONMENT", "FILES", "EXIT STATUS"})
        EXPECT_NE(page.text.find(std::string("\n") + section + "\n"), std::string::npos) << section;

    const Output metainfo =
        Run_Command("appstreamcli validate --no-net --pedantic '" +
                    Usr("share/metainfo/org.korvelt.korvelt.metainfo.xml").string() + "'");
    EXPECT_EQ(metainfo.status, 0) << metainfo.text;
    EXPECT_EQ(metainfo.text.find("W:"), std::string::npos) << metainfo.text;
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
    ASSERT_TRUE(Eventually([&] { return expected_skin::Shown(x); }, 3000));

    const auto shown = [&] {
        std::vector<std::uint32_t> pixels;
        for (const auto& point : picture_points)
            pixels.push_back(x.Pixel(info_client_x + point.x, info_client_y + point.y));
        return pixels;
    };
    x.Click(skin_places::info_x, skin_places::info_y);
    EXPECT_TRUE(Eventually([&] { return shown() == expected; }, 3000)) << player.Error_Output();

    x.Click(640, 512);
    EXPECT_TRUE(Eventually([&] { return shown() != expected; }, 3000));
    EXPECT_FALSE(player.Wait_Exit(300)) << player.Error_Output();
    EXPECT_TRUE(Eventually([&] { return expected_skin::Shown(x); }, 3000));

    x.Click(skin_places::close_x, skin_places::close_y);
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
    // The installed program found its sound engine.
    EXPECT_EQ(player.Error_Output().find("sound engine"), std::string::npos) << player.Error_Output();
}

// The file names of the libraries the process has mapped.
std::set<std::string> Mapped_Libraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> names;
    for (std::string line; std::getline(maps, line);)
        if (const std::size_t slash = line.rfind('/');
            slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            names.insert(line.substr(slash + 1));
    return names;
}

bool Maps(const std::set<std::string>& mapped, const std::string& library) {
    return std::any_of(mapped.begin(), mapped.end(),
                       [&](const std::string& name) { return name.starts_with(library + "."); });
}

struct Needs {
    const char* name;
    const char* file;
    std::vector<std::string> mapped, not_mapped;
};

// Started with a file, the player maps the part that reads it and that
// part's library, and none of the others; libsoxr only for a file whose
// rate is not the sink's. A file heard shows that it maps enough.
TEST_F(Installed, PlayingAFileMapsOnlyTheLibrariesItNeeds) {
    char name[] = "/tmp/korvelt-files-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path folder = name;
    Write_Tone_Wav(folder / "tone.wav", {{440, 20}}, 44100);
    Write_Tone_Wav(folder / "tone48.wav", {{440, 20}}, 48000);
    ASSERT_EQ(Run_Command("lame --quiet '" + (folder / "tone.wav").string() + "' '" +
                          (folder / "tone.mp3").string() + "'")
                  .status,
              0);
    std::ofstream(folder / "songs.it", std::ios::binary) << It_Songs(2);
    // libpulse maps libsndfile itself, and with it (in Debian) libmpg123:
    // those are no file's cost, and the parts that read through them are.
    const std::vector<std::string> not_for_wav = {"libopenmpt", "korvelt-module", "korvelt-mpeg",
                                                  "libsoxr",    "libgomp",        "korvelt-resampler"};
    const Needs cases[] = {
        {"a WAV at the sink's rate", "tone.wav", {"korvelt-sndfile", "libsndfile"}, not_for_wav},
        {"a WAV at another rate",
         "tone48.wav",
         {"korvelt-sndfile", "libsndfile", "korvelt-resampler", "libsoxr"},
         {"libopenmpt", "korvelt-module", "korvelt-mpeg"}},
        {"an MP3",
         "tone.mp3",
         {"korvelt-mpeg", "libmpg123"},
         {"libopenmpt", "korvelt-module", "libsoxr", "korvelt-resampler"}},
        {"a module",
         "songs.it",
         {"korvelt-module", "libopenmpt"},
         {"korvelt-sndfile", "korvelt-mpeg", "libsoxr", "libgomp", "korvelt-resampler"}},
    };
    X_Server x;
    Pulse_Server pulse; // its sink at 44.1 kHz
    pulse.Start_Recording();
    for (const Needs& needs : cases) {
        SCOPED_TRACE(needs.name);
        std::vector<std::pair<std::string, std::string>> environment = pulse.Client_Environment();
        environment.emplace_back("DISPLAY", x.Name());
        // What is heard next is this player's, not the end of the last one's.
        ASSERT_TRUE(pulse.Silent());
        const std::size_t from = pulse.Recorded();
        Player player(environment, Usr("bin/korvelt"), {(folder / needs.file).string()});
        ASSERT_TRUE(pulse.Heard_After(from, 10000)) << player.Error_Output();
        const std::set<std::string> mapped = Mapped_Libraries(player.Pid());
        for (const std::string& library : needs.mapped) EXPECT_TRUE(Maps(mapped, library)) << library;
        for (const std::string& library : needs.not_mapped) EXPECT_FALSE(Maps(mapped, library)) << library;
        EXPECT_EQ(player.Error_Output(), "");
    }
    fs::remove_all(folder);
}

// A copy of the installed program whose MPEG part is missing: an MP3 cannot
// be played, with one line, and a WAV chosen next plays.
TEST_F(Installed, WithoutAPartsModuleItsFilesCannotPlayAndOthersPlay) {
    char name[] = "/tmp/korvelt-broken-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path copy = name;
    fs::copy(Program_Dir(), copy / "korvelt", fs::copy_options::recursive);
    ASSERT_TRUE(fs::remove(copy / "korvelt/engine/korvelt-mpeg.so"));
    Chooser chooser;
    const std::string mp3 = chooser.Folder() + "/tone.mp3", wav = chooser.Folder() + "/tone.wav";
    Write_Tone_Wav(wav, {{440, 20}});
    ASSERT_EQ(Run_Command("lame --quiet '" + wav + "' '" + mp3 + "'").status, 0);

    X_Server x;
    Pulse_Server pulse;
    pulse.Start_Recording();
    std::vector<std::pair<std::string, std::string>> environment = pulse.Client_Environment();
    environment.insert(environment.end(),
                       {{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
    Player player(environment, copy / "korvelt/korvelt", {mp3});
    const std::string said = "korvelt: cannot play " + mp3 + "\n";
    EXPECT_TRUE(Eventually([&] { return player.Error_Output() == said; }, 5000)) << player.Error_Output();
    ASSERT_TRUE(x.Find_Window("KORVELT")) << player.Error_Output();

    chooser.Choose(wav);
    const std::size_t from = pulse.Recorded();
    x.Click(skin_places::open_x, skin_places::open_y);
    EXPECT_TRUE(pulse.Heard_After(from, 10000)) << player.Error_Output();
    EXPECT_EQ(player.Error_Output(), said);
    x.Click(skin_places::close_x, skin_places::close_y);
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
    fs::remove_all(copy);
}

} // namespace
