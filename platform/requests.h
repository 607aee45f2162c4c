// What the desktop has asked for and the program not yet taken (media
// control and drops), apart from the bus it came by.
#pragma once

#include "platform/platform.h"

// At most one request of each kind waits: a later one takes the place of the
// one before, or joins it, so that the program, taking them in turn, leaves
// the player as the requests one after another would have. Take_Request
// gives none when nothing waits. Waiting_Volume is the volume asked for and
// not yet taken, none where no volume waits.
void Queue_Request(const Desktop_Request& request);
Desktop_Request Take_Request();
const Desktop_Request& Waiting_Volume();
