/*
 * Runs the life of extended-range surfaces over a state shared with the scheduled tasks.
 * Presenting raises a surface's pending count and a task 0.016 later lowers it again; nextFrame
 * compares that count with its limit. Presenting, changing visibility and closing each update the
 * surface first, then settle its display at the current monotonic time, then record an event. The
 * state has its own mutex, and the core is held weakly, so each method first checks that it still
 * exists.
 */
#include "Platform/Sim/SimEdr.hpp"

#include <algorithm>

namespace lumaren::sim {

namespace {

// Passing `ok` asks whether the fault is on; another kind must match the fault's kind exactly.
// With no such fault set the answer is false.
bool faultOn(Core& core, std::string_view name, platform::DisplayID display,
             FaultValue::Kind kind) {
    auto hit = core.fault(name, display);
    if (!hit) return false;
    return kind == FaultValue::Kind::ok ? hit->value.isOn() : hit->value.kind == kind;
}

}  // namespace

void SimEdrSurface::record(const char* op, platform::DisplayID display, double factor) {
    auto core = core_.lock();
    if (!core || core->closed()) return;
    core->commit([&](World&, Core::Change& c) {
        c.save = false;
        // The last value is stored as "factor" for every operation: setVisible sends its alpha
        // here, while make and close send 1.0.
        c.record("edr.surface", {{"op", op}, {"display", display}, {"factor", factor}});
    });
}

bool SimEdrSurface::hasDevice() {
    auto core = core_.lock();
    return core && !core->closed() &&
           !faultOn(*core, "edr.device", platform::kNullDisplay, FaultValue::Kind::absent);
}

std::optional<platform::EdrSurfaceID> SimEdrSurface::makeSurface(platform::DisplayID display) {
    auto core = core_.lock();
    if (!core || !hasDevice()) return std::nullopt;
    const bool hasScreen = core->read([&](const World&, const Layout& l) {
        const auto* s = l.find(display);
        return s && s->hasScreen;
    });
    if (!hasScreen) return std::nullopt;
    platform::EdrSurfaceID id;
    {
        std::lock_guard lock(state_->mutex);
        // Numbered under the lock, so objects sharing this state can't hand out the same ID.
        id = state_->next++;
        state_->surfaces[id] = EdrState::Surface{display, owner_};
    }
    record("make", display, 1.0);
    return id;
}

bool SimEdrSurface::nextFrame(platform::EdrSurfaceID surface) {
    auto core = core_.lock();
    if (!core) return false;
    // The test only reads the count; it is present() that raises it, so asking for a frame
    // reserves nothing.
    const auto display = state_->update(
        surface, [](EdrState::Surface& s) { return s.pending < EdrState::kMaxPending; });
    return display && !faultOn(*core, "edr.noFrame", *display, FaultValue::Kind::ok);
}

void SimEdrSurface::present(platform::EdrSurfaceID surface, double factor, platform::MainLoop& loop,
                            std::function<void()> completed, std::function<void()> presented) {
    auto core = core_.lock();
    if (!core) return;
    const auto shown = state_->update(surface);
    if (!shown) return;
    const platform::DisplayID display = *shown;
    // A surface whose display lost its screen shows nothing.
    const bool hasScreen = core->read([&](const World&, const Layout& l) {
        const auto* s = l.find(display);
        return s && s->hasScreen;
    });
    if (!hasScreen) return;
    // The surface is looked up again because it may have been closed since the first lookup; the
    // count rises only once the screen is known to be there.
    const auto counted = state_->update(surface, [factor](EdrState::Surface& s) {
        ++s.pending;
        s.factor = factor;
        s.presented = true;
        return true;
    });
    if (!counted) return;
    state_->settle(display, core->clock.monotonic());
    record("present", display, factor);
    if (completed) loop.post(std::move(completed));
    const bool stalled = faultOn(*core, "edr.presentStall", display, FaultValue::Kind::ok);
    // A stalled present has already posted `completed`, but its pending count stays raised and
    // `presented` is not posted, so repeated stalls use up the room nextFrame checks.
    if (stalled) return;
    // Held weakly so that a waiting task doesn't keep the state alive. The loop is captured by
    // reference and must outlive the delay.
    std::weak_ptr<EdrState> weak = state_;
    core->scheduler().after(0.016, [weak, surface, &loop, presented = std::move(presented)] {
        auto state = weak.lock();
        if (!state) return;
        const auto done = state->update(surface, [](EdrState::Surface& s) {
            s.pending = std::max(0, s.pending - 1);
            return true;
        });
        // If the surface was closed in the meantime, the update finds nothing and `presented` is
        // dropped.
        if (done && presented) loop.post(presented);
    });
}

void SimEdrSurface::setVisible(platform::EdrSurfaceID surface, double alpha) {
    auto core = core_.lock();
    if (!core) return;
    const auto display = state_->update(surface, [alpha](EdrState::Surface& s) {
        s.alpha = alpha;
        return true;
    });
    if (!display) return;
    state_->settle(*display, core->clock.monotonic());
    record("visible", *display, alpha);
}

void SimEdrSurface::close(platform::EdrSurfaceID surface) {
    auto core = core_.lock();
    platform::DisplayID display;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->surfaces.find(surface);
        if (it == state_->surfaces.end()) return;
        display = it->second.display;
        state_->surfaces.erase(it);
    }
    // The surface is already gone from the state by now, even without a core; only settling and
    // recording need one.
    if (!core) return;
    state_->settle(display, core->clock.monotonic());
    record("close", display, 1.0);
}

}  // namespace lumaren::sim
