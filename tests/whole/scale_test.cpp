// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstring>
#include <memory>
#include <tuple>

#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/skin_places.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_server.h"

namespace {

using namespace skin_places;

constexpr std::uint32_t frame_colour = 0x000000;
constexpr int screen_width = 2560, screen_height = 1600;

// The desktop's X resources, as xrdb leaves them on the root window, and the
// size each skin pixel is then drawn at.
struct Desktop_Scale {
    const char* name;
    const char* resources; // nullptr: none at all
    int scale;
};

void PrintTo(const Desktop_Scale& desktop_scale, std::ostream* out) { *out << desktop_scale.name; }

const Desktop_Scale scales[] = {
    {"NoResources", nullptr, 1},
    {"Dpi96", "Xft.dpi:\t96\n", 1},
    {"Dpi144", "Xft.antialias:\t1\nXft.dpi:\t144\n", 2},
    {"Dpi192", "Xcursor.size:\t48\nXft.dpi:\t192\nXft.hinting:\t1\n", 2},
};

class Scaled_Skin : public ::testing::TestWithParam<std::tuple<Desktop_Scale, Desktop>> {
  protected:
    X_Server x{std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24"};
    std::unique_ptr<Window_Manager> window_manager;
    std::unique_ptr<Player> player;
    Window window = 0;
    const int scale = std::get<Desktop_Scale>(GetParam()).scale;

    void SetUp() override {
        Display* display = x.Connection();
        if (const char* resources = std::get<Desktop_Scale>(GetParam()).resources) {
            XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(resources),
                            static_cast<int>(std::strlen(resources)));
            XSync(display, False);
        }
        if (std::get<Desktop>(GetParam()) == Desktop::openbox)
            window_manager = std::make_unique<Window_Manager>(x);
        player = std::make_unique<Player>(std::vector<std::pair<std::string, std::string>>{
            {"DISPLAY", x.Name()}, {"SDL_AUDIODRIVER", "dummy"}});
        const auto found = x.Find_Window("KORVELT");
        ASSERT_TRUE(found) << player->Error_Output();
        window = *found;
        ASSERT_TRUE(Eventually([&] { return Skin_Shown_At(0, 0); })) << "the first frames";
    }

    // The middle of the block that a place of the skin, given as a screen
    // position of the window at 1x at (0, 0), is drawn as.
    int Block(int place) const { return place * scale + scale / 2; }

    // The window at this outer corner shows its frame, as wide as a skin
    // pixel, around the skin with each of its pixels a uniform block.
    bool Skin_Shown_At(int left, int top) const {
        const int width = (skin_width + 2) * scale, height = (skin_height + 2) * scale;
        const std::vector<std::uint32_t> shown = x.Read_Screen({left, top, width, height});
        if (shown.size() != static_cast<std::size_t>(width * height)) return false;
        for (int y = 0; y < height; ++y) {
            for (int x_ = 0; x_ < width; ++x_) {
                const int column = x_ / scale - 1, row = y / scale - 1;
                const bool on_frame = column < 0 || row < 0 || column >= skin_width || row >= skin_height;
                if (shown[y * width + x_] != (on_frame ? frame_colour : expected_skin::At(column, row)))
                    return false;
            }
        }
        return true;
    }
};

TEST_P(Scaled_Skin, IsTheSkinAndItsFrameWithEachPixelASquareBlock) {
    const Rect outer = x.Geometry(window);
    EXPECT_EQ(outer.x, 0);
    EXPECT_EQ(outer.y, 0);
    EXPECT_EQ(outer.width, 18 * scale);
    EXPECT_EQ(outer.height, 10 * scale);
    EXPECT_TRUE(Skin_Shown_At(0, 0));
}

TEST_P(Scaled_Skin, CloseBoxAtItsBlocksEndsThePlayer) {
    // The frame is no part of the skin: a click on it does nothing.
    x.Click(Block(close_x), scale - 1);
    Sleep_Ms(300);
    EXPECT_FALSE(player->Wait_Exit(0)) << player->Error_Output();
    x.Click(Block(close_x), Block(close_y));
    EXPECT_EQ(player->Wait_Exit(5000), 0) << player->Error_Output();
}

// The info picture is drawn at the skin's scale, centred on the screen as
// the program reckons it in skin pixels.
TEST_P(Scaled_Skin, InfoShowsThePictureAtTheSameScale) {
    SDL_Surface* loaded = SDL_LoadBMP(KORVELT_SOURCE_DIR "/resources/Korvelt.bmp");
    ASSERT_NE(loaded, nullptr);
    SDL_Surface* bmp = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_XRGB8888, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(bmp, nullptr);
    const auto pixel_of_picture = [bmp](int px, int py) {
        const Uint32 xrgb = static_cast<const Uint32*>(bmp->pixels)[py * bmp->pitch / 4 + px];
        return (xrgb >> 16 & 0xFF) | (xrgb & 0xFF00) | (xrgb & 0xFF) << 16;
    };

    x.Click(Block(info_x), Block(info_y));
    std::optional<Window> info;
    ASSERT_TRUE(Eventually([&] { return (info = x.Find_Window("Korvelt", 0)).has_value(); }))
        << player->Error_Output();
    const Rect outer = x.Geometry(*info);
    EXPECT_EQ(outer.x, (screen_width / scale - 512) / 2 * scale);
    EXPECT_EQ(outer.y, (screen_height / scale - 512) / 2 * scale);
    EXPECT_EQ(outer.width, 512 * scale);
    EXPECT_EQ(outer.height, 512 * scale);

    // Both far corners of every seventh picture pixel's block.
    const int client = 510 * scale;
    int different = 0;
    ASSERT_TRUE(Eventually([&] {
        const std::vector<std::uint32_t> shown =
            x.Read_Screen({outer.x + scale, outer.y + scale, client, client});
        different = 0;
        for (int py = 0; py < 510; py += 7) {
            for (int px = 0; px < 510; px += 7) {
                const std::uint32_t expected = pixel_of_picture(px, py);
                different += shown[py * scale * client + px * scale] != expected;
                different += shown[(py * scale + scale - 1) * client + px * scale + scale - 1] != expected;
            }
        }
        return different == 0;
    })) << different
        << " pixels differ";
    SDL_FreeSurface(bmp);

    x.Click(outer.x + outer.width / 2, outer.y + outer.height / 2);
    EXPECT_TRUE(Eventually([&] { return !x.Find_Window("Korvelt", 0); }));
    EXPECT_TRUE(Eventually([&] { return Skin_Shown_At(0, 0); }));
    EXPECT_FALSE(player->Wait_Exit(0)) << player->Error_Output();
}

// The window moves in whole blocks of the skin's scale, so that the skin
// pixel pressed stays under the pointer.
TEST_P(Scaled_Skin, DragKeepsThePressedSkinPixelUnderThePointer) {
    const int start_x = Block(band_x), start_y = Block(band_y);
    x.Move_Pointer(start_x, start_y);
    Sleep_Ms(50);
    x.Press();
    Sleep_Ms(100);
    for (int step = 1; step <= 10; ++step) {
        x.Move_Pointer(start_x + step * 20 + step / 10, start_y + step * 15 + step / 10);
        Sleep_Ms(30);
    }
    const int end_x = start_x + 201, end_y = start_y + 151;
    Sleep_Ms(100);
    x.Release();
    const auto skin_pixel_under_pointer = [&] {
        const Rect outer = x.Geometry(window);
        return std::pair{(end_x - outer.x) / scale - 1, (end_y - outer.y) / scale - 1};
    };
    EXPECT_TRUE(Eventually([&] {
        return skin_pixel_under_pointer() == std::pair{band_x - 1, band_y - 1};
    })) << x.Geometry(window).x
        << ", " << x.Geometry(window).y;
    const Rect outer = x.Geometry(window);
    EXPECT_NEAR(outer.x, 201, scale - 1);
    EXPECT_NEAR(outer.y, 151, scale - 1);
    EXPECT_TRUE(Eventually([&] { return Skin_Shown_At(outer.x, outer.y); }));
}

INSTANTIATE_TEST_SUITE_P(On, Scaled_Skin,
                         ::testing::Combine(::testing::ValuesIn(scales),
                                            ::testing::Values(Desktop::bare, Desktop::openbox)),
                         [](const auto& info) {
                             return std::string(std::get<Desktop_Scale>(info.param).name) + "_" +
                                    Name_Of(std::get<Desktop>(info.param));
                         });

} // namespace
