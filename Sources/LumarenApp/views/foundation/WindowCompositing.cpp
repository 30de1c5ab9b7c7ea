#include "WindowCompositing.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QString>
#include <cstdlib>
#include <string>

namespace lumaren {

namespace {

bool x11HasCompositingManager(xcb_connection_t* connection, int screen) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    const auto atomCookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str());
    auto* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
    // No such atom: nobody ever owned the selection.
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    auto* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner) return false;
    const bool owned = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

}  // namespace

bool screenComposites() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    auto* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return true;
    // The default screen's number: the display name's ".n", 0 without one.
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        const std::string d(display);
        if (const auto dot = d.rfind('.'); dot != std::string::npos && dot > d.rfind(':'))
            screen = std::atoi(d.c_str() + dot + 1);
    }
    return x11HasCompositingManager(connection, screen);
}

}  // namespace lumaren
