// The X11 check stands alone: Xlib's macros (Status, None, Bool) clash with the application's names.

#include "settings/PermissionsSection.h"

#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace vesk {

bool x11WithXInput2() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if ((wayland && *wayland) || (session && std::strcmp(session, "wayland") == 0))
        return false;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    int opcode = 0, event = 0, error = 0;
    bool offered = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
    if (offered) {
        int major = 2, minor = 0;
        offered = XIQueryVersion(display, &major, &minor) == Success && major >= 2;
    }
    XCloseDisplay(display);
    return offered;
}

} // namespace vesk
