// The program's spine: start-up, the paced main loop and shut-down, and what
// the desktop asks for. shell/ ties the other folders together and may
// include all of them; none of them includes it.
#pragma once

#include <string>

extern std::string handed_file; // named on the command line, played once the skin is up

// Start-up and the main loop.
void Init_Window();
void Main_Loop();

// What the desktop asks for (media control, drops, the command line), and
// what it is told plays; once a frame.
void Answer_Desktop();
