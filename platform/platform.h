// The window services the player is built on: windows, pixels, events,
// pointer, clock, pictures, the file chooser, the desktop's media controls
// and drops, and the process itself. platform/ owns the X connection, the
// windows and every other tie to the desktop, and includes only resources/.
// Coordinates of pixels and of the pointer are client coordinates: the
// one-pixel frame that the platform draws around each window is not part of
// them.
#pragma once

#include <cstdint>
#include <string>

using Colour = std::uint32_t;   // 0x00BBGGRR, red in the lowest byte
using Surface = std::uintptr_t; // drawing context of the skin window
using Bitmap = std::uintptr_t;  // a loaded picture, 0 for none

constexpr int skin_window = 1; // window numbers
constexpr int info_window = 2;
// The skin window's client area, of which the platform keeps a copy.
constexpr int skin_width = 16;
constexpr int skin_height = 8;

constexpr Colour no_colour = 0xFFFFFFFF;  // what GetPixel gives where it cannot read
constexpr int expose_event_code = 21;     // Last_Event_Code after the skin needs drawing
constexpr unsigned image_bitmap = 0;      // LoadImage type
constexpr unsigned load_from_file = 0x10; // LoadImage flag

struct Point {
    int x;
    int y;
};

// Process: the executable's folder becomes the current directory.
void Enter_Program_Directory();
std::string Program_Folder();                   // ending in '/'; empty where it cannot be read
std::string Current_Folder();                   // empty where it cannot be read
std::string Absolute_Path(const std::string& name); // from the current folder; empty where that fails
[[noreturn]] void End_Program();

// Screen and windows. Screen_Size is the size of the monitor that holds the
// skin, and the info window is placed on that monitor: about the centre the
// program gives it, at the largest scale up to the desktop's at which it
// fits there, and inside the monitor. Open_Window stops
// the program with a message on standard error when no display can be
// reached; the window is mapped by the next call that needs it shown (any
// but Set_Window_Title), so that it has its title when the desktop first
// sees it.
Point Screen_Size();
void Open_Window(int number, int x, int y, int width, int height);
void Set_Window_Title(int number, const char* text);
void Move_Window(int number, int x, int y);
void Close_Window(int number);
Surface Window_Surface();
void* Window_Handle();

// Pixels of the skin window.
void SetPixel(Surface surface, int x, int y, Colour colour);
Colour GetPixel(Surface surface, int x, int y);

// Events and waiting. Every wait of the program is one platform wait, which
// handles the events that came, serves the session bus and carries out the
// desktop's requests (Serve_Requests_With). Process_Events handles what is
// pending and returns at once. Wait_For_Event is the frame's sleep: it
// returns once the given number of milliseconds have passed, having handled
// what came meanwhile; the skin's read-back for GetPixel is asked for before
// it, so that its answer is there after it.
void Process_Events();
int Last_Event_Code(int number);
void Wait_For_Event(int milliseconds);
bool Close_Requested(); // the desktop asked the skin window to close
// The program's procedure that carries out what the desktop asks for, set
// once at start. The waits call it, but not while it runs: carrying out a
// request may wait itself. While the file chooser is open, File_Chooser_Open
// says so, and what needs the chooser closed can be held until it is.
void Serve_Requests_With(void (*carry_out)());
bool File_Chooser_Open();

// Pointer, in skin client coordinates and in screen coordinates; the
// button mask has left 1, right 2, middle 4. They are as the program's own
// windows received them, as of the last events handled: a press elsewhere
// is never held here, a press is at its own place, and a press read
// together with its release is still seen once as held.
Point Pointer_Position();
Point Pointer_Screen_Position();
int Button_State();

// Milliseconds from a monotonic clock, wrapping at 2^32.
std::uint32_t Tick_Count();

// Files. Whether a chosen name is a file to play is for the engine's load to
// find, off the program's thread: a look at a file may hang on a dead mount.
std::string Select_File(const char* pattern, const char* default_name);

// One line on standard error: "korvelt: " and the text. It never waits (a
// line that cannot be written at once is dropped), a long text is shortened
// in its middle and control characters are escaped.
void Say(const std::string& text);

// Pictures. Draw_Bitmap draws into the window opened last.
Bitmap LoadImage(void* module, const char* file_name, unsigned type, int width, int height, unsigned flags);
void Draw_Bitmap(int x, int y, Bitmap bitmap);
void DeleteObject(Bitmap bitmap);

// The desktop. Hand_Over_To_Running_Player, before the skin window opens,
// joins the session bus and asks for the media-control (MPRIS) name, waiting
// a bounded time; when a running player has it, that player is given the file,
// the focus left where it is (an empty name only raises it), and the answer
// is true: this start is not needed. Otherwise this is the player, under a
// name of its own where the usual one is held by a player that does not
// answer. Join_Desktop, once the skin is on screen, serves media control and
// lets files be dropped onto the skin; with no session bus there is no media
// control, and nothing is said.
// What the desktop asks for waits until the program takes it, at most one
// request of each kind: a later one takes the place of the one before, or
// joins it (a run of play, pause, stop and play/pause waits as the few
// requests that leave the player as the run would), so that a flood of calls
// costs the program a few requests a frame.
bool Hand_Over_To_Running_Player(const std::string& file);
void Join_Desktop();
struct Desktop_Request {
    enum Kind { none, play, pause, stop, play_pause, open, seek, set_position, set_volume, quit } kind = none;
    std::string file = {};        // open: a dropped file, or one the media control opened
    std::int64_t position_us = 0; // seek: by how much; set_position: where to
    std::uint32_t track = 0;      // set_position: the playback it is meant for, 0 for none of ours
    double volume = 0;            // set_volume: 0 to 1, on the sound server's scale
};
Desktop_Request Next_Desktop_Request();
// What plays, as the program's playback tells it on every question of the
// media control; the media control keeps no copy of it.
struct Playback {
    enum State { stopped, playing, paused } state = stopped; // stopped also once played to its end
    std::string file = {};        // what plays or played last, empty until a file opened
    std::uint32_t track = 0;      // changes with every playback
    std::string title = {};       // from the file's tags, else its name
    std::string artist = {};      // from the file's tags, empty where none
    std::string album = {};       //
    std::string cover = {};       // the picture beside the file, empty where none
    std::int64_t length_us = -1;  // -1 where unknown
    std::int64_t position_us = 0; // what has been heard; changes without a signal
    bool can_seek = false;
    double volume = 1.0; // on the sound server's scale, as the desktop set it
};
// Set once at start: the procedure the media control asks what plays.
void Serve_Playback_With(Playback (*what_plays)());
// The playback tells the desktop, once for each change, what changed.
enum Playback_Change : unsigned {
    status_changed = 1,  // playing, paused or stopped, and what may be asked of it
    track_changed = 2,   // another file, or what is known of it
    volume_changed = 4,  //
    position_jumped = 8, // a seek landed: the place is no longer where time took it
};
void Tell_Playback_Changed(unsigned changes);

// Times and offsets from outside are added without overflow: a sum past
// either end is that end.
inline std::int64_t Add_Saturating(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b < 0 ? INT64_MIN : INT64_MAX;
}
