#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

#include "platform/monitor.h"
#include "platform/picture.h"
#include "skin/skin.h"
#include "tests/support/bytes.h"

namespace {

const std::string source = KORVELT_SOURCE_DIR;

std::string Write_Temporary(const std::string& name, const std::string& bytes) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST(Picture, ShippedPictureReadsAtItsOwnSize) {
    Picture_Pixels picture;
    ASSERT_TRUE(Read_Bmp((source + "/resources/Korvelt.bmp").c_str(), picture));
    EXPECT_EQ(picture.width, info_size);
    EXPECT_EQ(picture.height, info_size);
    EXPECT_EQ(picture.pixels.size(), static_cast<std::size_t>(info_size * info_size));
}

TEST(Picture, EveryKindOfBmpReads) {
    // 1, 4, 8 (RLE), 24 and 32 bits a pixel, all 8 x 6.
    for (const auto& entry : std::filesystem::directory_iterator(source + "/tests/fuzz/corpus/picture")) {
        Picture_Pixels picture;
        EXPECT_TRUE(Read_Bmp(entry.path().c_str(), picture)) << entry.path();
        EXPECT_EQ(picture.width, 8) << entry.path();
        EXPECT_EQ(picture.height, 6) << entry.path();
    }
    // The top-left pixel of the red-to-blue gradient is red: 0x00BBGGRR.
    Picture_Pixels picture;
    ASSERT_TRUE(Read_Bmp((source + "/tests/fuzz/corpus/picture/rgb24.bmp").c_str(), picture));
    EXPECT_EQ(picture.pixels[0] & 0xFF, 0xFFu);
    EXPECT_LT(picture.pixels[0] >> 16 & 0xFF, 0x20u);
}

TEST(Picture, FilesThatAreNoUsablePictureGiveNothing) {
    const std::string shipped = Contents(source + "/resources/Korvelt.bmp");
    std::string huge_header = Contents(source + "/tests/fuzz/corpus/picture/rgb24.bmp");
    huge_header[18] = huge_header[19] = huge_header[22] = huge_header[23] = '\x7f'; // 32639 x 32639
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing", "/nonexistent/Korvelt.bmp"},
        {"empty", Write_Temporary("korvelt-empty.bmp", "")},
        {"text", Write_Temporary("korvelt-text.bmp", "this is not a picture\n")},
        {"truncated", Write_Temporary("korvelt-truncated.bmp", shipped.substr(0, shipped.size() / 2))},
        {"header claiming a huge picture", Write_Temporary("korvelt-huge.bmp", huge_header)},
        {"found by fuzzing", source + "/tests/fuzz/regressions/picture-huge-claimed-size.bmp"},
        {"a folder", source + "/resources"},
    };
    for (const auto& c : cases) {
        Picture_Pixels picture;
        EXPECT_FALSE(Read_Bmp(c.path.c_str(), picture)) << c.what;
        EXPECT_TRUE(picture.pixels.empty()) << c.what;
    }
}

// A megabyte of 8-bit run-length data whose header claims 16384 x 16384
// pixels: each run of the data does spread over 256 pixels.
std::string Huge_Rle_Picture() {
    const std::uint32_t data_offset = 14 + 40 + 256 * 4;
    const std::uint32_t data_size = 1 << 20;
    std::string bytes = "BM";
    Le32(bytes, data_offset + data_size);
    Le32(bytes, 0);
    Le32(bytes, data_offset);
    Le32(bytes, 40);
    Le32(bytes, 16384);
    Le32(bytes, 16384);
    Le16(bytes, 1); // planes
    Le16(bytes, 8); // bits a pixel
    Le32(bytes, 1); // 8-bit run-length
    Le32(bytes, data_size);
    Le32(bytes, 2835);
    Le32(bytes, 2835);
    Le32(bytes, 256);
    Le32(bytes, 0);
    for (std::uint32_t i = 0; i < 256; ++i) Le32(bytes, i * 0x010101);
    while (bytes.size() < data_offset + data_size) bytes += "\xff\x07"; // 255 pixels of colour 7
    return bytes;
}

long Peak_Memory_Kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(Picture, HugeClaimedSizeIsRefusedWithinBoundedMemory) {
    const std::string path = Write_Temporary("korvelt-huge-rle.bmp", Huge_Rle_Picture());
    const long before = Peak_Memory_Kb();
    Picture_Pixels picture;
    const bool read = Read_Bmp(path.c_str(), picture);
    EXPECT_LT(Peak_Memory_Kb() - before, 100 * 1024);
    if (read) {
        EXPECT_LE(picture.width, 4096);
        EXPECT_LE(picture.height, 4096);
    }
}

TEST(Monitor, InfoWindowGoesOnTheMonitorThatHoldsTheSkin) {
    const Monitor left{0, 0, 1920, 1080, false};
    const Monitor right{1920, 0, 2560, 1440, true};
    const Monitor below{0, 1080, 1280, 1024, false};
    const Monitor screen{0, 0, 4480, 2464, false};
    const struct {
        const char* what;
        std::vector<Monitor> monitors;
        Point skin;
        Monitor expected;
    } cases[] = {
        {"skin on the left one", {left, right}, {9, 5}, left},
        {"skin on the right one", {left, right}, {1930, 5}, right},
        {"skin on the seam's right side", {left, right}, {1920, 0}, right},
        {"skin on no monitor: the primary", {left, right}, {4000, 2000}, right},
        {"skin on no monitor, none primary", {left, below}, {4000, 2000}, screen},
        {"no monitors", {}, {9, 5}, screen},
        {"skin below", {left, right, below}, {9, 1085}, below},
    };
    for (const auto& c : cases) EXPECT_EQ(Monitor_Holding(c.monitors, c.skin, screen), c.expected) << c.what;
}

// The program centres the info window on the monitor in skin pixels of the
// desktop's scale, as its own reckoning rounds; the window then opens at the
// largest scale that fits, on the monitor.
TEST(Monitor, InfoWindowOpensWhollyOnItsMonitorAtTheLargestScaleThatFits) {
    const struct {
        const char* what;
        Monitor monitor;
        int desktop_scale;
        Point origin; // as the program reckons it
        Placed_Window expected;
    } cases[] = {
        {"unscaled: where the program put it",
         {0, 0, 1280, 1024, true},
         1,
         {384, 256},
         {384, 256, 512, 512, {1}}},
        {"unscaled, odd size", {0, 0, 1281, 1025, true}, 1, {384, 256}, {384, 256, 512, 512, {1}}},
        {"2x where it fits", {0, 0, 2560, 1600, true}, 2, {384, 144}, {768, 288, 1024, 1024, {2}}},
        {"2x just fits", {0, 0, 1024, 1024, true}, 2, {0, 0}, {0, 0, 1024, 1024, {2}}},
        {"2x on 1280 x 800: 1x, centred", {0, 0, 1280, 800, true}, 2, {64, -56}, {384, 144, 512, 512, {1}}},
        {"3x too tall: 2x, centred", {0, 0, 3840, 1200, true}, 3, {384, -56}, {1408, 88, 1024, 1024, {2}}},
        {"8x on 4K: 4x, centred", {0, 0, 3840, 2160, true}, 8, {-16, -121}, {896, 56, 2048, 2048, {4}}},
        {"8x on a screen that holds it", {0, 0, 4096, 4096, true}, 8, {0, 0}, {0, 0, 4096, 4096, {8}}},
        {"on a second monitor", {1920, 0, 1280, 800, false}, 2, {64, -56}, {2304, 144, 512, 512, {1}}},
        {"on a monitor below", {0, 1080, 1280, 1024, false}, 1, {384, 256}, {384, 1336, 512, 512, {1}}},
        {"larger than its monitor: its corner on it",
         {100, 50, 400, 300, true},
         1,
         {-56, -106},
         {100, 50, 512, 512, {1}}},
        {"wider only", {0, 0, 500, 1024, true}, 1, {-6, 256}, {0, 256, 512, 512, {1}}},
        {"placed past the monitor's edge", {0, 0, 1280, 1024, true}, 1, {1000, -20}, {768, 0, 512, 512, {1}}},
    };
    for (const auto& c : cases) {
        const Placed_Window placed = Place_On_Monitor(c.monitor, {c.desktop_scale}, c.origin, {512, 512});
        EXPECT_EQ(placed.x, c.expected.x) << c.what;
        EXPECT_EQ(placed.y, c.expected.y) << c.what;
        EXPECT_EQ(placed.width, c.expected.width) << c.what;
        EXPECT_EQ(placed.height, c.expected.height) << c.what;
        EXPECT_EQ(placed.transform.scale, c.expected.transform.scale) << c.what;
    }
}

// Over monitors of every size from smaller than the window to larger than it
// at 8x: a window that fits on its monitor at 1x lies wholly on it, and at
// the largest scale that fits.
TEST(Monitor, InfoWindowLiesOnAnyMonitorItFits) {
    for (int desktop_scale = 1; desktop_scale <= most_scale; ++desktop_scale) {
        const Skin_Transform desktop{desktop_scale};
        for (int width = 400; width <= 4400; width += 37) {
            for (int height = 300; height <= 4400; height += 53) {
                const Monitor monitor{-width, 7, width, height, false};
                // Centred in skin pixels, rounding down, within half a pixel of
                // the program's reckoning.
                const Point origin{(Skin_Pixels(desktop, width) - 512) >> 1,
                                   (Skin_Pixels(desktop, height) - 512) >> 1};
                const Placed_Window placed = Place_On_Monitor(monitor, desktop, origin, {512, 512});
                const int scale = placed.transform.scale;
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " at " +
                             std::to_string(desktop_scale));
                ASSERT_GE(scale, 1);
                ASSERT_LE(scale, desktop_scale);
                ASSERT_EQ(placed.width, 512 * scale);
                ASSERT_EQ(placed.height, 512 * scale);
                const bool larger_fits = 512 * (scale + 1) <= width && 512 * (scale + 1) <= height;
                ASSERT_FALSE(scale < desktop_scale && larger_fits);
                ASSERT_GE(placed.x, monitor.x);
                ASSERT_GE(placed.y, monitor.y);
                const int room_right = monitor.x + width - placed.x - placed.width;
                const int room_below = monitor.y + height - placed.y - placed.height;
                const bool fits = 512 <= width && 512 <= height;
                ASSERT_TRUE(!fits || (room_right >= 0 && room_below >= 0));
                // Centred: as much room on either side, to within a skin pixel
                // of the desktop's scale.
                ASSERT_TRUE(!fits || std::abs(placed.x - monitor.x - room_right) <= 2 * desktop_scale);
                ASSERT_TRUE(!fits || std::abs(placed.y - monitor.y - room_below) <= 2 * desktop_scale);
            }
        }
    }
}

} // namespace
