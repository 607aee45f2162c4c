// Another program takes the skin window away while a file plays: the player
// ends at once, with one line and its usual shut-down, and its sound with it.
// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/support/chooser.h"
#include "tests/support/eventually.h"
#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/tone.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_server.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// In both cases the skin window is destroyed; in the second it is first made a child of a foreign
// window and goes down with that parent, without being named in the destroy request.
enum class Taken { destroyed, into_a_window_then_destroyed };

struct Loss {
    Desktop desktop;
    Taken taken;
};

class Window_Loss : public ::testing::TestWithParam<Loss> {
  protected:
    X_Server x;
    // Declared after x because its initialiser uses x, and so also torn down before it. It stays
    // null on a desktop other than openbox.
    std::unique_ptr<Window_Manager> window_manager =
        GetParam().desktop == Desktop::openbox ? std::make_unique<Window_Manager>(x) : nullptr;
    Pulse_Server pulse;
    Chooser chooser;
};

TEST_P(Window_Loss, EndsThePlayerWithinASecondWithOneLineAndItsSoundGone) {
    const std::string tone_file = chooser.Folder() + "/tone.wav";
    Write_Tone_Wav(tone_file, {{440, 30}});
    pulse.Start_Recording();
    Environment environment = pulse.Client_Environment();
    environment.insert(environment.end(), {{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}});
    Player player(environment, "", {tone_file});
    const auto skin = x.Find_Window("KORVELT");
    ASSERT_TRUE(skin) << player.Error_Output();
    ASSERT_TRUE(pulse.Heard_After(0)) << player.Error_Output();
    // One stream must exist before the loss, or the closing check for zero streams would pass
    // without proving anything.
    ASSERT_EQ(pulse.Playback_Streams(), 1);

    // Another program, on a connection of its own.
    Display* other = XOpenDisplay(x.Name().c_str());
    ASSERT_TRUE(other);
    if (GetParam().taken == Taken::into_a_window_then_destroyed) {
        const Window holder = XCreateSimpleWindow(other, DefaultRootWindow(other), 100, 100, 60, 40, 0, 0, 0);
        XMapWindow(other, holder);
        XReparentWindow(other, *skin, holder, 10, 10);
        // Waits until the server has handled the reparenting, so the skin is inside holder before
        // holder is destroyed. X destroys a window's children along with it.
        XSync(other, False);
        XDestroyWindow(other, holder);
    } else {
        XDestroyWindow(other, *skin);
    }
    // Closing also flushes Xlib's output buffer, so the destroy request has reached the server
    // before the wait below begins.
    XCloseDisplay(other);

    // Zero is the exit status wanted: losing the window counts as a normal end, not a crash or an
    // error code.
    EXPECT_EQ(player.Wait_Exit(1000), 0) << "still running a second after its window went\n"
                                         << player.Error_Output();
    const std::string error = player.Error_Output();
    // Counts newlines, so two lines give 2 and fail, and so does a message with no newline at its
    // end, which gives 0.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find("skin window"), std::string::npos) << error;
    EXPECT_TRUE(Eventually([&] { return pulse.Playback_Streams() == 0; })) << "its stream stayed";
}

INSTANTIATE_TEST_SUITE_P(Desktop, Window_Loss,
                         ::testing::Values(Loss{Desktop::bare, Taken::destroyed},
                                           Loss{Desktop::bare, Taken::into_a_window_then_destroyed},
                                           Loss{Desktop::openbox, Taken::destroyed},
                                           Loss{Desktop::openbox, Taken::into_a_window_then_destroyed}),
                         [](const auto& info) {
                             // GoogleTest needs a unique name for each case; desktop plus way of
                             // loss tells the four apart.
                             return Name_Of(info.param.desktop) + (info.param.taken == Taken::destroyed
                                                                       ? "Destroyed"
                                                                       : "TakenAndDestroyed");
                         });

} // namespace
