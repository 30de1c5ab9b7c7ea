/*
 * Checks a request to take a display out of the layout, or to put it back, against the window
 * server's current lists, then passes the one call that changes it to run(). run() puts that
 * blocking call on the shared transactions queue under the time-out and turns its answer into
 * success or a ToggleError. A display found in the requested state already counts as success, so a
 * repeated request doesn't fail. The lists are read before the call is queued, so the window
 * server's own answer still has the last word.
 */
#include "LumarenApp/displays/LayoutDisconnect.hpp"

#include <algorithm>

#include "Platform/Runtime/CGHelpers.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::Task;
using platform::WindowServerError;
using Outcome = tl::expected<void, ToggleError>;

namespace {

const platform::Log& layoutDisconnectLog() {
    static const platform::Log l("display");
    return l;
}

tl::unexpected<ToggleError> failed(ToggleError::Kind kind, std::int32_t code = 0) {
    return tl::unexpected(ToggleError{kind, code});
}

// What the window server's answer means to the user.
ToggleError errorOf(const WindowServerError& e) {
    // Only the default case carries the window server's code on; the two cases above it have a
    // kind that says enough, so their code is 0.
    switch (e.code) {
        case WindowServerError::illegalArgument:
            return {ToggleError::Kind::displayNotFound, 0};
        case WindowServerError::cannotComplete:
            return {ToggleError::Kind::wouldLeaveNoActiveDisplay, 0};
        default:
            return {ToggleError::Kind::configurationFailed, e.code};
    }
}

}  // namespace

LayoutDisconnect::LayoutDisconnect(platform::MainLoop& /*loop*/, platform::WindowServer& ws,
                                   platform::SerialQueue& transactions)
    : ws_(ws), transactions_(transactions) {}

Task<Outcome> LayoutDisconnect::run(std::function<platform::WsResult<void>()> call) {
    // The fallback stands for "no answer in time"; a late answer still changes the layout.
    std::function<std::optional<WindowServerError>()> blocking = [call = std::move(call)] {
        const auto result = call();
        return result ? std::optional<WindowServerError>{} : std::optional(result.error());
    };
    using Answer = std::optional<std::optional<WindowServerError>>;
    // Two optionals tell three answers apart: an empty outer one is the time-out, a filled outer
    // one with an empty inner one is success, and a filled inner one holds the window server's
    // error.
    std::function<Answer()> operation = [blocking] { return Answer(blocking()); };
    const Answer answer = co_await platform::CGHelpers::runWithTimeout<Answer>(
        kTimeout, Answer{}, std::move(operation), &transactions_);
    // The outer optional has to be tested first: `*answer` may only be read once it is known to be
    // filled.
    if (!answer) co_return failed(ToggleError::Kind::timedOut);
    if (*answer) co_return tl::unexpected(errorOf(**answer));
    co_return Outcome{};
}

Task<Outcome> LayoutDisconnect::disconnect(const DisconnectedDisplay& display, bool fromPreset) {
    const DisplayID d = display.displayID;
    const auto online = ws_.onlineDisplays();
    if (!online) co_return failed(ToggleError::Kind::configurationFailed, online.error().code);
    if (std::find(online->begin(), online->end(), d) == online->end()) {
        // Taken out already (by a disconnect queued before this one): nothing to change.
        if (heldOutNumber(display.uuid)) {
            layoutDisconnectLog().notice("display ", d, " is disconnected already");
            co_return Outcome{};
        }
        co_return failed(ToggleError::Kind::displayNotFound);
    }
    const auto active = ws_.activeDisplays();
    if (!active) co_return failed(ToggleError::Kind::configurationFailed, active.error().code);
    // With active displays {1}, taking out 1 is refused here; with {1, 2} it goes ahead. An empty
    // active list is refused too, since none_of() holds for an empty range.
    if (std::none_of(active->begin(), active->end(), [d](DisplayID a) { return a != d; }))
        co_return failed(ToggleError::Kind::wouldLeaveNoActiveDisplay);
    layoutDisconnectLog().notice("disconnecting display ", d, " (", display.name,
                                 fromPreset ? ", preset" : "", ")");
    // The lambda holds the window server and the number, not `this`, because the call may still be
    // running after run() has given up on it.
    auto& ws = ws_;
    const Outcome outcome = co_await run([&ws, d] { return ws.disconnectDisplay(d); });
    if (!outcome)
        layoutDisconnectLog().error("display ", d, " stays: ", outcome.error().description());
    co_return outcome;
}

std::optional<DisplayID> LayoutDisconnect::heldOutNumber(const std::string& uuid) {
    const auto held = ws_.disconnectedDisplays();
    if (!held) return std::nullopt;
    for (const auto& s : *held) {
        // Vendor 1, model 2 and serial 3 give "v1-m2-s3". This form and "id-<number>" count only
        // for a screen without a UUID; one that has a UUID must match by it.
        std::string fallback = "v" + std::to_string(s.vendor) + "-m" + std::to_string(s.model) +
                               "-s" + std::to_string(s.serial);
        if ((s.uuid && s.uuid->toString() == uuid) ||
            (!s.uuid && (uuid == fallback || uuid == "id-" + std::to_string(s.number))))
            return s.number;
    }
    return std::nullopt;
}

std::optional<DisplayID> LayoutDisconnect::onlineNumber(const std::string& uuid) {
    const auto online = ws_.onlineDisplays();
    if (!online) return std::nullopt;
    for (const DisplayID d : *online) {
        const auto id = ws_.uuid(d);
        if (id ? id->toString() == uuid : uuid == "id-" + std::to_string(d)) return d;
    }
    return std::nullopt;
}

Task<Outcome> LayoutDisconnect::reconnect(std::string uuid, bool byUser) {
    // The number comes from the window server's present list, not from a stored record. `byUser`
    // changes the log line only.
    const auto number = heldOutNumber(uuid);
    if (!number) {
        // Back already (by a reconnect queued before this one): nothing to change.
        if (const auto online = onlineNumber(uuid)) {
            layoutDisconnectLog().notice("display ", *online, " is connected already");
            co_return Outcome{};
        }
        co_return failed(ToggleError::Kind::displayNotFound);
    }
    const DisplayID d = *number;
    layoutDisconnectLog().notice("reconnecting display ", d, byUser ? " for the user" : "");
    auto& ws = ws_;
    const Outcome outcome = co_await run([&ws, d] { return ws.reconnectDisplay(d); });
    if (!outcome)
        layoutDisconnectLog().error("display ", d, " stays out: ", outcome.error().description());
    co_return outcome;
}

}  // namespace lumaren
