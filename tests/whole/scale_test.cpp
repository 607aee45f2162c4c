// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <climits>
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

// The desktop's X resources as xrdb leaves them on the root window.
void Set_Resources(Display* display, const char* resources) {
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources),
                    static_cast<int>(std::strlen(resources)));
    XSync(display, False);
}

// The shipped info picture, 0x00BBGGRR, as a reader of BMP files sees it.
class Info_Picture {
  public:
    Info_Picture() {
        SDL_Surface* loaded = SDL_LoadBMP(KORVELT_SOURCE_DIR "/resources/Korvelt.bmp");
        if (loaded) bmp_ = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_XRGB8888, 0);
        SDL_FreeSurface(loaded);
    }
    ~Info_Picture() { SDL_FreeSurface(bmp_); }
    Info_Picture(const Info_Picture&) = delete;
    Info_Picture& operator=(const Info_Picture&) = delete;
    bool Read() const { return bmp_ != nullptr; }

    // How many of the blocks that every seventh picture pixel is drawn as,
    // at the window's scale, are not that pixel at both far corners.
    int Blocks_Differing(const X_Server& x, const Rect& outer, int scale) const {
        const int client = 510 * scale;
        const std::vector<std::uint32_t> shown =
            x.Read_Screen({outer.x + scale, outer.y + scale, client, client});
        if (shown.size() != static_cast<std::size_t>(client) * client) return -1;
        int different = 0;
        for (int py = 0; py < 510; py += 7) {
            for (int px = 0; px < 510; px += 7) {
                const std::uint32_t expected = At(px, py);
                different += shown[py * scale * client + px * scale] != expected;
                different += shown[(py * scale + scale - 1) * client + px * scale + scale - 1] != expected;
            }
        }
        return different;
    }

  private:
    SDL_Surface* bmp_ = nullptr;

    std::uint32_t At(int px, int py) const {
        const Uint32 xrgb = static_cast<const Uint32*>(bmp_->pixels)[py * bmp_->pitch / 4 + px];
        return (xrgb >> 16 & 0xFF) | (xrgb & 0xFF00) | (xrgb & 0xFF) << 16;
    }
};

// The bytes of pixmaps that the X server holds for the client that made the
// window, as xrestop counts them.
std::optional<unsigned long> Pixmap_Bytes_Of(Display* display, Window window) {
    int count = 0;
    XResClient* clients = nullptr;
    if (!XResQueryClients(display, &count, &clients)) return std::nullopt;
    std::optional<unsigned long> bytes;
    for (int i = 0; i < count; ++i) {
        if ((window & ~clients[i].resource_mask) != clients[i].resource_base) continue;
        unsigned long held = 0;
        if (XResQueryClientPixmapBytes(display, clients[i].resource_base, &held)) bytes = held;
    }
    XFree(clients);
    return bytes;
}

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
        if (const char* resources = std::get<Desktop_Scale>(GetParam()).resources)
            Set_Resources(x.Connection(), resources);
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

    // Opens the info window with a click on its button and gives its outer
    // rectangle once its picture is shown at the scale.
    std::optional<Rect> Open_Info(const Info_Picture& picture) {
        x.Click(Block(info_x), Block(info_y));
        std::optional<Window> info;
        if (!Eventually([&] { return (info = x.Find_Window("Korvelt", 0)).has_value(); }))
            return std::nullopt;
        const Rect outer = x.Geometry(*info);
        if (!Eventually([&] { return picture.Blocks_Differing(x, outer, scale) == 0; })) return std::nullopt;
        return outer;
    }

    bool Close_Info(const Rect& outer) {
        x.Click(outer.x + outer.width / 2, outer.y + outer.height / 2);
        return Eventually([&] { return !x.Find_Window("Korvelt", 0); });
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

// The info picture is drawn at the skin's scale where the screen holds it,
// centred on the screen as the program reckons it in skin pixels.
TEST_P(Scaled_Skin, InfoShowsThePictureAtTheSameScale) {
    const Info_Picture picture;
    ASSERT_TRUE(picture.Read());
    const std::optional<Rect> outer = Open_Info(picture);
    ASSERT_TRUE(outer) << "the info window with its picture " << player->Error_Output();
    EXPECT_EQ(outer->x, (screen_width / scale - 512) / 2 * scale);
    EXPECT_EQ(outer->y, (screen_height / scale - 512) / 2 * scale);
    EXPECT_EQ(outer->width, 512 * scale);
    EXPECT_EQ(outer->height, 512 * scale);

    EXPECT_TRUE(Close_Info(*outer));
    EXPECT_TRUE(Eventually([&] { return Skin_Shown_At(0, 0); }));
    EXPECT_FALSE(player->Wait_Exit(0)) << player->Error_Output();
}

// The picture at the window's scale is the X server's memory, 4 MB at 2x and
// 64 MB at 8x: it is given back when the window closes, and the picture is
// whole again the next time it opens.
TEST_P(Scaled_Skin, InfoPictureIsGivenBackToTheXServerWhenItsWindowCloses) {
    const Info_Picture picture;
    ASSERT_TRUE(picture.Read());
    const unsigned long picture_bytes = 510UL * scale * 510UL * scale * 4;
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        const std::optional<Rect> outer = Open_Info(picture);
        ASSERT_TRUE(outer) << "the info window with its picture " << player->Error_Output();
        const std::optional<unsigned long> open_bytes = Pixmap_Bytes_Of(x.Connection(), window);
        ASSERT_TRUE(open_bytes) << "no X-Resource extension, or the player's client was not found";
        EXPECT_GE(*open_bytes, picture_bytes);
        ASSERT_TRUE(Close_Info(*outer));
        const auto Kept = [&] { return Pixmap_Bytes_Of(x.Connection(), window).value_or(ULONG_MAX); };
        EXPECT_TRUE(Eventually([&] { return Kept() < picture_bytes / 8; }))
            << Kept() << " bytes of pixmaps kept";
    }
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

// Screens too small for the info window at the desktop's scale, and the
// scale it then opens at.
struct Small_Screen {
    const char* name;
    int width, height;
    const char* resources;
    int skin_scale, info_scale;
};

void PrintTo(const Small_Screen& screen, std::ostream* out) { *out << screen.name; }

const Small_Screen small_screens[] = {
    {"Laptop1280x800At2x", 1280, 800, "Xft.dpi:\t192\n", 2, 1},
    {"Screen1600x1200At3x", 1600, 1200, "Xft.dpi:\t288\n", 3, 2},
    {"Netbook800x480", 800, 480, nullptr, 1, 1},
};

class Info_On_A_Small_Screen : public ::testing::TestWithParam<std::tuple<Small_Screen, Desktop>> {
  protected:
    const Small_Screen screen = std::get<Small_Screen>(GetParam());
    X_Server x{std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24"};
    std::unique_ptr<Window_Manager> window_manager;
    std::unique_ptr<Player> player;

    void SetUp() override {
        if (screen.resources) Set_Resources(x.Connection(), screen.resources);
        if (std::get<Desktop>(GetParam()) == Desktop::openbox)
            window_manager = std::make_unique<Window_Manager>(x);
        player = std::make_unique<Player>(std::vector<std::pair<std::string, std::string>>{
            {"DISPLAY", x.Name()}, {"SDL_AUDIODRIVER", "dummy"}});
        ASSERT_TRUE(x.Find_Window("KORVELT")) << player->Error_Output();
    }
};

// The whole picture on the screen, centred, at the largest scale that fits;
// where even 1x does not fit, its top-left corner stays on the screen.
TEST_P(Info_On_A_Small_Screen, InfoWindowLiesOnTheScreenCentredAtTheLargestScaleThatFits) {
    const Info_Picture picture;
    ASSERT_TRUE(picture.Read());
    ASSERT_EQ(x.Geometry(*x.Find_Window("KORVELT")).width, 18 * screen.skin_scale);
    x.Click(info_x * screen.skin_scale + screen.skin_scale / 2,
            info_y * screen.skin_scale + screen.skin_scale / 2);
    std::optional<Window> info;
    ASSERT_TRUE(Eventually([&] { return (info = x.Find_Window("Korvelt", 0)).has_value(); }))
        << player->Error_Output();
    const Rect outer = x.Geometry(*info);
    const int size = 512 * screen.info_scale;
    EXPECT_EQ(outer.width, size);
    EXPECT_EQ(outer.height, size);
    // Centred as the program reckons it, in skin pixels: to within one.
    const auto Centred = [](int room) { return std::max(room / 2, 0); };
    EXPECT_NEAR(outer.x, Centred(screen.width - size), screen.skin_scale - 1);
    EXPECT_NEAR(outer.y, Centred(screen.height - size), screen.skin_scale - 1);
    EXPECT_GE(outer.x, 0);
    EXPECT_GE(outer.y, 0);
    EXPECT_TRUE(size > screen.width || outer.x + size <= screen.width);
    EXPECT_TRUE(size > screen.height || outer.y + size <= screen.height);
    if (size <= screen.width && size <= screen.height) {
        EXPECT_TRUE(Eventually([&] { return picture.Blocks_Differing(x, outer, screen.info_scale) == 0; }))
            << "the picture at " << screen.info_scale << "x";
    }
    x.Click(outer.x + 100, outer.y + 100);
    EXPECT_TRUE(Eventually([&] { return !x.Find_Window("Korvelt", 0); }));
    EXPECT_FALSE(player->Wait_Exit(0)) << player->Error_Output();
}

INSTANTIATE_TEST_SUITE_P(On, Info_On_A_Small_Screen,
                         ::testing::Combine(::testing::ValuesIn(small_screens),
                                            ::testing::Values(Desktop::bare, Desktop::openbox)),
                         [](const auto& info) {
                             return std::string(std::get<Small_Screen>(info.param).name) + "_" +
                                    Name_Of(std::get<Desktop>(info.param));
                         });

} // namespace
