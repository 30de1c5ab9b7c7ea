/*
 * Answers the app's questions about screens from the simulated world: where each one sits, how
 * much of it is usable, its name, scale, frame rate and EDR values, and a display's info
 * dictionary. Screens and dictionaries are built inside one core->read, which hands over the world
 * and the layout together. Observers are passed on to lists the core keeps. The methods first lock
 * a weak reference to the core and give an empty or false answer once it is gone.
 */
#include <cmath>
#include <limits>

#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/Faults.hpp"
#include "Platform/Sim/SimEdr.hpp"

namespace lumaren::sim {

namespace {

// A notched panel's menu bar is taller in the modes that put the picture around the notch
// (those of the panel's own shape); notch-free modes sit below it with the usual bar.
double menuBarHeight(const DisplayRecord& rec, const DisplayState& s) {
    // The height checks keep a zero out of both divisors below; without a mode or a notch height
    // the usual bar is the answer.
    if (!rec.screen.notchMenuBar || !s.mode || rec.nativeHeight == 0 || s.mode->height == 0)
        return rec.screen.menuBar;
    const double native = static_cast<double>(rec.nativeWidth) / rec.nativeHeight;
    const double shown = static_cast<double>(s.mode->width) / s.mode->height;
    // Shapes within 1% count as equal. On a 3024x1964 panel (1.540) a 1512x982 mode gets the notch
    // bar, while 1512x945 (1.600, about 4% off) gets the usual one.
    return std::abs(shown - native) / native < 0.01 ? *rec.screen.notchMenuBar : rec.screen.menuBar;
}

}  // namespace

// A missing or mistyped field gives nullopt rather than an exception, and screens() then falls
// back to the screen's own edrPotential.
std::optional<double> hdrPotential(const DisplayRecord& rec) {
    if (!rec.panel || !rec.panel->is_object()) return std::nullopt;
    const auto& p = *rec.panel;
    auto active = p.find("hdrActive");
    auto potential = p.find("hdrPotential");
    if (active == p.end() || !active->is_boolean() || !active->get<bool>()) return std::nullopt;
    if (potential == p.end() || !potential->is_number()) return std::nullopt;
    return potential->get<double>();
}

std::vector<platform::ScreenDescription> SimScreens::screens() {
    auto core = core_.lock();
    if (!core) return std::vector<platform::ScreenDescription>{};
    // Read once, so that all screens of one answer are placed at the same moment of their ramps.
    const double now = core->clock.monotonic();
    return core->read([&](const World& w, const Layout& l) {
        std::vector<platform::ScreenDescription> out;
        const auto* main = l.main();
        if (!main) return out;
        const double firstHeight = main->bounds.size.height;
        auto describe = [&](const DisplayState& s) {
            const auto& rec = *w.findKey(s.key);
            platform::ScreenDescription d;
            d.displayNumber = s.number;
            d.frame.size = s.bounds.size;
            // The layout's y runs downwards, the frame's upwards from the bottom of the main
            // display. With a main display 1080 high, a display of height 1440 whose top is at 0
            // gets y = 1080 - 1440 = -360.
            d.frame.origin = {s.bounds.origin.x,
                              firstHeight - (s.bounds.origin.y + s.bounds.size.height)};
            const double menuBar = w.menuBarAutoHide ? 0 : menuBarHeight(rec, s);
            const double dock = s.main ? w.dockSize : 0;
            // The dock lies at the bottom, so it raises the origin as well as shortening the
            // frame; the menu bar only shortens it. Height 1080 with a bar of 25 and a dock of 70
            // leaves 985, starting at 70.
            d.visibleFrame = {
                {d.frame.origin.x, d.frame.origin.y + dock},
                {d.frame.size.width, std::max(0.0, d.frame.size.height - menuBar - dock)}};
            d.localizedName = rec.identity.name;
            // Same-named monitors are told apart by their place in the layout: "X (1)", "X (2)".
            int twins = 0, place = 0;
            // Places follow the layout's order, so the main display, though first in the answer,
            // can be "X (2)". Displays without a screen take no number.
            for (const auto& other : l.displays) {
                const auto* o = w.findKey(other.key);
                if (!other.hasScreen || !o || o->identity.name != rec.identity.name) continue;
                ++twins;
                if (other.key == s.key) place = twins;
            }
            if (twins > 1) d.localizedName += " (" + std::to_string(place) + ")";
            d.backingScale = s.mode ? s.mode->density : 1.0;
            if (s.mode && (s.mode->rate.value_or(s.mode->refresh)) > 0)
                d.maximumFramesPerSecond = s.mode->rate.value_or(s.mode->refresh);
            d.edrPotential = hdrPotential(rec).value_or(rec.screen.edrPotential);
            // screens.edrRamp@d stretches the climb (delay:<s>) or stops it (never).
            double ramp = EdrState::kRampSeconds;
            if (const auto slow = findFault(w, "screens.edrRamp", &rec))
                ramp = slow->value.kind == FaultValue::Kind::never
                           ? std::numeric_limits<double>::infinity()
                           : slow->value.seconds;
            d.edrCurrent = core->edr->current(s.number, d.edrPotential, now, ramp);
            out.push_back(std::move(d));
        };
        // The main display leads whatever its place in the layout; the loop then skips it so that
        // it isn't listed twice.
        if (main->hasScreen) describe(*main);
        for (const auto& s : l.displays)
            if (s.hasScreen && !s.main) describe(s);
        return out;
    });
}

platform::Connection SimScreens::observeParameters(platform::MainLoop& loop,
                                                   std::function<void()> handler) {
    auto core = core_.lock();
    if (!core) return platform::Connection{};
    return core->screenParameters.add(loop, std::move(handler));
}

platform::Connection SimWorkspace::observe(platform::WorkspaceEvent event, platform::MainLoop& loop,
                                           std::function<void()> handler) {
    auto core = core_.lock();
    if (!core) return platform::Connection{};
    return core->workspaceObservers(event).add(loop, std::move(handler));
}

bool SimNativeBrightness::hasInfoDictionary() {
    auto core = core_.lock();
    if (!core) return false;
    // Only a fault of kind absent takes the dictionary away.
    auto hit = core->fault("nb.infoDictionary");
    return !(hit && hit->value.kind == FaultValue::Kind::absent);
}

std::optional<platform::PropertyValue::Dictionary> SimNativeBrightness::infoDictionary(
    platform::DisplayID d) {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    if (!hasInfoDictionary()) return std::nullopt;
    return core->read(
        [&](const World& w, const Layout& l) -> std::optional<platform::PropertyValue::Dictionary> {
            if (!l.find(d)) return std::nullopt;
            const auto& rec = *w.find(d);
            platform::PropertyValue::Dictionary dict;
            // ddc.location@d moves the display's channel to another place in the registry.
            const auto moved = findFault(w, "ddc.location", &rec);
            dict["IODisplayLocation"] = moved ? moved->value.text : "IOService:/sim/" + rec.key;
            for (const auto& [key, value] : rec.info) {
                // Whole values become integers (600.0 is stored as 600) and the rest stay doubles.
                // They are written after the location, so an info entry of the same name replaces
                // it.
                if (value == std::floor(value))
                    dict[key] = static_cast<std::int64_t>(value);
                else
                    dict[key] = value;
            }
            return dict;
        });
}

}  // namespace lumaren::sim
