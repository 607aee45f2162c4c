// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <filesystem>
#include <fstream>

#include "tests/support/chooser.h"
#include "tests/support/player.h"
#include "tests/support/skin_places.h"
#include "tests/support/x_server.h"

namespace {

using namespace skin_places;

class Pointer : public ::testing::Test {
  protected:
    X_Server x;
    Chooser chooser;
    Player player{{{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}, {"XDG_CURRENT_DESKTOP", "GNOME"}}};
    Window window = 0;

    void SetUp() override {
        const auto found = x.Find_Window("KORVELT");
        ASSERT_TRUE(found) << player.Error_Output();
        window = *found;
        Sleep_Ms(100); // the first frames
    }
};

TEST_F(Pointer, DragMovesTheWindowWithThePointer) {
    x.Move_Pointer(band_x, band_y);
    Sleep_Ms(50);
    x.Press();
    Sleep_Ms(100); // held still for a moment, as a person does before moving
    for (int step = 1; step <= 10; ++step) {
        x.Move_Pointer(band_x + step * 20, band_y + step * 15);
        Sleep_Ms(30);
    }
    Sleep_Ms(100);
    x.Release();
    Sleep_Ms(100);
    // The pixel under the pointer when it was pressed stays under it.
    EXPECT_TRUE(Eventually([&] {
        const Rect outer = x.Geometry(window);
        return outer.x == 200 && outer.y == 150;
    })) << x.Geometry(window).x
        << ", " << x.Geometry(window).y;

    // Released, the window stays where it is.
    x.Move_Pointer(600, 600);
    Sleep_Ms(200);
    EXPECT_EQ(x.Geometry(window).x, 200);
    EXPECT_EQ(x.Geometry(window).y, 150);
}

TEST_F(Pointer, InfoShowsThePictureUntilTheNextClick) {
    const std::string picture = std::string(KORVELT_SOURCE_DIR) + "/resources/Korvelt.bmp";
    SDL_Surface* loaded = SDL_LoadBMP(picture.c_str());
    ASSERT_NE(loaded, nullptr);
    SDL_Surface* bmp = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_XRGB8888, 0);
    SDL_FreeSurface(loaded);
    const auto pixel_of_picture = [bmp](int px, int py) {
        const Uint32 xrgb = static_cast<const Uint32*>(bmp->pixels)[py * bmp->pitch / 4 + px];
        return (xrgb >> 16 & 0xFF) | (xrgb & 0xFF00) | (xrgb & 0xFF) << 16;
    };
    const auto info_window = [&]() -> std::optional<Window> {
        for (const Window shown : x.Windows())
            if (shown != window) return shown;
        return std::nullopt;
    };

    x.Click(info_x, info_y);
    ASSERT_TRUE(Eventually([&] { return info_window().has_value(); }));
    // Centred on the 1280 x 1024 screen.
    const Rect outer = x.Geometry(*info_window());
    EXPECT_EQ(outer.x, 384);
    EXPECT_EQ(outer.y, 256);
    EXPECT_EQ(outer.width, 512);
    EXPECT_EQ(outer.height, 512);

    // The picture, with its top-left at the top-left of the client area.
    int different = 0;
    ASSERT_TRUE(Eventually([&] {
        const std::vector<std::uint32_t> shown = x.Read_Screen({385, 257, 510, 510});
        different = 0;
        for (int py = 0; py < 510; py += 7)
            for (int px = 0; px < 510; px += 7) different += shown[py * 510 + px] != pixel_of_picture(px, py);
        return different == 0;
    })) << different
        << " pixels differ";
    SDL_FreeSurface(bmp);

    // The next click closes it and does not reach the skin: at the close
    // box's place it would end the program.
    x.Click(close_x, close_y);
    EXPECT_TRUE(Eventually([&] { return !info_window(); }));
    Sleep_Ms(200);
    EXPECT_FALSE(player.Wait_Exit(0));

    x.Click(close_x, close_y);
    EXPECT_EQ(player.Wait_Exit(5000), 0);
}

TEST_F(Pointer, CloseBoxEndsTheProgram) {
    x.Click(close_x, close_y);
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
    EXPECT_FALSE(x.Find_Window("KORVELT", 200));
}

TEST_F(Pointer, ChooserIsAskedForEveryFileBesideTheSkin) {
    const std::string folder = chooser.Folder() + "/my \"music\"";
    std::filesystem::create_directory(folder);
    const std::string file = folder + "/not a sound.wav";
    std::ofstream(file) << "text";
    chooser.Choose(file);
    x.Click(open_x, open_y);
    ASSERT_TRUE(Eventually([&] { return !chooser.Calls().empty(); }));
    Sleep_Ms(300);
    chooser.Cancel();
    x.Click(open_x, open_y);
    ASSERT_TRUE(Eventually([&] {
        const std::string calls = chooser.Calls();
        return std::count(calls.begin(), calls.end(), '\n') == 2;
    })) << chooser.Calls()
        << player.Error_Output();

    const std::string calls = chooser.Calls();
    const std::string first = calls.substr(0, calls.find('\n'));
    const std::string second = calls.substr(first.size() + 1);
    EXPECT_NE(first.find("--file-selection"), std::string::npos) << first;
    EXPECT_NE(first.find("--attach=" + std::to_string(window)), std::string::npos) << first;
    EXPECT_EQ(first.find("--file-filter"), std::string::npos) << first;
    // The second time it opens in the folder of the file chosen the first time.
    EXPECT_NE(second.find("--filename=" + folder + "/"), std::string::npos) << second;

    // An unplayable choice and a cancel leave the player running.
    Sleep_Ms(200);
    EXPECT_FALSE(player.Wait_Exit(0));
    x.Click(close_x, close_y);
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
}

} // namespace
