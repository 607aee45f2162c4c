#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include "platform/monitor.h"
#include "platform/scale.h"
#include "platform/x11.h"

namespace {

Monitor measured{0, 0, 0, 0, false}; // none until Screen_Size measures it
int scale = 0;                       // 0 until it is read

// The skin's centre; before it is open, the screen's top-left corner,
// where the program opens it.
Point Skin_Place(Display* display) {
    const x11::Window_State& skin = x11::windows[skin_window];
    if (!skin.id) return {0, 0};
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, skin.id, DefaultRootWindow(display), skin.width / 2, skin.height / 2, &x,
                          &y, &child);
    return {x, y};
}

} // namespace

// The monitor that holds the skin, so that the info window is centred on
// one monitor and not across the seam of two; in skin pixels, as the
// program places the window in them.
Point Screen_Size() {
    Display* display = x11::Connect();
    const int screen = DefaultScreen(display);
    const Monitor whole{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen), false};
    std::vector<Monitor> monitors;
    int event_base = 0, error_base = 0, count = 0;
    if (XRRQueryExtension(display, &event_base, &error_base)) {
        if (XRRMonitorInfo* found = XRRGetMonitors(display, DefaultRootWindow(display), True, &count)) {
            for (int i = 0; i < count; ++i)
                monitors.push_back(
                    {found[i].x, found[i].y, found[i].width, found[i].height, found[i].primary != 0});
            XRRFreeMonitors(found);
        }
    }
    measured = Monitor_Holding(monitors, Skin_Place(display), whole);
    const Skin_Transform desktop = x11::Desktop_Scale();
    return {Skin_Pixels(desktop, measured.width), Skin_Pixels(desktop, measured.height)};
}

Monitor x11::Measured_Monitor() {
    if (!measured.width) Screen_Size();
    return measured;
}

// As X toolkits read the desktop's scale: the Xft.dpi resource of the
// RESOURCE_MANAGER property, which Xlib fetched when it connected.
Skin_Transform x11::Desktop_Scale() {
    if (scale) return {scale};
    const char* resources = XResourceManagerString(Connect());
    XrmDatabase database = nullptr;
    const char* dpi = nullptr;
    if (resources) {
        XrmInitialize();
        database = XrmGetStringDatabase(resources);
        char* type = nullptr;
        XrmValue value{};
        if (database && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value)) dpi = value.addr;
    }
    scale = Scale_Of_Dpi(dpi);
    if (database) XrmDestroyDatabase(database);
    return {scale};
}
