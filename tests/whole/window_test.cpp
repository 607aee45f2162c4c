// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <memory>

#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_server.h"

namespace {

constexpr std::uint32_t frame_colour = 0x000000;

// On a bare X server and under a window manager.
class Skin_Window : public ::testing::TestWithParam<Desktop> {
  protected:
    X_Server x;
    std::unique_ptr<Window_Manager> window_manager =
        GetParam() == Desktop::openbox ? std::make_unique<Window_Manager>(x) : nullptr;
    Player player{{{"DISPLAY", x.Name()}}};
    // Filled in by SetUp; 0 is no window in X.
    Window window = 0;

    // Waits for the window to exist, not for its picture; tests that read pixels wait for
    // Skin_Is_Whole themselves.
    void SetUp() override {
        const auto found = x.Find_Window("KORVELT");
        ASSERT_TRUE(found) << player.Error_Output();
        window = *found;
    }

    bool Skin_Is_Whole() const { return expected_skin::Shown(x); }
};

TEST_P(Skin_Window, OpensAtTheTopLeftWithItsTitleAndIcon) {
    const Rect outer = x.Geometry(window);
    EXPECT_EQ(outer.x, 0);
    EXPECT_EQ(outer.y, 0);
    // The skin is 16 by 8 and the frame adds a pixel on each side: 1 + 16 + 1 = 18 and 1 + 8 + 1 =
    // 10.
    EXPECT_EQ(outer.width, 18);
    EXPECT_EQ(outer.height, 10);
    EXPECT_EQ(x.Title(window), "KORVELT");

    Display* display = x.Connection();
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    // The length of 4096 counts 32-bit items, not bytes, which leaves room for the 1026 expected
    // below.
    ASSERT_EQ(XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 4096, False,
                                 XA_CARDINAL, &type, &format, &count, &remaining, &data),
              Success);
    ASSERT_NE(data, nullptr);
    // Xlib hands over items of format 32 as unsigned long, even where a long has 64 bits. Reading
    // them as 32-bit integers would go wrong there.
    const auto* icon = reinterpret_cast<const unsigned long*>(data);
    // Width and height come first, then one item for each pixel: 2 + 1024 = 1026.
    EXPECT_EQ(count, 2u + 32u * 32u);
    EXPECT_EQ(icon[0], 32u);
    EXPECT_EQ(icon[1], 32u);
    XFree(data);
}

TEST_P(Skin_Window, ShowsTheSkinInsideAOnePixelFrame) {
    // The screen is read just once below, so the skin must be fully drawn by then.
    ASSERT_TRUE(Eventually([&] { return Skin_Is_Whole(); }, 2000));
    const std::vector<std::uint32_t> outer = x.Read_Screen({0, 0, 18, 10});
    for (int y = 0; y < 10; ++y) {
        for (int x_ = 0; x_ < 18; ++x_) {
            const bool on_frame = x_ == 0 || y == 0 || x_ == 17 || y == 9;
            // Pixels lie row by row, 18 to a row: the bottom right corner, 17, 9, is at 9 * 18 +
            // 17 = 179, the last of 180. Inside the frame, the skin's own coordinates are one
            // less, so screen 1, 1 is skin 0, 0.
            const std::uint32_t pixel = outer[y * 18 + x_];
            if (on_frame)
                EXPECT_EQ(pixel, frame_colour) << "frame at " << x_ << ", " << y;
            else
                EXPECT_EQ(pixel, expected_skin::At(x_ - 1, y - 1)) << "skin at " << x_ - 1 << ", " << y - 1;
        }
    }
}

TEST_P(Skin_Window, IsWholeAgainSoonAfterBeingUncovered) {
    ASSERT_TRUE(Eventually([&] { return Skin_Is_Whole(); }, 2000));
    Display* display = x.Connection();
    const Window cover = x.Cover_Unmanaged(0x00FF00FF);
    // The cover has to be seen on screen first; otherwise the check at the end could pass on the
    // skin as it was before being covered.
    ASSERT_TRUE(Eventually([&] { return x.Pixel(5, 5) == 0xFF00FF; }));
    Sleep_Ms(100);
    XDestroyWindow(display, cover);
    // Makes sure the server has carried out the destruction before the wait below begins.
    XSync(display, False);
    EXPECT_TRUE(Eventually([&] { return Skin_Is_Whole(); }, 1000));
}

TEST_P(Skin_Window, CloseRequestFromTheDesktopEndsTheProgram) {
    Close_From_Desktop(x, window, GetParam());
    // A player that is still running after the wait fails this as well, since a missing exit
    // status does not equal 0.
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
}

INSTANTIATE_TEST_SUITE_P(On, Skin_Window, ::testing::Values(Desktop::bare, Desktop::openbox),
                         [](const auto& info) { return Name_Of(info.param); });

// Gives the items of a property of format 32, of whatever type. A property that is absent or has
// another format gives an empty vector, so callers check the size before they index.
std::vector<unsigned long> Property(Display* display, Window window, const char* name) {
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False,
                           AnyPropertyType, &type, &format, &count, &remaining, &data) == Success &&
        data && format == 32)
        values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    // Xlib may return memory even when the format is not the one wanted, so it is freed outside
    // the condition above.
    if (data) XFree(data);
    return values;
}

// The test stands in for the window manager, so the skin is seen as it is
// when it first asks to be mapped.
TEST(Skin_Window_First_Map, EverythingTheDesktopReadsIsSetBefore) {
    X_Server x;
    Display* display = x.Connection();
    // With this mask selected, another client's request to map a top-level window is not carried
    // out but sent here as a MapRequest. X lets one client at a time select it on a window, so no
    // window manager may run beside this test.
    XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask);
    // The selection must be in force before the player starts, or its window could be mapped
    // unseen.
    XSync(display, False);
    Player player{{{"DISPLAY", x.Name()}}};
    Window window = 0;
    ASSERT_TRUE(Eventually(
        [&] {
            // XNextEvent blocks when there is nothing to read, so XPending is asked first and
            // Eventually keeps control of the time limit.
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MapRequest) window = event.xmaprequest.window;
            }
            return window != 0;
        },
        5000))
        << player.Error_Output();

    // The window is still unmapped from here to XMapWindow below, held back by the redirection.
    EXPECT_EQ(x.Title(window), "KORVELT");
    XClassHint class_hint{};
    ASSERT_TRUE(XGetClassHint(display, window, &class_hint));
    EXPECT_STREQ(class_hint.res_name, "korvelt");
    EXPECT_STREQ(class_hint.res_class, "Korvelt");
    XFree(class_hint.res_name);
    XFree(class_hint.res_class);
    XTextProperty machine{};
    EXPECT_TRUE(XGetWMClientMachine(display, window, &machine) && machine.nitems > 0);
    if (machine.value) XFree(machine.value);
    // Comparing whole vectors also demands that the property holds exactly one item.
    EXPECT_EQ(Property(display, window, "_NET_WM_PID"),
              std::vector<unsigned long>{static_cast<unsigned long>(player.Pid())});
    XWMHints* hints = XGetWMHints(display, window);
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->flags & IconPixmapHint);
    XFree(hints);
    EXPECT_EQ(Property(display, window, "_NET_WM_ICON").size(), 2u + 32u * 32u);
    // A normal window, without the window manager's border and title bar.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    EXPECT_FALSE(attributes.override_redirect);
    const std::vector<unsigned long> motif = Property(display, window, "_MOTIF_WM_HINTS");
    // The items are flags, functions and decorations, in that order, so three are needed before
    // the third can be read; 0 there asks for no decorations.
    ASSERT_GE(motif.size(), 3u);
    EXPECT_EQ(motif[2], 0u) << "decorations";
    // Carries out the request that was held back, as a window manager would. The redirection does
    // not apply to the client that selected it, so this call maps the window directly.
    XMapWindow(display, window);
    XSync(display, False);
}

TEST(Without_Display, SaysSoAndFails) {
    Player player{{{"DISPLAY", ":65000"}}};
    const auto status = player.Wait_Exit(5000);
    // Separates a player that never ended from one that ended with a status, which must exist
    // before it is read.
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    const std::string error = player.Error_Output();
    EXPECT_NE(error.find("display"), std::string::npos) << error;
    // One newline means one line of output: the message about the display and nothing else.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

} // namespace
