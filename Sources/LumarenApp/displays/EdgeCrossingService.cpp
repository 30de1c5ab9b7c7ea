/*
 * Watches mouse movement and warps the cursor across display edges where EdgeCrossing finds a
 * target. start caches the display bounds, follows screen changes and installs the monitors; each
 * move then goes through handle, which tries a jump back before a new crossing. The bounds and the
 * last jump are shared between the screen observer and the handler.
 */
#include "LumarenApp/displays/EdgeCrossingService.hpp"

#include <variant>

#include "Platform/Runtime/Log.hpp"

namespace lumaren {

using platform::Point;
using platform::Rect;

namespace {

const platform::Log& edgeCrossingServiceLog() {
    static const platform::Log l("display");
    return l;
}

}  // namespace

// The callbacks in start use weak_from_this, which needs an owning shared_ptr, so instances are
// made here.
std::shared_ptr<EdgeCrossingService> EdgeCrossingService::create(Dependencies d) {
    return std::shared_ptr<EdgeCrossingService>(new EdgeCrossingService(d));
}

EdgeCrossingService::EdgeCrossingService(Dependencies d)
    : loop_(d.loop), ws_(d.windowServer), screens_(d.screens), input_(d.input) {}

EdgeCrossingService::~EdgeCrossingService() {
    for (const auto& m : monitors_) m->remove();
}

void EdgeCrossingService::setEnabled(bool enabled) {
    if (enabled)
        start();
    else
        stop();
}

void EdgeCrossingService::start() {
    // Installed monitors mark the service as running, so a repeated start does nothing.
    if (!monitors_.empty()) return;
    refreshBounds();
    // Weak, so that the callbacks don't keep the service alive and do nothing once it is gone.
    std::weak_ptr<EdgeCrossingService> weak = weak_from_this();
    screenObserver_ = screens_.observeParameters(loop_, [weak] {
        if (auto self = weak.lock()) self->refreshBounds();
    });
    // Monitors deliver on the main loop after the fact; the service never changes an event.
    auto handler = [weak](const platform::InputEvent& event) {
        if (auto self = weak.lock()) self->handle(event);
    };
    for (auto scope : {platform::MonitorScope::global, platform::MonitorScope::local})
        if (auto monitor = input_.addMonitor(scope, kMouseMovedMask, loop_, handler))
            monitors_.push_back(std::move(monitor));
    if (monitors_.empty()) {
        // Neither could be installed: a later start tries again.
        screenObserver_.disconnect();
        edgeCrossingServiceLog().error(
            "cursor crossing: the mouse monitors could not be installed");
    }
}

void EdgeCrossingService::stop() {
    for (const auto& m : monitors_) m->remove();
    monitors_.clear();
    screenObserver_.disconnect();
    lastJump_.reset();
}

void EdgeCrossingService::refreshBounds() {
    displayBounds_.clear();
    if (const auto active = ws_.activeDisplays())
        for (const auto d : *active) displayBounds_.push_back(ws_.bounds(d));
    // The recorded jump holds a rectangle and points of the old layout, so it can't outlive a
    // change of bounds.
    lastJump_.reset();
}

void EdgeCrossingService::handle(const platform::InputEvent& event) {
    // With fewer than two displays there is nowhere to cross to.
    if (displayBounds_.size() < 2) return;
    if (event.type != platform::kEventMouseMoved) return;
    const Point p = event.location;
    const Point delta = event.delta;
    if (lastJump_) {
        const auto step = lastJump_->step(p, delta);
        if (const auto* back = std::get_if<EdgeReturn::JumpBack>(&step)) {
            const Point to = back->to;
            // Cleared before the warp, so one crossing is undone at most once.
            lastJump_.reset();
            warp(to);
            return;
        }
        // Keep leaves the record in place and goes on, so a further crossing can still happen and
        // replace it.
        if (std::holds_alternative<EdgeReturn::Forget>(step)) lastJump_.reset();
    }
    const auto target = EdgeCrossing::target(p, delta, displayBounds_);
    if (!target) return;
    // Same list, order and test as in EdgeCrossing::target, so this finds the very display the
    // target was worked out from.
    for (const Rect& r : displayBounds_)
        if (EdgeCrossing::contains(r, p)) {
            lastJump_ = EdgeReturn{p, r, *target};
            warp(*target);
            return;
        }
}

void EdgeCrossingService::warp(Point to) {
    // So the moved cursor answers the mouse at once; without the source only this is skipped.
    input_.setSuppressionInterval(0);
    input_.warp(to);
}

}  // namespace lumaren
