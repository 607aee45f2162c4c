#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/picture.h"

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
    EXPECT_EQ(picture.width, 512);
    EXPECT_EQ(picture.height, 512);
    EXPECT_EQ(picture.pixels.size(), 512u * 512u);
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

} // namespace
