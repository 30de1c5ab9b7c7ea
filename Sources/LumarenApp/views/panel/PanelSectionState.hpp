#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumarenApp/views/foundation/Binding.hpp"
#include "Platform/Runtime/Published.hpp"

namespace lumaren {

// Which sections of the menu-bar panel are open. It lives outside the views, so it survives the
// rebuilding and re-hosting of blocks; the owner collapses it when the panel closes and trims
// it to the connected displays. Every property is published: each assignment is announced on
// its own will-change and on the object's, also when the value does not change. The sets hold
// display numbers. Main loop only; nothing of it is stored.
class PanelSectionState final {
public:
    using DisplaySet = std::set<std::uint32_t>;
    using Flag = platform::Published<bool> PanelSectionState::*;
    using OpenSet = platform::Published<DisplaySet> PanelSectionState::*;

    PanelSectionState();
    PanelSectionState(const PanelSectionState&) = delete;
    PanelSectionState& operator=(const PanelSectionState&) = delete;

    platform::Published<bool> showTools{false};
    platform::Published<bool> showVirtualDisplays{false};
    platform::Published<bool> showArrangement{false};
    platform::Published<bool> showKeepAwakeTimes{false};
    platform::Published<bool> showSettings{false};
    platform::Published<DisplaySet> expandedDisplayIDs;
    platform::Published<std::optional<std::string>> firstDisplayUUID;
    platform::Published<DisplaySet> resolutionOpenIDs;
    platform::Published<DisplaySet> allResolutionsOpenIDs;
    platform::Published<DisplaySet> refreshOpenIDs;
    platform::Published<DisplaySet> rotationOpenIDs;
    platform::Published<DisplaySet> profileOpenIDs;
    platform::Published<DisplaySet> imageOpenIDs;
    platform::Published<DisplaySet> inputOpenIDs;

    // Announced before every assignment of any property.
    platform::Signal<> objectWillChange;

    // The five flags and the eight per-display sets, in the order they are assigned.
    static const Flag kFlags[5];
    static const OpenSet kOpenSets[8];

    // Keeps in each per-display set only the given displays (eight announcements).
    void retainDisplays(const DisplaySet& displayIDs);
    // Closes every flag, then empties every set (thirteen announcements); the first display's
    // UUID stays.
    void collapseAll();
    // Whether `displayID` is in the set, read and written on every access; no animation.
    Binding<bool> openBinding(OpenSet set, std::uint32_t displayID);

private:
    std::vector<platform::Connection> forwards_;
};

}  // namespace lumaren
