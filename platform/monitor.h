// Which monitor the info window opens on, and where on it, apart from asking
// the X server for the monitors.
#pragma once

#include <vector>

#include "platform/platform.h"
#include "platform/scale.h"

struct Monitor {
    int x, y, width, height;
    bool primary;
    bool operator==(const Monitor&) const = default;
};

// The monitor that holds the place; else the primary one; else the whole
// screen.
Monitor Monitor_Holding(const std::vector<Monitor>& monitors, Point place, const Monitor& screen);

// A window on the screen: its outer rectangle in screen pixels, and how its
// skin pixels are drawn.
struct Placed_Window {
    int x, y, width, height;
    Skin_Transform transform;
};

// A window the program placed on the monitor, in skin pixels of the
// desktop's scale from the monitor's corner, goes on the screen at the
// largest whole scale up to the desktop's at which it fits the monitor, and
// about the centre the program gave it; a window that would then reach past
// the monitor's edge is moved inside it, and one larger than the monitor
// keeps its top-left corner on it. At the desktop's scale, where it fits, it
// is exactly where the program put it.
Placed_Window Place_On_Monitor(const Monitor& monitor, Skin_Transform desktop, Point place, Point size);
