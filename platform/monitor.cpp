#include "platform/monitor.h"

#include <algorithm>

Monitor Monitor_Holding(const std::vector<Monitor>& monitors, Point place, const Monitor& screen) {
    for (const Monitor& monitor : monitors)
        if (place.x >= monitor.x && place.x < monitor.x + monitor.width && place.y >= monitor.y &&
            place.y < monitor.y + monitor.height)
            return monitor;
    for (const Monitor& monitor : monitors)
        if (monitor.primary) return monitor;
    return screen;
}

namespace {

// Along one side: the window's start on the screen, given where the program
// put it and how large it is, both in skin pixels of the desktop's scale.
int Place_Along(int monitor_start, int monitor_length, Skin_Transform desktop, Skin_Transform chosen,
                int place, int size) {
    // The centre the program gave it, twice over, so that it stays whole.
    const long long centre_twice = (2LL * place + size) * desktop.scale;
    const long long start = (centre_twice - static_cast<long long>(size) * chosen.scale) / 2;
    const long long last_start = monitor_length - static_cast<long long>(Screen_Pixels(chosen, size));
    return monitor_start + static_cast<int>(std::max(0LL, std::min(start, last_start)));
}

} // namespace

Placed_Window Place_On_Monitor(const Monitor& monitor, Skin_Transform desktop, Point place, Point size) {
    Skin_Transform chosen = desktop;
    while (chosen.scale > 1 &&
           (Screen_Pixels(chosen, size.x) > monitor.width || Screen_Pixels(chosen, size.y) > monitor.height))
        --chosen.scale;
    return {Place_Along(monitor.x, monitor.width, desktop, chosen, place.x, size.x),
            Place_Along(monitor.y, monitor.height, desktop, chosen, place.y, size.y),
            Screen_Pixels(chosen, size.x), Screen_Pixels(chosen, size.y), chosen};
}
