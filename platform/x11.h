// The X connection and the windows, shared by the platform's own files.
#pragma once

#include <X11/Xlib.h>
#include <poll.h>
#include <string>

#include "platform/platform.h"

struct sd_bus;

namespace x11 {

struct Window_State {
    Window id = 0;
    int width = 0; // outer size in screen pixels, frame included
    int height = 0;
    Bitmap shown = 0; // the picture drawn last, redrawn on Expose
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
// A window opened is mapped by the first call that needs it shown, so that
// everything the desktop reads of it (its title too) is set before.
void Map_Opened();
// Handles every event that has come, then updates the pointer from them.
void Read_Events();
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

// Where the info window is placed: the origin of the monitor Screen_Size
// measured (screen.cpp).
Point Monitor_Origin();

// The desktop's scale, read once from the display's Xft.dpi resource
// (screen.cpp): window sizes and places, pixels and the pointer are in skin
// pixels above the platform and in blocks of Scale() screen pixels on it.
int Scale();

// Drops onto the skin window (drop.cpp). Handle_Drop takes the events of the
// drop protocol and says whether the event was one of them.
void Accept_Drops();
bool Handle_Drop(const XEvent& event);
std::string File_Of_Uri(const std::string& uri); // empty unless a local file:// URI

// Media control on the session bus (media_bus.cpp): the connection, with the
// player's objects on it (null without a bus); what the wait polls for, a
// descriptor of -1 without a bus or before Join_Desktop; and the handling of
// what arrived.
sd_bus* Media_Bus();
pollfd Media_Bus_Wait();
void Serve_Media_Bus();
void Ask(const Desktop_Request& request); // queued for Next_Desktop_Request

} // namespace x11
