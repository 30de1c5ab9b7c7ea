/*
 * Answers questions about the X11 desktop by asking which window owns a per-screen selection and,
 * for the tray, reading a property off that window. Each entry point begins with x11Connection(),
 * and a null from it gives the answer for other platforms: composited, no colour, a watch with no
 * filter. The queries wait for the server's reply, so each call costs round trips. Replies are
 * malloc'd by xcb and the caller frees them, which is why the needed field is copied out before
 * std::free.
 */
#include "LumarenApp/views/foundation/WindowCompositing.hpp"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace lumaren {

namespace {

bool x11HasCompositingManager(xcb_connection_t* connection, int screen) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    // The 1 asks for the atom only if it exists, so a mere query leaves no new name on the server.
    const auto atomCookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str());
    auto* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
    // No such atom: nobody ever owned the selection.
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    // An unknown name comes back as a reply holding XCB_ATOM_NONE, so it is tested apart from a
    // null reply.
    if (selection == XCB_ATOM_NONE) return false;
    auto* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    // The error pointer passed above is null, so a failed request shows up only as a null reply.
    if (!owner) return false;
    const bool owned = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

// The X server's connection of the application; null off X11.
xcb_connection_t* x11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The default screen's number: the display name's ".n", 0 without one.
int x11Screen() {
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        const std::string d(display);
        // The dot counts only after the last colon, since a host name may hold dots too: ":0.1"
        // gives 1, while "my.host:0" stays at 0.
        if (const auto dot = d.rfind('.'); dot != std::string::npos && dot > d.rfind(':'))
            screen = std::atoi(d.c_str() + dot + 1);
    }
    return screen;
}

// The atom of a name: made when nobody made it yet, or (`existing`) only one the server has,
// none when nobody ever made it.
xcb_atom_t atomOf(xcb_connection_t* connection, const std::string& name, bool existing) {
    auto* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, existing ? 1 : 0, static_cast<std::uint16_t>(name.size()),
                        name.c_str()),
        nullptr);
    if (!atom) return XCB_ATOM_NONE;
    const xcb_atom_t out = atom->atom;
    std::free(atom);
    return out;
}
xcb_atom_t existingAtom(xcb_connection_t* connection, const std::string& name) {
    return atomOf(connection, name, true);
}
xcb_atom_t atomNamed(xcb_connection_t* connection, const std::string& name) {
    return atomOf(connection, name, false);
}

}  // namespace

// Runs inside the toolkit's native event dispatch, so `came` is called synchronously there. It
// returns false throughout, leaving every event to the toolkit.
struct TrayManagerWatch::Filter final : QAbstractNativeEventFilter {
    xcb_atom_t manager = XCB_ATOM_NONE;
    xcb_atom_t selection = XCB_ATOM_NONE;
    std::function<void()> came;

    // A new owner of a manager selection says so to every client, in a "MANAGER" message on the
    // root; the toolkit, which docks its icons on it, sees it after this.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client, as these announcements are; masking
        // it turns 161 back into 33, XCB_CLIENT_MESSAGE.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* m = static_cast<const xcb_client_message_event_t*>(message);
        // Format 32 makes data32 the valid view of the payload; its second entry names the
        // selection taken, so managers of other selections are passed over.
        if (m->format == 32 && m->type == manager && m->data.data32[1] == selection) came();
        return false;
    }
};

TrayManagerWatch::TrayManagerWatch(std::function<void()> came) {
    auto* connection = x11Connection();
    if (!connection || !came) return;
    filter_ = std::make_unique<Filter>();
    // Both atoms are made if absent: a tray may start later, and a lookup of existing names only
    // would leave XCB_ATOM_NONE here, which its message would never match.
    filter_->manager = atomNamed(connection, "MANAGER");
    filter_->selection = atomNamed(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(x11Screen()));
    filter_->came = std::move(came);
    QCoreApplication::instance()->installNativeEventFilter(filter_.get());
}

TrayManagerWatch::~TrayManagerWatch() {
    // The application may be gone before the watch, and then there is nothing to remove the filter
    // from.
    if (filter_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(filter_.get());
}

bool screenComposites() {
    auto* connection = x11Connection();
    if (!connection) return true;
    return x11HasCompositingManager(connection, x11Screen());
}

std::optional<QColor> trayIconColour() {
    auto* connection = x11Connection();
    if (!connection) return std::nullopt;
    const xcb_atom_t selection =
        existingAtom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(x11Screen()));
    const xcb_atom_t colours = existingAtom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colours == XCB_ATOM_NONE) return std::nullopt;
    auto* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner) return std::nullopt;
    const xcb_window_t tray = owner->owner;
    std::free(owner);
    if (tray == XCB_WINDOW_NONE) return std::nullopt;
    // The length counts 32-bit units, so this reads up to 48 bytes from the start. A tray window
    // that vanished since the owner lookup makes the request fail, giving a null reply.
    auto* property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, tray, colours, XCB_ATOM_CARDINAL, 0, 12),
        nullptr);
    if (!property) return std::nullopt;
    std::optional<QColor> out;
    // Sixteen bits a channel: red, green and blue of the foreground first.
    if (property->format == 32 && xcb_get_property_value_length(property) >= 12) {
        const auto* rgb = static_cast<const std::uint32_t*>(xcb_get_property_value(property));
        // The high byte of each 16-bit channel is kept: 0xFFFF becomes 255, 0x8080 becomes 128.
        out = QColor::fromRgb(int((rgb[0] >> 8) & 0xFF), int((rgb[1] >> 8) & 0xFF),
                              int((rgb[2] >> 8) & 0xFF));
    }
    std::free(property);
    return out;
}

}  // namespace lumaren
