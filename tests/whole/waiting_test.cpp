// What the player answers while it waits inside an action: the chooser, the
// info window, a drag. GoogleTest before Xlib, whose macros (None, Bool)
// would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/keysym.h>
#include <map>
#include <memory>

#include "tests/support/chooser.h"
#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/session_bus.h"
#include "tests/support/signal.h"
#include "tests/support/skin_places.h"
#include "tests/support/still_answering.h"
#include "tests/support/tone.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_server.h"

namespace {

using namespace skin_places;

// Playback_Status and Call both pass these three to busctl. If the player registered under another
// name, path or interface, the status would read "no answer: ..." and SetUp would give up before a
// test body ran.
constexpr const char* mpris_name = "org.mpris.MediaPlayer2.korvelt";
constexpr const char* mpris_path = "/org/mpris/MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";

// The player on a private X server, bare or under openbox, with a private
// sound server and session bus, playing a long tone chosen on the skin.
class Waiting : public ::testing::TestWithParam<Desktop> {
  protected:
    // Members are built from top to bottom and destroyed from bottom to top. The window manager
    // needs the X server to exist first, and the player goes before the display, the sound server
    // and the bus it is connected to.
    X_Server x;
    // Null on the bare desktop: no window manager is started there.
    std::unique_ptr<Window_Manager> window_manager =
        GetParam() == Desktop::openbox ? std::make_unique<Window_Manager>(x) : nullptr;
    Pulse_Server pulse;
    Chooser chooser;
    Session_Bus bus;
    std::unique_ptr<Player> player;
    std::string tone_file;

    // Returns normally once the skin is on screen and the player answers on the bus, so a test can
    // click and call at once. A failed ASSERT in here makes GoogleTest skip the test body.
    void SetUp() override {
        tone_file = chooser.Folder() + "/tone.wav";
        Write_Tone_Wav(tone_file, {{440, 60}});
        pulse.Start_Recording();
        auto environment = pulse.Client_Environment();
        environment.insert(environment.end(), {{"DISPLAY", x.Name()},
                                               {"PATH", chooser.Path()},
                                               {"HOME", chooser.Folder()},
                                               {"XDG_CURRENT_DESKTOP", "GNOME"},
                                               {"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
        player = std::make_unique<Player>(environment);
        ASSERT_TRUE(x.Find_Window("KORVELT")) << player->Error_Output();
        ASSERT_TRUE(Eventually([&] { return expected_skin::Shown(x); })) << "the first frames";
        // Also waits for the player to appear on the bus: until then Playback_Status gives a "no
        // answer" text, which is not "Stopped", and the condition is tried again.
        ASSERT_TRUE(Eventually([&] { return Playback_Status() == "Stopped"; }, 5000))
            << player->Error_Output();
    }

    // Bounded, so that a player that does not answer fails the test instead
    // of holding it.
    std::string Playback_Status() const {
        const Session_Bus::Output output =
            bus.Run({"busctl", "--user", "--timeout=5", "get-property", mpris_name, mpris_path,
                     player_interface, "PlaybackStatus"});
        // A failed call becomes a text that equals no real status, so a polling caller tries again
        // and a failed EXPECT_EQ prints the reason.
        if (output.status != 0) return "no answer: " + output.text;
        // busctl prints the type before the value, as in s "Playing". There the quotes stand at 2
        // and 10, so the result is the 10 - 2 - 1 = 7 characters from 3 on: Playing.
        const std::size_t open = output.text.find('"');
        return output.text.substr(open + 1, output.text.rfind('"') - open - 1);
    }
    Session_Bus::Output Call(const std::string& method, std::vector<std::string> arguments = {}) const {
        std::vector<std::string> command{"busctl",   "--user",   "--timeout=5",    "call",
                                         mpris_name, mpris_path, player_interface, method};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return bus.Run(command);
    }

    // The chooser is told its answer before the click that opens it. The mark is also taken before
    // the click, so that sound recorded earlier cannot pass for the file's.
    void Play_Through_The_Skin() {
        chooser.Choose(tone_file);
        const std::size_t mark = pulse.Recorded();
        x.Click(open_x, open_y);
        ASSERT_TRUE(pulse.Heard_After(mark)) << "nothing heard after open\n" << player->Error_Output();
        ASSERT_TRUE(Eventually([&] { return Playback_Status() == "Playing"; }, 5000));
    }

    // The name differs from the skin's, KORVELT, in case alone, so the two lookups must not be
    // mixed up. The window is looked for afresh on each call, which lets Eventually wait for it
    // both to appear and to go.
    std::optional<Window> Info_Window() const { return x.Find_Window("Korvelt", 0); }
};

TEST_P(Waiting, MediaControlIsAnsweredWhileTheChooserIsOpen) {
    Play_Through_The_Skin();
    // Comes after the file has been chosen and is playing, as that first opening needs a chooser
    // that answers. From here on the chooser stays open until it is killed.
    chooser.Hang();
    x.Click(open_x, open_y);
    // Without this wait the calls below could be answered before the player had entered the
    // chooser's wait, and would prove nothing about it.
    ASSERT_TRUE(Eventually([&] { return chooser.Running(); }));
    EXPECT_EQ(Playback_Status(), "Playing");
    // Stop is carried out there and then.
    EXPECT_EQ(Call("Stop").status, 0);
    EXPECT_TRUE(Eventually([&] { return Playback_Status() == "Stopped"; }));
    EXPECT_TRUE(pulse.Silent()) << "still heard after stop while the chooser was open";
    EXPECT_TRUE(chooser.Running()) << "the chooser closed";
    // Ends the open action, so that the closing check meets a player that is no longer waiting.
    chooser.Kill();
    Expect_Alive_And_Closing(*player, x);
}

// Answered at once, played once the chooser has closed (it was cancelled).
TEST_P(Waiting, AFileOpenedFromMediaControlWhileTheChooserIsOpenPlaysOnceItCloses) {
    // Nothing is played beforehand, unlike in the test above, so silence and "Stopped" below show
    // that the file is held back and not started.
    chooser.Hang();
    x.Click(open_x, open_y);
    ASSERT_TRUE(Eventually([&] { return chooser.Running(); }));
    const Session_Bus::Output open = Call("OpenUri", {"s", "file://" + tone_file});
    EXPECT_EQ(open.status, 0) << open.text;
    EXPECT_TRUE(pulse.Silent()) << "played while the chooser was open";
    EXPECT_EQ(Playback_Status(), "Stopped");
    // Taken while the chooser still holds the file back, so that what is heard after it can be put
    // down to the chooser's closing.
    const std::size_t mark = pulse.Recorded();
    chooser.Kill();
    EXPECT_TRUE(pulse.Heard_After(mark)) << player->Error_Output();
    EXPECT_TRUE(Eventually([&] { return Playback_Status() == "Playing"; }));
    Expect_Alive_And_Closing(*player, x);
}

TEST_P(Waiting, StopFromMediaControlIsCarriedOutWhileTheInfoWindowIsOpen) {
    Play_Through_The_Skin();
    x.Click(info_x, info_y);
    ASSERT_TRUE(Eventually([&] { return Info_Window().has_value(); }));
    EXPECT_EQ(Call("Stop").status, 0);
    EXPECT_TRUE(Eventually([&] { return Playback_Status() == "Stopped"; }));
    EXPECT_TRUE(pulse.Silent()) << "still heard while the info window is open";
    EXPECT_TRUE(Info_Window()) << "the info window closed";
    // And play again, still inside.
    const std::size_t mark = pulse.Recorded();
    // No file is chosen again: Play after Stop has to be heard with the one opened at the start.
    EXPECT_EQ(Call("Play").status, 0);
    EXPECT_TRUE(pulse.Heard_After(mark));
    // The place is read from the server because a window manager may put the window elsewhere than
    // a bare server does. The click is then made relative to it, and a click inside the window
    // closes it.
    const Rect place = x.Geometry(*Info_Window());
    x.Click(place.x + 100, place.y + 100);
    EXPECT_TRUE(Eventually([&] { return !Info_Window(); }));
    Expect_Alive_And_Closing(*player, x);
}

TEST_P(Waiting, StopFromMediaControlIsCarriedOutDuringADrag) {
    Play_Through_The_Skin();
    const Window skin = *x.Find_Window("KORVELT");
    x.Move_Pointer(band_x, band_y);
    x.Press();
    x.Move_Pointer(band_x + 50, band_y + 40);
    // The skin starts at 0, 0, so its position equals the pointer's travel since the press: 50 to
    // the right here. Waiting for it makes sure that Stop arrives in the middle of the drag.
    ASSERT_TRUE(Eventually([&] { return x.Geometry(skin).x == 50; })) << "the drag did not start";
    EXPECT_EQ(Call("Stop").status, 0);
    EXPECT_TRUE(Eventually([&] { return Playback_Status() == "Stopped"; }));
    EXPECT_TRUE(pulse.Silent()) << "still heard during the drag";
    // The drag goes on.
    x.Move_Pointer(band_x + 80, band_y + 60);
    // Travel counts from the press and not from the last move, so the skin ends at 80, 60 and not
    // at 130, 100.
    EXPECT_TRUE(Eventually([&] { return x.Geometry(skin).x == 80 && x.Geometry(skin).y == 60; }));
    x.Release();
    // The close button has moved with the window, so its place on the skin is shifted by the same
    // 80 and 60.
    x.Click(80 + close_x, 60 + close_y);
    EXPECT_EQ(player->Wait_Exit(5000), 0) << player->Error_Output();
}

INSTANTIATE_TEST_SUITE_P(On, Waiting, ::testing::Values(Desktop::bare, Desktop::openbox),
                         [](const auto& info) { return Name_Of(info.param); });

// What the X server holds for a client, by kind (window, pixmap, GC...), as
// xrestop reads it.
std::map<std::string, int> Resources_Of(Display* display, Window window) {
    int clients = 0;
    XResClient* client = nullptr;
    std::map<std::string, int> held;
    // An empty map stands for a failed query. The caller must check for a kind it knows to be
    // there, as two failures would compare equal.
    if (!XResQueryClients(display, &clients, &client)) return held;
    for (int i = 0; i < clients; ++i) {
        // The server gives each client a range of ids: a base, plus the bits of the mask for the
        // client to fill. Clearing those bits in a window's id leaves its owner's base. With a
        // mask of 0x1fffff, window 0x400007 gives 0x400000.
        if ((window & ~client[i].resource_mask) != client[i].resource_base) continue;
        int kinds = 0;
        XResType* types = nullptr;
        XResQueryClientResources(display, client[i].resource_base, &kinds, &types);
        for (int k = 0; k < kinds; ++k) {
            // Kinds come as atoms; their names make the map readable in a failure message and let
            // a test ask for "PIXMAP". The map keeps its own copy as the key, so Xlib's string can
            // be freed straight after.
            char* name = XGetAtomName(display, types[k].resource_type);
            held[name] = static_cast<int>(types[k].count);
            XFree(name);
        }
        XFree(types);
    }
    XFree(client);
    return held;
}

// Needs neither sound nor bus, so the player gets just a display. It is a plain member, started
// during construction, and must stay declared after the server and the window manager.
class Resources : public ::testing::TestWithParam<Desktop> {
  protected:
    X_Server x;
    std::unique_ptr<Window_Manager> window_manager =
        GetParam() == Desktop::openbox ? std::make_unique<Window_Manager>(x) : nullptr;
    Player player{{{"DISPLAY", x.Name()}}};
};

TEST_P(Resources, OpeningTheInfoWindowAHundredTimesLeavesThePlayersXResourcesAsTheyWere) {
    int event_base = 0, error_base = 0;
    ASSERT_TRUE(XResQueryExtension(x.Connection(), &event_base, &error_base)) << "no X-Resource extension";
    const auto skin = x.Find_Window("KORVELT");
    ASSERT_TRUE(skin) << player.Error_Output();
    ASSERT_TRUE(Eventually([&] { return expected_skin::Shown(x); }));
    // One full cycle, which ends when the info window is gone, so that the next starts from the
    // same state. An ASSERT in here leaves the lambda and not the test, hence the HasFatalFailure
    // check in the loop.
    const auto Open_And_Close = [&] {
        x.Click(info_x, info_y, 20);
        std::optional<Window> info;
        ASSERT_TRUE(Eventually([&] { return (info = x.Find_Window("Korvelt", 0)).has_value(); }));
        const Rect place = x.Geometry(*info);
        x.Click(place.x + 100, place.y + 100, 20);
        ASSERT_TRUE(Eventually([&] { return !x.Find_Window("Korvelt", 0); }));
    };
    // Once first, so that what is made once for the program (the picture's
    // pixmap, the icon) is made before the count.
    Open_And_Close();
    const std::map<std::string, int> before = Resources_Of(x.Connection(), *skin);
    // Guards the comparison at the end: two empty maps, from a client not found or a failed query,
    // would be equal and let the test pass.
    ASSERT_GT(before.count("PIXMAP"), 0u) << "the player's resources were not found";
    for (int opening = 0; opening < 100; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        Open_And_Close();
        if (HasFatalFailure()) return;
    }
    // Kinds and counts must both match exactly. A single graphics context left behind at each
    // opening would show as 100 more.
    EXPECT_EQ(Resources_Of(x.Connection(), *skin), before);
    Expect_Alive_And_Closing(player, x);
}

INSTANTIATE_TEST_SUITE_P(On, Resources, ::testing::Values(Desktop::bare, Desktop::openbox),
                         [](const auto& info) { return Name_Of(info.param); });

} // namespace
