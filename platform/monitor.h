// Which monitor the info window is centred on, apart from asking the X
// server for the monitors.
#pragma once

#include <vector>

#include "platform/platform.h"

struct Monitor {
    int x, y, width, height;
    bool primary;
    bool operator==(const Monitor&) const = default;
};

// The monitor that holds the place; else the primary one; else the whole
// screen.
Monitor Monitor_Holding(const std::vector<Monitor>& monitors, Point place, const Monitor& screen);
