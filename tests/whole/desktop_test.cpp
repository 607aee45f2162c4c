// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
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
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the player as a program of its own and checks from outside how it behaves on a desktop:
// over the session bus, from its command line and as the target of a drag and drop. Sound is
// judged by noting how much the sound server has recorded, acting, and then asking what was heard
// after that mark, so a mark comes before the act it measures. Citizen leaves the moment of
// starting, and the arguments, to each test, while Media_Control makes a bus and starts the player
// in SetUp. The drop tests play the dragging program through Drop_Source, which talks to the skin
// over its own X connection.
constexpr const char* mpris_name = "org.mpris.MediaPlayer2.korvelt";
constexpr const char* mpris_path = "/org/mpris/MediaPlayer2";

// The player on a private X server, bare or under a window manager, and a
// private sound server, with a private session bus or none, and a tone file
// to play.
class Citizen : public ::testing::TestWithParam<Desktop> {
  protected:
    // Members are built in this order and destroyed in reverse: the window manager needs the X
    // server's display, and the player goes before the bus, the sound server and the display it
    // was given.
    X_Server x;
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam can already be
    // used in a member initializer. On the bare desktop the pointer stays null.
    std::unique_ptr<Window_Manager> window_manager =
        GetParam() == Desktop::openbox ? std::make_unique<Window_Manager>(x) : nullptr;
    Pulse_Server pulse;
    Chooser chooser;
    std::unique_ptr<Session_Bus> bus;
    std::unique_ptr<Player> player;
    std::string tone_file;

    void SetUp() override {
        // Each 0xE9 byte stands alone and so is not valid UTF-8, and the name has spaces too; the
        // title, URL and drop tests depend on both. The hex escape ends before the t, which is no
        // hex digit.
        tone_file = chooser.Folder() + "/a tone \xe9t\xe9.wav";
        // Thirty seconds of tone, long enough to be still playing while a test stops, pauses and
        // resumes it.
        Write_Tone_Wav(tone_file, {{440, 30}});
        pulse.Start_Recording();
    }

    // Without a bus, the address leads nowhere, as on a machine that has none.
    void Start(std::vector<std::string> arguments = {}) {
        Environment environment = pulse.Client_Environment();
        environment.insert(environment.end(), {{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}});
        if (bus) environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus->Address());
        // The new player is constructed before the assignment destroys the previous one, so when a
        // test calls Start again both objects exist for a moment.
        player = std::make_unique<Player>(environment, "", std::move(arguments));
        // A failed ASSERT leaves only this function. Called from a test body, the test goes on
        // after it; called from SetUp, GoogleTest skips the body.
        ASSERT_TRUE(x.Find_Window("KORVELT")) << player->Error_Output();
    }

    void Open_Through_The_Skin() {
        // The choice has to be in place before the click, which is what makes the player ask for a
        // file.
        chooser.Choose(tone_file);
        const std::size_t mark = pulse.Recorded();
        x.Click(open_x, open_y);
        ASSERT_TRUE(pulse.Heard_After(mark)) << "nothing heard after open\n" << player->Error_Output();
    }

    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // arguments, and hides the free function.
    void Expect_Alive_And_Closing() { ::Expect_Alive_And_Closing(*player, x); }
};

class Media_Control : public Citizen {
  protected:
    void SetUp() override {
        Citizen::SetUp();
        // The bus has to exist before Start, which passes on an address only if bus is set.
        bus = std::make_unique<Session_Bus>();
        Start();
        // Finding the window does not show that the player has its name on the bus yet, so the
        // tests wait until playerctl lists it.
        ASSERT_TRUE(Eventually([&] { return Players().find("korvelt") != std::string::npos; }, 5000))
            << Players() << player->Error_Output();
    }

    std::string Players() const { return bus->Run({"playerctl", "--list-all"}).text; }
    std::string Playerctl(const std::string& command) const {
        const Session_Bus::Output output = bus->Run({"playerctl", "--player=korvelt", command});
        // Cuts the newlines at the end: for "Stopped\n" the last other character is at 6, so 7
        // characters are kept. With empty output the search gives npos, which wraps to 0 when 1 is
        // added, and the result is empty.
        return output.text.substr(0, output.text.find_last_not_of('\n') + 1);
    }
    std::string Playback_Status() const { return Playerctl("status"); }
    bool Status_Becomes(const std::string& status) const {
        return Eventually([&] { return Playback_Status() == status; }, 5000);
    }
    // No signature follows the method name, so this can call only methods that take no arguments.
    Session_Bus::Output Call(const std::string& interface, const std::string& method) const {
        return bus->Run({"busctl", "--user", "call", mpris_name, mpris_path, interface, method});
    }
};

TEST_P(Media_Control, NamesItselfAndTellsWhatPlaysAfterAnOpenOnTheSkin) {
    const Session_Bus::Output identity =
        bus->Run({"busctl", "--user", "get-property", mpris_name, mpris_path, "org.mpris.MediaPlayer2",
                  "Identity", "DesktopEntry", "CanQuit", "CanRaise"});
    // busctl prints one line for each property in the order asked, with its type first: s for a
    // string, b for a boolean. Changing the order of the request changes this text.
    EXPECT_EQ(identity.text, "s \"Korvelt\"\ns \"korvelt\"\nb true\nb true\n");
    const Session_Bus::Output abilities =
        bus->Run({"busctl", "--user", "get-property", mpris_name, mpris_path, "org.mpris.MediaPlayer2.Player",
                  "CanPause", "CanGoNext", "CanGoPrevious", "CanControl"});
    EXPECT_EQ(abilities.text, "b false\nb false\nb false\nb true\n");
    EXPECT_EQ(Playback_Status(), "Stopped");

    // Started after the status query above, so that its answer "Stopped" cannot be taken for the
    // one expected after the click on stop.
    bus->Start_Monitor();
    Open_Through_The_Skin();
    EXPECT_TRUE(Status_Becomes("Playing")) << Playback_Status();
    // The name is not UTF-8: the title shows U+FFFD for each byte that is
    // not, the URL percent-encodes them.
    EXPECT_EQ(bus->Run({"playerctl", "--player=korvelt", "metadata", "xesam:title"}).text,
              "a tone \xef\xbf\xbdt\xef\xbf\xbd.wav\n");
    // The folder is put in unencoded, so this counts on a folder path without bytes that need
    // percent-encoding.
    EXPECT_EQ(bus->Run({"playerctl", "--player=korvelt", "metadata", "xesam:url"}).text,
              "file://" + chooser.Folder() + "/a%20tone%20%E9t%E9.wav\n");
    // MPRIS gives lengths in microseconds: 30 s is 30000000.
    EXPECT_EQ(bus->Run({"playerctl", "--player=korvelt", "metadata", "mpris:length"}).text, "30000000\n");

    // The open on the skin was told to the bus without being asked.
    EXPECT_TRUE(Eventually([&] { return bus->Monitored().find("\"Playing\"") != std::string::npos; }, 5000))
        << bus->Monitored();
    x.Click(stop_x, stop_y);
    EXPECT_TRUE(Eventually([&] { return bus->Monitored().find("\"Stopped\"") != std::string::npos; }, 5000))
        << bus->Monitored();
}

TEST_P(Media_Control, StopIsSilentPlayIsHeardPlayPausePausesAndResumes) {
    Open_Through_The_Skin();
    EXPECT_EQ(Playerctl("stop"), "");
    EXPECT_TRUE(Status_Becomes("Stopped"));
    EXPECT_TRUE(pulse.Silent()) << "still heard after stop from the bus";

    std::size_t mark = pulse.Recorded();
    Playerctl("play");
    EXPECT_TRUE(pulse.Heard_After(mark)) << "nothing heard after play from the bus";
    EXPECT_TRUE(Status_Becomes("Playing"));

    Playerctl("play-pause");
    EXPECT_TRUE(Status_Becomes("Paused"));
    EXPECT_TRUE(pulse.Silent()) << "still heard after play-pause";
    // Unlike play-pause, pause is no toggle: sent to a paused player it must leave it paused.
    EXPECT_EQ(Playerctl("pause"), "") << "playerctl found no player that pauses";
    EXPECT_TRUE(Status_Becomes("Paused"));

    // A new mark, since the sound after the old one would already satisfy the check.
    mark = pulse.Recorded();
    Playerctl("play-pause");
    EXPECT_TRUE(pulse.Heard_After(mark)) << "nothing heard after the second play-pause";
    EXPECT_TRUE(Status_Becomes("Playing"));
    Expect_Alive_And_Closing();
}

TEST_P(Media_Control, QuitEndsTheProgram) {
    Open_Through_The_Skin();
    const Session_Bus::Output quit = Call("org.mpris.MediaPlayer2", "Quit");
    // Status 0 means that busctl got its reply, so the player has to answer the call before it
    // ends.
    EXPECT_EQ(quit.status, 0) << quit.text;
    EXPECT_EQ(player->Wait_Exit(5000), 0) << player->Error_Output();
    EXPECT_EQ(Players().find("korvelt"), std::string::npos);
}

TEST_P(Media_Control, RaiseBringsTheSkinOverAWindowThatCoversIt) {
    Display* display = x.Connection();
    const Window cover = x.Cover_Corner(0x00FF00);
    // Unless the cover is first seen on the screen, the check after Raise could pass with nothing
    // raised.
    ASSERT_TRUE(Eventually([&] { return x.Pixel(1 + 5, 1 + 5) == 0x00FF00; }, 5000));

    const Session_Bus::Output raise = Call("org.mpris.MediaPlayer2", "Raise");
    EXPECT_EQ(raise.status, 0) << raise.text;
    // The skin's top left corner is at 1, 1 on the screen, so screen pixel 6, 6 is skin pixel 5,
    // 5.
    EXPECT_TRUE(Eventually([&] { return x.Pixel(1 + 5, 1 + 5) == expected_skin::At(5, 5); }, 5000));
    XDestroyWindow(display, cover);
    XSync(display, False);
}

TEST_P(Citizen, WithoutASessionBusThePlayerWorksAsBeforeAndSaysNothing) {
    Start();
    Open_Through_The_Skin();
    x.Click(stop_x, stop_y);
    EXPECT_TRUE(pulse.Silent());
    EXPECT_EQ(player->Error_Output(), "");
    Expect_Alive_And_Closing();
}

TEST_P(Citizen, AFileNamedOnTheCommandLinePlaysOnceTheSkinIsUp) {
    // A relative name counts from where the player was started, and a
    // second name is ignored.
    const std::size_t mark = pulse.Recorded();
    // Without its leading slash the absolute path becomes relative to the root directory: /a/b.wav
    // turns into a/b.wav.
    Start({tone_file.substr(1), "/nonexistent/second.wav"}); // started in /
    EXPECT_TRUE(pulse.Heard_After(mark)) << player->Error_Output();
    EXPECT_EQ(player->Error_Output(), "");
    x.Click(stop_x, stop_y);
    EXPECT_TRUE(pulse.Silent());
    // It is the file chosen: play starts it again.
    const std::size_t again = pulse.Recorded();
    x.Click(play_x, play_y);
    EXPECT_TRUE(pulse.Heard_After(again));
    Expect_Alive_And_Closing();
}

TEST_P(Citizen, AFileThatCannotPlayGivesOneLineAndASilentLivingPlayer) {
    const std::string text_file = chooser.Folder() + "/notes.wav";
    std::ofstream(text_file) << "no sound in here\n";
    // Three ways to fail: no such file, a file whose content is not sound, and a folder.
    for (const std::string& name : {chooser.Folder() + "/missing.wav", text_file, chooser.Folder()}) {
        SCOPED_TRACE(name);
        Start({name});
        // That nothing happens cannot be waited for, so the player gets a fixed time to complain
        // or to make a sound.
        Sleep_Ms(500);
        EXPECT_TRUE(pulse.Silent());
        const std::string said = player->Error_Output();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(name), std::string::npos) << said;
        Expect_Alive_And_Closing();
    }
}

// The source side of a drag and drop (XDND 5) onto the skin, offering one
// kind of data.
class Drop_Source {
  public:
    static constexpr int drop_x = 1 + 5, drop_y = 1 + 5; // on the skin
    explicit Drop_Source(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
        // Never mapped: the window serves only as the sender's identity, as the owner of the
        // selection and as the place where answers arrive.
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    }
    ~Drop_Source() {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    // All false until the target answers, so a target that stays silent looks like one that
    // refuses. finish_accepts means something only when finished is set.
    struct Answer {
        bool status_accepts = false; // the XdndStatus over the target
        bool finished = false;       // an XdndFinished came back
        bool finish_accepts = false;
    };

    // The window a source talks to when dragging over the drop point: the
    // top-level window there, or inside a window manager's frame the
    // application's window (the one the window manager gave a WM_STATE).
    Window Target() const {
        const Window root = DefaultRootWindow(display_);
        Window top = 0;
        // Goes down one level each turn, to the child under the point. Under a window manager it
        // passes the frame and stops at the window with WM_STATE; on the bare server no window has
        // one, so it runs until there is no child and the top-level window is returned.
        for (Window at = root, child = 0;; at = child) {
            int x, y;
            if (!XTranslateCoordinates(display_, root, at, drop_x, drop_y, &x, &y, &child) || !child) break;
            if (!top) top = child;
            if (Has(child, "WM_STATE")) return child;
        }
        return top;
    }

    // A source drags only over a window that says it takes drops, and which version.
    bool Takes_Drops(Window target) const {
        Atom type;
        int format;
        unsigned long count, left;
        unsigned char* data = nullptr;
        // Asks for one item of type ATOM; a property of another type gives no items and fails the
        // count. Xlib hands out 32-bit items as longs, hence the cast to unsigned long even where
        // a long has 64 bits.
        const bool aware = XGetWindowProperty(display_, target, Atom_Of("XdndAware"), 0, 1, False, XA_ATOM,
                                              &type, &format, &count, &left, &data) == Success &&
                           data && count == 1 && *reinterpret_cast<const unsigned long*>(data) >= 5;
        if (data) XFree(data);
        return aware;
    }

    Answer Drop(Window target, const std::string& type, const std::string& data) {
        Answer answer;
        const Atom offered = Atom_Of(type.c_str());
        // Ownership comes before the first message, because the target fetches the data by asking
        // the owner of this selection.
        XSetSelectionOwner(display_, Atom_Of("XdndSelection"), window_, CurrentTime);
        // The top byte carries the protocol version: 5 << 24 is 0x05000000. The lowest bit stays
        // clear, which says that the types offered all fit in this message, here one and two empty
        // places.
        Send(target, "XdndEnter", {5 << 24, static_cast<long>(offered), 0, 0});
        // The point is given in root coordinates, x in the upper 16 bits and y in the lower: 6 and
        // 6 make 393222.
        Send(target, "XdndPosition",
             {0, drop_x << 16 | drop_y, CurrentTime, static_cast<long>(Atom_Of("XdndActionCopy"))});
        XEvent status;
        if (!Next_Message("XdndStatus", status)) return answer;
        answer.status_accepts = status.xclient.data.l[1] & 1;
        if (!answer.status_accepts) {
            // After a refusal the source leaves instead of dropping, and no XdndFinished follows,
            // so finished stays false.
            Send(target, "XdndLeave", {0, 0, 0, 0});
            return answer;
        }
        Send(target, "XdndDrop", {0, CurrentTime, 0, 0});
        XEvent finished;
        // The target asks for the data before it finishes.
        for (;;) {
            // If the target goes quiet after the drop, the answer keeps status_accepts true and
            // finished false, which tells this case from a refusal.
            if (!Next_Event(finished)) return answer;
            if (finished.type == SelectionRequest) {
                // The loop goes on after giving the data, as the target may ask more than once, or
                // for another type first.
                Give(finished.xselectionrequest, offered, data);
            } else if (finished.type == ClientMessage &&
                       finished.xclient.message_type == Atom_Of("XdndFinished")) {
                break;
            }
        }
        answer.finished = true;
        answer.finish_accepts = finished.xclient.data.l[1] & 1;
        return answer;
    }

  private:
    Atom Atom_Of(const char* name) const { return XInternAtom(display_, name, False); }

    bool Has(Window window, const char* property) const {
        Atom type = None;
        int format;
        unsigned long count, left;
        unsigned char* data = nullptr;
        // A length of 0 fetches no data, only the type, which stays None if the window has no such
        // property.
        XGetWindowProperty(display_, window, Atom_Of(property), 0, 0, False, AnyPropertyType, &type, &format,
                           &count, &left, &data);
        if (data) XFree(data);
        return type != None;
    }

    void Send(Window target, const char* type, std::array<long, 4> rest) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = Atom_Of(type);
        event.xclient.format = 32;
        // The first item names the source window, so that the target knows where to send its
        // answers; the four in rest follow as items 1 to 4.
        event.xclient.data.l[0] = static_cast<long>(window_);
        for (int i = 0; i < 4; ++i) event.xclient.data.l[i + 1] = rest[i];
        // With an empty event mask the server delivers the event to the client that created the
        // target window.
        XSendEvent(display_, target, False, NoEventMask, &event);
        // After XdndLeave nothing more is read, so without the flush that message could stay in
        // the output buffer.
        XFlush(display_);
    }

    void Give(const XSelectionRequestEvent& request, Atom offered, const std::string& data) const {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // None tells the requestor that the conversion was refused; it stays so for any type other
        // than the one offered.
        reply.xselection.property = None;
        if (request.target == offered) {
            // The data must be in the property before the notify is sent, since the requestor
            // reads it on that event.
            XChangeProperty(display_, request.requestor, request.property, offered, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    bool Next_Event(XEvent& event) const {
        return Eventually(
            [&] {
                // XNextEvent blocks when nothing is queued, which would defeat the time limit, so
                // it is called only once an event is pending.
                if (!XPending(display_)) return false;
                XNextEvent(display_, &event);
                return true;
            },
            5000);
    }

    bool Next_Message(const char* type, XEvent& event) const {
        // Other events on the way are discarded, and each one starts the wait anew.
        while (Next_Event(event))
            if (event.type == ClientMessage && event.xclient.message_type == Atom_Of(type)) return true;
        return false;
    }

    Display* display_;
    Window window_;
};

TEST_P(Citizen, AFileDroppedOnTheSkinIsAcceptedAndHeard) {
    Start();
    Drop_Source source(x.Name());
    Window skin = 0;
    const std::size_t mark = pulse.Recorded();
    // Percent-encoded, the first of two, with a comment and CRLF line ends.
    const std::string list =
        "# dragged\r\nfile://" + chooser.Folder() + "/a%20tone%20%E9t%E9.wav\r\nfile:///etc/passwd\r\n";
    // The target is looked up again at each try, because the window under the point can change
    // while a window manager frames the skin. The last one found stays in skin for the drop.
    ASSERT_TRUE(Eventually([&] { return source.Takes_Drops(skin = source.Target()); }))
        << "the skin does not take drops";
    const Drop_Source::Answer answer = source.Drop(skin, "text/uri-list", list);
    EXPECT_TRUE(answer.status_accepts);
    EXPECT_TRUE(answer.finished && answer.finish_accepts);
    EXPECT_TRUE(pulse.Heard_After(mark)) << player->Error_Output();
    Expect_Alive_And_Closing();
}

TEST_P(Citizen, WhatIsNoLocalFileIsRefused) {
    Start();
    Drop_Source source(x.Name());
    Window skin = 0;
    // The status comes before any data is handed over, so it can depend only on the type: both URI
    // lists are accepted there and refused at the finish, once their content is known.
    const struct {
        const char* type;
        std::string data;
        bool status_accepts;
    } drops[] = {{"text/plain", tone_file, false},
                 {"UTF8_STRING", tone_file, false},
                 {"text/uri-list", "https://example.org/tone.wav\r\n", true},
                 {"text/uri-list", "file://elsewhere.example.org" + tone_file + "\r\n", true}};
    ASSERT_TRUE(Eventually([&] { return source.Takes_Drops(skin = source.Target()); }))
        << "the skin does not take drops";
    for (const auto& drop : drops) {
        SCOPED_TRACE(drop.type + (": " + drop.data));
        const Drop_Source::Answer answer = source.Drop(skin, drop.type, drop.data);
        EXPECT_EQ(answer.status_accepts, drop.status_accepts);
        EXPECT_FALSE(answer.finish_accepts);
        EXPECT_EQ(answer.finished, drop.status_accepts); // a refused drag is left, not dropped
    }
    EXPECT_TRUE(pulse.Silent());
    Expect_Alive_And_Closing();
}

INSTANTIATE_TEST_SUITE_P(Desktop, Citizen, ::testing::Values(Desktop::bare, Desktop::openbox),
                         [](const auto& info) { return Name_Of(info.param); });
// An instantiation covers only the suite it names, so the derived fixture needs its own, or its
// tests would not run on either desktop.
INSTANTIATE_TEST_SUITE_P(Desktop, Media_Control, ::testing::Values(Desktop::bare, Desktop::openbox),
                         [](const auto& info) { return Name_Of(info.param); });

} // namespace
