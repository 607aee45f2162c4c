// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/keysym.h>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/chooser.h"
#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/skin_places.h"
#include "tests/support/still_answering.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_server.h"

namespace {

using namespace skin_places;

constexpr int person_tap_interval_ms = 20; // the least between a person's two taps

// On a bare X server and under a window manager.
class Pointer : public ::testing::TestWithParam<Desktop> {
  protected:
    X_Server x;
    std::unique_ptr<Window_Manager> window_manager =
        GetParam() == Desktop::openbox ? std::make_unique<Window_Manager>(x) : nullptr;
    Chooser chooser;
    Player player{{{"DISPLAY", x.Name()},
                   {"PATH", chooser.Path()},
                   {"HOME", chooser.Folder()},
                   {"XDG_CURRENT_DESKTOP", "GNOME"}}};
    Window window = 0;

    void SetUp() override {
        const auto found = x.Find_Window("KORVELT");
        ASSERT_TRUE(found) << player.Error_Output();
        window = *found;
        ASSERT_TRUE(Eventually([&] { return Skin_Is_Whole(); })) << "the first frames";
    }

    std::optional<Window> Info_Window() const { return x.Find_Window("Korvelt", 0); }

    int Chooser_Runs() const {
        const std::string calls = chooser.Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
    }

    // A tap: press and release back to back, as a touchpad sends it.
    void Tap(int x_, int y) const {
        x.Move_Pointer(x_, y);
        x.Press();
        x.Release();
    }

    bool Skin_Is_Whole() const { return expected_skin::Shown(x); }

    // Still running, and past what came before: clicks are taken in order.
    void Expect_Running() { Expect_Answering_Clicks(player, x); }
};

TEST_P(Pointer, DragMovesTheWindowWithThePointer) {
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

TEST_P(Pointer, InfoShowsThePictureUntilTheNextClick) {
    const std::string picture = std::string(KORVELT_SOURCE_DIR) + "/resources/Korvelt.bmp";
    SDL_Surface* loaded = SDL_LoadBMP(picture.c_str());
    ASSERT_NE(loaded, nullptr);
    SDL_Surface* bmp = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_XRGB8888, 0);
    SDL_FreeSurface(loaded);
    const auto pixel_of_picture = [bmp](int px, int py) {
        const Uint32 xrgb = static_cast<const Uint32*>(bmp->pixels)[py * bmp->pitch / 4 + px];
        return (xrgb >> 16 & 0xFF) | (xrgb & 0xFF00) | (xrgb & 0xFF) << 16;
    };
    const auto info_window = [&] { return Info_Window(); };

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
    Expect_Running();

    x.Click(close_x, close_y);
    EXPECT_EQ(player.Wait_Exit(5000), 0);
}

TEST_P(Pointer, CloseBoxEndsTheProgram) {
    x.Click(close_x, close_y);
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
    EXPECT_FALSE(x.Find_Window("KORVELT", 200));
}

TEST_P(Pointer, ChooserIsAskedForEveryFileBesideTheSkin) {
    const std::string folder = chooser.Folder() + "/my \"music\"";
    std::filesystem::create_directory(folder);
    const std::string file = folder + "/not a sound.wav";
    std::ofstream(file) << "text";
    chooser.Choose(file);
    x.Click(open_x, open_y);
    ASSERT_TRUE(Eventually([&] { return !chooser.Calls().empty() && !chooser.Running(); }));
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
    // The first time in the home folder; always where the program was started, not in its own folder.
    EXPECT_NE(first.find("--filename=" + chooser.Folder() + "/ "), std::string::npos) << first;
    EXPECT_EQ(chooser.Working_Folder(), "/");

    // An unplayable choice and a cancel leave the player running.
    ASSERT_TRUE(Eventually([&] { return !chooser.Running(); }));
    Expect_Running();
    x.Click(close_x, close_y);
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
}

TEST_P(Pointer, TapOnOpenRunsTheChooserOnce) {
    chooser.Cancel();
    Tap(open_x, open_y);
    ASSERT_TRUE(Eventually([&] { return Chooser_Runs() == 1 && !chooser.Running(); }))
        << player.Error_Output();
    Expect_Running();
    EXPECT_EQ(Chooser_Runs(), 1);
}

TEST_P(Pointer, LongPressOnOpenRunsAChooserThatFailsAtOnceOnce) {
    chooser.Fail_At_Once();
    x.Move_Pointer(open_x, open_y);
    x.Press();
    Sleep_Ms(1000);
    x.Release();
    Expect_Running();
    EXPECT_EQ(Chooser_Runs(), 1);
}

// A window of another program that lies over the skin (a maximized window's
// corner) takes the presses made on it.
TEST_P(Pointer, WindowOverTheSkinTakesThePressesMadeOnIt) {
    ASSERT_TRUE(Eventually([&] { return Skin_Is_Whole(); }));
    Display* display = x.Connection();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x00FF00FF;
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    const Window cover =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);
    ASSERT_TRUE(Eventually([&] { return x.Pixel(5, 5) == 0xFF00FF; }));
    x.Click(close_x, close_y);
    x.Click(info_x, info_y);
    XDestroyWindow(display, cover);
    XSync(display, False);
    // Drawn again after what the clicks brought, had they reached the player.
    EXPECT_TRUE(Eventually([&] { return Skin_Is_Whole(); }));
    EXPECT_FALSE(Info_Window());
    Expect_Running();
}

TEST_P(Pointer, PressFromTheDesktopDraggedOntoTheCloseBoxDoesNothing) {
    x.Move_Pointer(600, 600);
    x.Press();
    for (int step = 1; step <= 10; ++step) {
        x.Move_Pointer(600 - step * (600 - close_x) / 10, 600 - step * (600 - close_y) / 10);
        Sleep_Ms(20);
    }
    Sleep_Ms(200);
    x.Release();
    Expect_Running();
    x.Click(close_x, close_y);
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
}

// The press counts where it went down, even when the pointer moves on before
// the next frame.
TEST_P(Pointer, PressOnTheBandMovedAtOnceStillDrags) {
    x.Move_Pointer(band_x, band_y);
    Sleep_Ms(50);
    x.Press();
    x.Move_Pointer(info_x, info_y);
    for (int step = 1; step <= 10; ++step) {
        x.Move_Pointer(info_x + step * 30, info_y + step * 20);
        Sleep_Ms(30);
    }
    Sleep_Ms(100);
    x.Release();
    EXPECT_TRUE(Eventually([&] { return x.Geometry(window).x > 100 && x.Geometry(window).y > 100; }))
        << x.Geometry(window).x << ", " << x.Geometry(window).y;
    EXPECT_FALSE(Info_Window());
}

// A press on the band moved at once, in one motion, before the player's
// next frame: the window ends where the pointer took it.
TEST_P(Pointer, DragThatStartsMovingAtOnceEndsWhereThePointerTookTheWindow) {
    x.Move_Pointer(band_x, band_y);
    ASSERT_TRUE(Eventually([&] { return x.Geometry(window).x == 0; }));
    x.Press();
    x.Move_Pointer(band_x + 100, band_y + 50);
    x.Release();
    EXPECT_TRUE(Eventually([&] {
        const Rect outer = x.Geometry(window);
        return outer.x == 100 && outer.y == 50;
    })) << x.Geometry(window).x
        << ", " << x.Geometry(window).y;
}

TEST_P(Pointer, CloseBoxRightAfterTheClickThatClosedTheInfoWindowEnds) {
    x.Click(info_x, info_y);
    const auto info = x.Find_Window("Korvelt");
    ASSERT_TRUE(info);
    const Rect place = x.Geometry(*info);
    Sleep_Ms(100);
    // Back to back, as fast as a person taps twice: the close tap comes while
    // the info window is still going. (Under openbox, XTest taps sent within
    // a millisecond or so of each other are merged by the server into one
    // press held across the move, while the window manager's grab for
    // click-to-focus holds the pointer: no client gets the second press.)
    Tap(place.x + 100, place.y + 100);
    Sleep_Ms(person_tap_interval_ms);
    Tap(close_x, close_y);
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
}

TEST_P(Pointer, InfoWindowIsTitledAndTheDesktopClosesIt) {
    x.Click(info_x, info_y);
    const auto info = x.Find_Window("Korvelt");
    ASSERT_TRUE(info) << "no window titled Korvelt";
    Window parent = 0;
    EXPECT_TRUE(XGetTransientForHint(x.Connection(), *info, &parent));
    EXPECT_EQ(parent, window);
    // A click elsewhere on the desktop leaves it open.
    x.Click(100, 900);
    Sleep_Ms(200);
    EXPECT_TRUE(Info_Window());

    Close_From_Desktop(x, *info, GetParam());
    EXPECT_TRUE(Eventually([&] { return !Info_Window(); }));
    Expect_Running();

    // Escape closes it too.
    x.Click(info_x, info_y);
    const auto again = x.Find_Window("Korvelt");
    ASSERT_TRUE(again);
    const Rect place = x.Geometry(*again);
    x.Move_Pointer(place.x + 100, place.y + 100);
    Sleep_Ms(200);
    x.Key(XK_Escape);
    EXPECT_TRUE(Eventually([&] { return !Info_Window(); }));
    Expect_Running();
    // The skin answers clicks again.
    x.Click(close_x, close_y);
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
}

TEST_P(Pointer, CloseOfTheSkinWhileTheChooserIsOpenEndsTheProgram) {
    chooser.Hang();
    x.Click(open_x, open_y);
    ASSERT_TRUE(Eventually([&] { return chooser.Running(); }));
    Sleep_Ms(200);
    Close_From_Desktop(x, window, GetParam());
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
    EXPECT_FALSE(chooser.Running());
}

TEST_P(Pointer, CloseOfTheSkinWhileTheInfoWindowIsOpenEndsTheProgram) {
    x.Click(info_x, info_y);
    ASSERT_TRUE(x.Find_Window("Korvelt"));
    Close_From_Desktop(x, window, GetParam());
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
    EXPECT_FALSE(Info_Window());
}

TEST_P(Pointer, CloseOfTheSkinDuringADragEndsTheProgram) {
    x.Move_Pointer(band_x, band_y);
    x.Press();
    x.Move_Pointer(band_x + 40, band_y + 30);
    ASSERT_TRUE(Eventually([&] { return x.Geometry(window).x == 40; })) << "the drag did not start";
    Close_From_Desktop(x, window, GetParam());
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
    x.Release();
}

INSTANTIATE_TEST_SUITE_P(On, Pointer, ::testing::Values(Desktop::bare, Desktop::openbox),
                         [](const auto& info) { return Name_Of(info.param); });

} // namespace
