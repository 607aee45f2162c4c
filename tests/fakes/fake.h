// Stand-ins for the platform and the audio engine: scripted pointer, buttons,
// clock and screen, and a record of every call the program makes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

struct Call {
    std::string name;
    std::vector<long> numbers = {};
    std::string text = {};
    bool operator==(const Call&) const = default;
};

extern std::vector<Call> calls; // platform and engine calls, in order

// Time passes only in Wait_For_Event, by the time it was asked to wait,
// unless a test's clock says otherwise. Like the platform's, every wait
// (Process_Events, Wait_For_Event, the chooser's) carries out the desktop's
// requests through the procedure given to Serve_Requests_With.
extern std::uint32_t now;
extern std::function<std::uint32_t()> clock;

extern std::function<Point()> pointer;        // client position
extern std::function<Point()> screen_pointer; // screen position
extern std::function<int()> buttons;
extern std::function<Colour(int x, int y)> read_pixel;
extern Point screen_size;
extern int event_code;
extern bool close_requested;
extern Bitmap picture; // what LoadImage gives
extern std::string chosen_file;
// The engine opens every file at once, as it would a small one on a quick
// disk, unless a test says otherwise.
extern std::set<std::string> unplayable_files; // open, then fail: no sound
extern std::set<std::string> hanging_files;    // loaded while listed: opening until no longer
extern bool engine_running;                    // else every load gives handle 0
// What the engine tells of a file once it opened: nothing, unless a test says so.
struct File_Said {
    std::string title, artist, album, cover;
    double length = -1; // seconds; -1 unknown
    bool seekable = true;
};
extern std::map<std::string, File_Said> files_said;
// The engine's channels, loaded and not freed, by handle: a test moves the
// sound on, or plays a channel out to its end.
struct Channel_Heard {
    std::string file;
    bool opening = false;
    bool played = false;
    bool paused = false;
    bool played_out = false;
    double position = 0; // seconds heard
};
extern std::map<std::uint32_t, Channel_Heard> channels;
bool Heard(std::uint32_t handle);                    // the channel plays: its sound is heard
extern std::deque<Desktop_Request> desktop_requests; // what the desktop asks for next
extern std::function<void()> while_choosing;         // what happens while the chooser is open

// What the desktop reads of the playback now, asked as the media control
// asks it; and every change it was told of, in order.
Playback Shown();
std::vector<unsigned> Told();

// What the platform's waits do: the procedure given to Serve_Requests_With
// runs, unless it is running already.
void Carry_Out_Requests();

// Back to a fresh program: no calls, clock at 1000 ms, pointer outside the
// skin, no buttons, a 1920 x 1080 screen, and the program's state zeroed.
void Reset();

// A sequence of button masks, one for each Button_State call; the last
// repeats for ever.
std::function<int()> Sequence(std::vector<int> masks);

std::vector<Call> Named(const std::string& name);
std::vector<std::string> Names(); // the names of all calls, in order
std::vector<std::string> Names_Except(const std::set<std::string>& ignored);

} // namespace fake
