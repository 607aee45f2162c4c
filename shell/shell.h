// The program's spine: start-up, the paced main loop and shut-down, and what
// the desktop asks for. shell/ ties the other folders together and may
// include all of them; none of them includes it.
#pragma once

#include <string>

extern std::string handed_file; // named on the command line, played once the skin is up

// Start-up and the main loop. Show_Skin puts the painted skin on screen.
void Init_Window();
void Show_Skin();
void Main_Loop();

// The desktop. Join_The_Desktop, once the first frame has put the skin on
// screen, starts the file from the command line and offers media control and
// drops. Answer_Desktop carries out what the desktop asks for (media control,
// drops, the window manager's close) and follows the playback; every wait of
// the program calls it. A file it is asked to open while the chooser is open
// is opened by Open_Held_File, which the main loop calls once the action
// that opened the chooser is done, unless a file was chosen in it.
void Join_The_Desktop();
void Answer_Desktop();
void Open_Held_File(bool chosen);
