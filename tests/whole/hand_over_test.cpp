// A second start while a player runs, as a file manager's "Open with" makes
// it: the file is handed over and heard, and the focus stays with the window
// the user works in. Under openbox, with a private session bus and sound
// server.
// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/chooser.h"
#include "tests/support/eventually.h"
#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/session_bus.h"
#include "tests/support/tone.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_server.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

Window Active_Window(Display* display) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &left, &data) == Success &&
        count == 1)
        active = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return active;
}

// The window manager has handled everything that reached the server before
// this call: it answers a request for a new window's frame extents in its
// turn, after them.
void Window_Manager_Caught_Up(Display* display) {
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XSync(display, False);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    const bool answered = Eventually([&] {
        int count = 0;
        Atom* names = XListProperties(display, probe, &count);
        bool found = false;
        for (int i = 0; i < count; ++i) found = found || names[i] == extents;
        if (names) XFree(names);
        return found;
    });
    XDestroyWindow(display, probe);
    XSync(display, False);
    ASSERT_TRUE(answered) << "the window manager did not answer";
}

class Hand_Over : public ::testing::Test {
  protected:
    X_Server x;
    Window_Manager window_manager{x};
    Pulse_Server pulse;
    Chooser chooser;
    Session_Bus bus;
    std::unique_ptr<Player> player;
    Window other = 0; // the window the user works in

    void SetUp() override {
        pulse.Start_Recording();
        player = Start({});
        ASSERT_TRUE(Eventually([&] { return expected_skin::Shown(x); }, 5000)) << player->Error_Output();
        // Another program's window, clicked into, as the user moves on.
        Display* display = x.Connection();
        other = XCreateSimpleWindow(display, DefaultRootWindow(display), 300, 300, 200, 100, 0, 0, 0xFFFFFF);
        XStoreName(display, other, "other");
        XMapRaised(display, other);
        XSync(display, False);
        ASSERT_TRUE(Eventually([&] {
            const Rect place = x.Geometry(other);
            x.Click(place.x + 100, place.y + 50);
            return Active_Window(display) == other;
        })) << "the other window did not become active";
    }

    std::unique_ptr<Player> Start(std::vector<std::string> arguments, const Environment& more = {}) const {
        Environment environment = pulse.Client_Environment();
        environment.insert(
            environment.end(),
            {{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}, {"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
        environment.insert(environment.end(), more.begin(), more.end());
        return std::make_unique<Player>(environment, "", std::move(arguments));
    }

    std::string Tone_File() const {
        const std::string file = chooser.Folder() + "/handed.wav";
        Write_Tone_Wav(file, {{660, 30}});
        return file;
    }
};

TEST_F(Hand_Over, AFileHandedOverIsHeardAndTheOtherWindowKeepsTheFocus) {
    const std::size_t mark = pulse.Recorded();
    const std::unique_ptr<Player> second = Start({Tone_File()});
    ASSERT_EQ(second->Wait_Exit(5000), 0) << second->Error_Output();
    EXPECT_EQ(second->Error_Output(), "");
    EXPECT_TRUE(pulse.Heard_After(mark)) << player->Error_Output();
    Window_Manager_Caught_Up(x.Connection());
    EXPECT_EQ(Active_Window(x.Connection()), other) << "the hand-over took the focus";
}

// A bare second start is the user asking for the player: it comes forward.
TEST_F(Hand_Over, ABareSecondStartMakesThePlayerActive) {
    const std::unique_ptr<Player> second = Start({});
    ASSERT_EQ(second->Wait_Exit(5000), 0) << second->Error_Output();
    EXPECT_TRUE(Eventually([&] {
        const Window active = Active_Window(x.Connection());
        return active && active != other && x.Title(active) == "KORVELT";
    })) << "the player did not come forward";
}

// A desktop that launches with a start-up id shows the launch until it
// ends. The running player is asked for as an application asks, with the
// launch's time, so that the window manager weighs the launch against what
// the user did since (openbox grants every such request); the launch ends.
TEST_F(Hand_Over, ALaunchWithAStartUpIdAsksTheWindowManagerWithItsTimeAndEnds) {
    Display* listener = XOpenDisplay(x.Name().c_str());
    ASSERT_TRUE(listener);
    XSelectInput(listener, DefaultRootWindow(listener), SubstructureNotifyMask | PropertyChangeMask);
    XSync(listener, False);
    const std::string id = "files-1234-host-korvelt-0 \"x\"_TIME4000000";
    const auto skin = x.Find_Window("KORVELT");
    ASSERT_TRUE(skin);

    const std::size_t mark = pulse.Recorded();
    const std::unique_ptr<Player> second = Start({Tone_File()}, {{"DESKTOP_STARTUP_ID", id}});
    ASSERT_EQ(second->Wait_Exit(5000), 0) << second->Error_Output();
    EXPECT_TRUE(pulse.Heard_After(mark)) << player->Error_Output();
    // The second start had the server take its messages before it ended.
    XSync(listener, False);
    std::vector<XClientMessageEvent> asked;
    std::string launch_message;
    const Atom active = XInternAtom(listener, "_NET_ACTIVE_WINDOW", False);
    const Atom begin = XInternAtom(listener, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(listener, "_NET_STARTUP_INFO", False);
    for (XEvent event; XCheckTypedEvent(listener, ClientMessage, &event);) {
        const XClientMessageEvent& message = event.xclient;
        if (message.message_type == active) asked.push_back(message);
        if (message.message_type == begin) launch_message.clear();
        if (message.message_type == begin || message.message_type == more)
            launch_message.append(message.data.b, sizeof message.data.b);
    }
    XCloseDisplay(listener);
    ASSERT_EQ(asked.size(), 1u) << "the window manager was not asked once";
    EXPECT_EQ(asked[0].window, *skin);
    EXPECT_EQ(asked[0].data.l[0], 1) << "not asked as an application";
    EXPECT_EQ(asked[0].data.l[1], 4000000) << "not asked with the launch's time";
    EXPECT_EQ(launch_message.substr(0, launch_message.find('\0')),
              "remove: ID=files-1234-host-korvelt-0\\ \\\"x\\\"_TIME4000000");
}

} // namespace
