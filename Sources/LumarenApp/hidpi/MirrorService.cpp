/*
 * Starts and ends display mirroring through window server transactions. enableMirror and
 * disableMirror both go through run, which awaits configureMirror under a time-out; a null master
 * is what turns the same transaction into an unmirror. mirrorTargets changes nothing and just
 * queries the server.
 */
#include "LumarenApp/hidpi/MirrorService.hpp"

#include "Platform/Runtime/CGHelpers.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::Task;

MirrorService::MirrorService(Dependencies d) : ws_(d.windowServer), transactions_(d.transactions) {}

bool MirrorService::configureMirror(platform::WindowServer& ws, DisplayID display,
                                    DisplayID master) {
    // Read before the transaction opens, while the display still has the place the master is to
    // take over.
    const auto place = ws.bounds(display).origin;
    const auto config = ws.beginConfig();
    if (!config) return false;
    // A change the window server did not stage would complete as an empty transaction and
    // read as success.
    const bool staged = ws.configMirror(*config, display, master) &&
                        (master == platform::kNullDisplay ||
                         ws.configOrigin(*config, master, static_cast<std::int32_t>(place.x),
                                         static_cast<std::int32_t>(place.y)));
    // An opened transaction is either completed or cancelled on each path, so none is left
    // pending.
    if (!staged) {
        (void)ws.cancelConfig(*config);
        return false;
    }
    if (ws.completeConfig(*config, platform::ConfigScope::session)) return true;
    (void)ws.cancelConfig(*config);
    return false;
}

// The work captures the window server and the two ids, not this, because it can go on after the
// wait has timed out.
Task<bool> MirrorService::run(DisplayID display, DisplayID master) {
    auto transaction = platform::CGHelpers::runWithTimeout(
        kTimeout, false,
        [&ws = ws_, display, master] { return configureMirror(ws, display, master); },
        transactions_);
    const bool ok = co_await transaction;
    co_return ok;
}

Task<bool> MirrorService::enableMirror(DisplayID source, DisplayID target) {
    if (source == target) co_return false;
    const bool ok = co_await run(target, source);
    co_return ok;
}

Task<bool> MirrorService::disableMirror(DisplayID display) {
    const bool ok = co_await run(display, platform::kNullDisplay);
    co_return ok;
}

// An unreadable display list gives the same answer as no mirror: none.
std::optional<DisplayID> MirrorService::mirrorTargets(DisplayID display) {
    const auto online = ws_.onlineDisplays();
    if (!online) return std::nullopt;
    for (const auto d : *online)
        if (d != display && ws_.mirrorMaster(d) == display) return d;
    return std::nullopt;
}

}  // namespace lumaren
