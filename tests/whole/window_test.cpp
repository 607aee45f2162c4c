// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/x_server.h"

namespace {

constexpr std::uint32_t frame_colour = 0x000000;

class Skin_Window : public ::testing::Test {
  protected:
    X_Server x;
    Player player{{{"DISPLAY", x.Name()}}};
    Window window = 0;

    void SetUp() override {
        const auto found = x.Find_Window("KORVELT");
        ASSERT_TRUE(found) << player.Error_Output();
        window = *found;
    }

    bool Skin_Is_Whole() const {
        const std::vector<std::uint32_t> pixels = x.Read_Screen({1, 1, 16, 8});
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 16; ++column)
                if (pixels[row * 16 + column] != expected_skin::At(column, row)) return false;
        return true;
    }
};

TEST_F(Skin_Window, OpensAtTheTopLeftWithItsTitleAndIcon) {
    const Rect outer = x.Geometry(window);
    EXPECT_EQ(outer.x, 0);
    EXPECT_EQ(outer.y, 0);
    EXPECT_EQ(outer.width, 18);
    EXPECT_EQ(outer.height, 10);
    EXPECT_EQ(x.Title(window), "KORVELT");

    Display* display = x.Connection();
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 4096, False,
                                 XA_CARDINAL, &type, &format, &count, &remaining, &data),
              Success);
    ASSERT_NE(data, nullptr);
    const auto* icon = reinterpret_cast<const unsigned long*>(data);
    EXPECT_EQ(count, 2u + 32u * 32u);
    EXPECT_EQ(icon[0], 32u);
    EXPECT_EQ(icon[1], 32u);
    XFree(data);
}

TEST_F(Skin_Window, ShowsTheSkinInsideAOnePixelFrame) {
    ASSERT_TRUE(Eventually([&] { return Skin_Is_Whole(); }, 2000));
    const std::vector<std::uint32_t> outer = x.Read_Screen({0, 0, 18, 10});
    for (int y = 0; y < 10; ++y) {
        for (int x_ = 0; x_ < 18; ++x_) {
            const bool on_frame = x_ == 0 || y == 0 || x_ == 17 || y == 9;
            const std::uint32_t pixel = outer[y * 18 + x_];
            if (on_frame)
                EXPECT_EQ(pixel, frame_colour) << "frame at " << x_ << ", " << y;
            else
                EXPECT_EQ(pixel, expected_skin::At(x_ - 1, y - 1)) << "skin at " << x_ - 1 << ", " << y - 1;
        }
    }
}

TEST_F(Skin_Window, IsWholeAgainSoonAfterBeingUncovered) {
    ASSERT_TRUE(Eventually([&] { return Skin_Is_Whole(); }, 2000));
    Display* display = x.Connection();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x00FF00FF;
    attributes.override_redirect = True;
    const Window cover =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, 40, 20, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);
    ASSERT_TRUE(Eventually([&] { return x.Pixel(5, 5) == 0xFF00FF; }));
    Sleep_Ms(100);
    XDestroyWindow(display, cover);
    XSync(display, False);
    EXPECT_TRUE(Eventually([&] { return Skin_Is_Whole(); }, 1000));
}

TEST_F(Skin_Window, CloseRequestFromTheDesktopEndsTheProgram) {
    Display* display = x.Connection();
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &message);
    XSync(display, False);
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
}

TEST(Without_Display, SaysSoAndFails) {
    Player player{{{"DISPLAY", ":65000"}}};
    const auto status = player.Wait_Exit(5000);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    const std::string error = player.Error_Output();
    EXPECT_NE(error.find("display"), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

} // namespace
