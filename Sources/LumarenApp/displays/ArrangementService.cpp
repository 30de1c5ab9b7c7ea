/*
 * Works out new display origins and applies them as one permanent window-server transaction. A
 * drag or a new main display is first turned into a list of entries, shifted so that the main
 * display lands on (0, 0); a single move is passed on as it is. Every change then goes through
 * applyEntries, which reports the outcome, and performApplyOriginsAction, which checks the range
 * and runs the transaction on the shared queue. The manual-change callback fires before the
 * attempt, so it is told of moves that later fail too.
 */
#include "LumarenApp/displays/ArrangementService.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/CGHelpers.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::Task;

namespace {

const platform::Log& arrangementServiceLog() {
    static const platform::Log l("display");
    return l;
}

ArrangementService::OriginEntry originOf(const DisplayInfo& d) {
    const auto bounds = d.bounds.get();
    // Truncated toward zero: -1439.5 is -1439.
    return {d.displayID, static_cast<std::int64_t>(std::trunc(bounds.origin.x)),
            static_cast<std::int64_t>(std::trunc(bounds.origin.y))};
}

bool fits(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

ArrangementService::ArrangementService(Dependencies d)
    : loop_(d.loop),
      ws_(d.windowServer),
      transactions_(d.transactions),
      usage_(d.usage),
      noteManualChange_(std::move(d.noteManualChange)) {}

// The dragged display takes the requested origin and the others keep theirs, then the whole layout
// shifts if the main display left (0, 0). With main A at (0, 0) and B at (1920, 0), dragging A to
// (100, 50) gives A (0, 0) and B (1820, -50). Dragging B instead shifts nothing.
std::vector<ArrangementService::OriginEntry> ArrangementService::dragEntries(
    std::int64_t x, std::int64_t y, DisplayID display, const DisplayList& among) {
    std::vector<OriginEntry> entries;
    std::optional<OriginEntry> main;
    for (const auto& d : among) {
        auto entry = d->displayID == display ? OriginEntry{display, x, y} : originOf(*d);
        // Taken after the requested origin is substituted, so dragging the main display itself is
        // what produces a shift. With no main display in the list, the entries stay unshifted.
        if (!main && d->isMain.get()) main = entry;
        entries.push_back(entry);
    }
    if (main && (main->x != 0 || main->y != 0))
        for (auto& e : entries) {
            e.x -= main->x;
            e.y -= main->y;
        }
    return entries;
}

// Subtracts the chosen display's origin from every display, which keeps their relative places.
// With A main at (0, 0) and B at (1920, -200), choosing B gives A (-1920, 200) and B (0, 0).
std::optional<std::vector<ArrangementService::OriginEntry>> ArrangementService::mainEntries(
    DisplayID display, const DisplayList& among) {
    const DisplayInfo* chosen = nullptr;
    for (const auto& d : among)
        if (d->displayID == display) {
            chosen = d.get();
            break;
        }
    if (!chosen || chosen->isMain.get()) return std::nullopt;
    const auto m = originOf(*chosen);
    std::vector<OriginEntry> entries;
    for (const auto& d : among) {
        const auto o = originOf(*d);
        entries.push_back({o.id, o.x - m.x, o.y - m.y});
    }
    return entries;
}

Task<bool> ArrangementService::setPosition(std::int64_t x, std::int64_t y, DisplayID display) {
    if (noteManualChange_) noteManualChange_();
    std::vector<OriginEntry> entries(1);
    entries[0] = OriginEntry{display, x, y};
    const bool ok = co_await applyEntries(std::move(entries));
    co_return ok;
}

Task<bool> ArrangementService::setPosition(std::int64_t x, std::int64_t y, DisplayID display,
                                           DisplayList among) {
    if (noteManualChange_) noteManualChange_();
    const bool ok = co_await applyEntries(dragEntries(x, y, display, among));
    co_return ok;
}

Task<bool> ArrangementService::setAsMainDisplay(DisplayID display, DisplayList among) {
    const double since = loop_.clock().uptime();
    const bool ok = co_await performSetAsMainDisplayAction(display, std::move(among));
    if (usage_) usage_->action(vy::ActionName::mainDisplay, ok, since);
    co_return ok;
}

Task<bool> ArrangementService::performSetAsMainDisplayAction(DisplayID display, DisplayList among) {
    auto entries = mainEntries(display, among);
    // Returns before the callback, so a request that changes nothing is not noted as a manual
    // change.
    if (!entries) co_return false;
    if (noteManualChange_) noteManualChange_();
    const bool ok = co_await applyEntries(std::move(*entries));
    co_return ok;
}

// The common path of all moves. A set refused for its range is reported as a failed attempt as
// well.
Task<bool> ArrangementService::applyEntries(std::vector<OriginEntry> entries) {
    const double since = loop_.clock().uptime();
    const bool ok = co_await performApplyOriginsAction(std::move(entries));
    if (usage_) usage_->action(vy::ActionName::arrange, ok, since);
    co_return ok;
}

Task<bool> ArrangementService::performApplyOriginsAction(std::vector<OriginEntry> entries) {
    // The change in flight is work the app still owes: it is not at rest, for the system's
    // tools, until the window server has answered (a drop's new layout is drawn after that, on
    // the reports the change sets off, which the tools wait for in turn).
    const auto applying = platform::Motion::Token::start();
    // Checked for the whole set before anything is queued, so one bad origin rejects them all. A
    // shift can cause this by itself: with the main display dragged to x = -2147483648, a
    // neighbour at 1920 becomes 2147485568, above the 32-bit maximum.
    for (const auto& e : entries)
        if (!fits(e.x) || !fits(e.y)) {
            // Wrapping would put the display somewhere nobody asked for.
            arrangementServiceLog().error("display ", e.id, " origin (", e.x, ", ", e.y,
                                          ") is out of range");
            co_return false;
        }
    // Owns its entries and refers only to the window server, because it may still be running after
    // the time-out, when this coroutine has gone on.
    std::function<bool()> transaction = [&ws = ws_, entries = std::move(entries)] {
        const auto config = ws.beginConfig();
        if (!config) return false;
        for (const auto& e : entries)
            if (!ws.configOrigin(*config, e.id, static_cast<std::int32_t>(e.x),
                                 static_cast<std::int32_t>(e.y))) {
                // One display that can't move would leave a layout nobody asked for.
                ws.cancelConfig(*config);
                return false;
            }
        if (ws.completeConfig(*config, platform::ConfigScope::permanent)) return true;
        ws.cancelConfig(*config);
        return false;
    };
    // A false after the time-out does not prove that nothing moved: the transaction may still
    // complete later on its queue.
    const bool ok = co_await platform::CGHelpers::runWithTimeout(
        kTransactionTimeout, false, std::move(transaction), &transactions_);
    co_return ok;
}

}  // namespace lumaren
