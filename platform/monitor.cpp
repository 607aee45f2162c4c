#include "platform/monitor.h"

Monitor Monitor_Holding(const std::vector<Monitor>& monitors, Point place, const Monitor& screen) {
    for (const Monitor& monitor : monitors)
        if (place.x >= monitor.x && place.x < monitor.x + monitor.width && place.y >= monitor.y &&
            place.y < monitor.y + monitor.height)
            return monitor;
    for (const Monitor& monitor : monitors)
        if (monitor.primary) return monitor;
    return screen;
}
