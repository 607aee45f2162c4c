// The X connection and the windows, shared by the platform's own files.
#pragma once

#include <X11/Xlib.h>
#include <poll.h>
#include <span>
#include <string>

#include "platform/monitor.h"
#include "platform/platform.h"
#include "platform/scale.h"

struct sd_bus;

namespace x11 {

struct Window_State {
    Window id = 0;
    int width = 0; // outer size in screen pixels, frame included
    int height = 0;
    Skin_Transform transform; // how its skin pixels are drawn
    Bitmap shown = 0;         // the picture drawn last, redrawn on Expose
    Pixmap picture = 0;       // that picture at the window's scale, given back when it closes
    bool mapped = false;
};

extern Display* display;
extern Window_State windows[info_window + 1]; // indexed by window number
extern int last_opened;

// Opens the display on first use; without one, or on a display whose
// colours it cannot draw, the program cannot run.
Display* Connect();
unsigned long Pixel_Value(Colour colour);
Colour Colour_Of(unsigned long pixel);
// Sends the skin pixels set since the last call to the server.
void Flush_Drawing();
// Asks for the pixel GetPixel reads, so that its answer comes while the
// program sleeps; Read_Back_Request is that request's number, 0 for none.
void Ask_Read_Back();
unsigned Read_Back_Request();
// A window opened is mapped by the first call that needs it shown, so that
// everything the desktop reads of it (its title too) is set before.
void Map_Opened();
// Handles every event that has come, then updates the pointer from them.
void Read_Events();

// The one wait of every loop that waits (wait.cpp). It sleeps until the
// time has passed, or sooner: on_event, when the X server sends something;
// and when one of `extra` is ready, whose revents then say so. Meanwhile it
// serves the session bus and carries out the desktop's requests; the
// events that came are handled before it returns.
enum class Wake { at_time, on_event };
void Wait(int milliseconds, Wake wake, std::span<pollfd> extra = {});
// Handles one event: redraws what an Expose uncovered, notes close
// requests and the pointer.
void Dispatch(const XEvent& event);
void Redraw_Picture(int number);

// The pointer, told by the events of our windows (pointer.cpp).
void Note_Pointer_Event(const XEvent& event, int number);
void Note_Click();                 // a close of the info window, shown as the click that closes it
void Note_Window_Gone(int number); // closed or unmapped, perhaps while its press is held
void Pointer_Events_Read();        // what was read becomes what the program is told
void Spend_Buttons();              // the buttons held now count as let go until they are

// The monitor that Screen_Size measured, on which the info window opens;
// measured now where it has not been (screen.cpp).
Monitor Measured_Monitor();

// The desktop's scale, read once from the display's Xft.dpi resource
// (screen.cpp): the skin window's transform, and that of every place on the
// screen the program is told or gives, as the pointer's and Move_Window's.
Skin_Transform Desktop_Scale();

// The desktop's start-up notification (launch.cpp): the id of the launch
// that started this program, taken from the environment once; and its end,
// told from this connection.
constexpr const char* launch_id_variable = "DESKTOP_STARTUP_ID";
std::string Take_Launch_Id();
void End_Launch(Display* display, const std::string& id);

// Drops onto the skin window (drop.cpp). Handle_Drop takes the events of the
// drop protocol and says whether the event was one of them.
void Accept_Drops();
bool Handle_Drop(const XEvent& event);

// Media control on the session bus (media_bus.cpp): the connection, with the
// player's objects on it (null without a bus); what the wait polls for, a
// descriptor of -1 without a bus or before Join_Desktop; and the handling of
// what arrived.
sd_bus* Media_Bus();
pollfd Media_Bus_Wait();
bool Media_Bus_Has_Read(); // messages already read from the socket wait to be served
void Serve_Media_Bus();
void Ask(const Desktop_Request& request); // queued for Next_Desktop_Request

} // namespace x11
