/*
 * Re-reads state that can change outside the app, either all at once or through a poll that passes
 * several gates first. The set of outstanding reads links one poll tick to the next.
 */
#include "LumarenApp/shell/ExternalStateRefresh.hpp"

#include "LumarenApp/displays/DisplayInfo.hpp"

namespace lumaren {

ExternalStateRefresh::ExternalStateRefresh(Dependencies dependencies)
    : d_(std::move(dependencies)) {}

ExternalStateRefresh::~ExternalStateRefresh() = default;

void ExternalStateRefresh::refreshExternalState() {
    if (d_.refreshEffects) d_.refreshEffects();
    if (!d_.displays || !d_.readBrightness) return;
    for (const auto& display : d_.displays()) d_.readBrightness(display, {});
}

void ExternalStateRefresh::pollExternalState() {
    if (!d_.panelVisible || !d_.panelVisible()) return;
    // With a manual change at 100.0, a tick at 102.9 stops here and one at 103.0 goes on.
    if (const auto last = d_.lastManualAdjustDate ? d_.lastManualAdjustDate() : std::nullopt;
        last && d_.loop.clock().now() - *last < kManualHoldBack)
        return;
    if (d_.refreshEffects) d_.refreshEffects();
    const bool autoBrightness = d_.autoBrightnessEnabled && d_.autoBrightnessEnabled();
    if (autoBrightness || !d_.visibleDisplays || !d_.readBrightness) return;
    for (const auto& display : d_.visibleDisplays()) {
        if (display->isBuiltin.get()) continue;
        // Its last poll read has not ended: the monitor is slow; this tick leaves it alone.
        const platform::DisplayID id = display->displayID;
        if (!pollReadsOut_.insert(id).second) continue;
        std::weak_ptr<Alive> weak = alive_;
        // The id is already in the set, so even a callback that runs at once can remove it. The
        // weak token keeps a late callback from touching a destroyed object.
        d_.readBrightness(display, [this, weak, id] {
            if (weak.lock()) pollReadsOut_.erase(id);
        });
    }
}

}  // namespace lumaren
