#include <X11/extensions/Xrandr.h>

#include "platform/x11.h"

// The primary monitor, where the desktop expects a centred window; the
// whole X screen when the server names none.
Point Screen_Size() {
    Display* display = x11::Connect();
    const Window root = DefaultRootWindow(display);
    Point size{DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return size;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources) return size;
    if (const RROutput primary = XRRGetOutputPrimary(display, root)) {
        if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, primary)) {
            if (output->crtc) {
                if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
                    size = {static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
                    XRRFreeCrtcInfo(crtc);
                }
            }
            XRRFreeOutputInfo(output);
        }
    }
    XRRFreeScreenResources(resources);
    return size;
}
