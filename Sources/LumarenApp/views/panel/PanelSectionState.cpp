/*
 * Holds which parts of the panel are open as published properties and forwards their will-change
 * announcements to one signal. Two tables of member pointers name the flags and the per-display
 * sets, so connecting, trimming and collapsing are plain loops over them; a property missing from
 * its table would get none of the three. The first display's UUID is in neither table, so it is
 * connected by hand and stays untouched by trimming and collapsing.
 */
#include "LumarenApp/views/panel/PanelSectionState.hpp"

#include <algorithm>
#include <iterator>

namespace lumaren {

const PanelSectionState::Flag PanelSectionState::kFlags[5] = {
    &PanelSectionState::showTools, &PanelSectionState::showVirtualDisplays,
    &PanelSectionState::showArrangement, &PanelSectionState::showKeepAwakeTimes,
    &PanelSectionState::showSettings};

const PanelSectionState::OpenSet PanelSectionState::kOpenSets[8] = {
    &PanelSectionState::expandedDisplayIDs,    &PanelSectionState::resolutionOpenIDs,
    &PanelSectionState::allResolutionsOpenIDs, &PanelSectionState::refreshOpenIDs,
    &PanelSectionState::rotationOpenIDs,       &PanelSectionState::profileOpenIDs,
    &PanelSectionState::imageOpenIDs,          &PanelSectionState::inputOpenIDs};

PanelSectionState::PanelSectionState() {
    const auto forward = [this] { objectWillChange.emit(); };
    for (auto flag : kFlags) forwards_.push_back((this->*flag).willChange.connect(forward));
    for (auto set : kOpenSets) forwards_.push_back((this->*set).willChange.connect(forward));
    forwards_.push_back(firstDisplayUUID.willChange.connect(forward));
}

// Both inputs are ordered sets, as std::set_intersection requires. Open displays {1, 4, 7} against
// the given {4, 9} leave {4}.
void PanelSectionState::retainDisplays(const DisplaySet& displayIDs) {
    for (auto member : kOpenSets) {
        auto& set = this->*member;
        DisplaySet kept;
        std::set_intersection(set->begin(), set->end(), displayIDs.begin(), displayIDs.end(),
                              std::inserter(kept, kept.end()));
        set = std::move(kept);
    }
}

void PanelSectionState::collapseAll() {
    for (auto flag : kFlags) this->*flag = false;
    for (auto set : kOpenSets) this->*set = DisplaySet{};
}

// Both closures hold a pointer to this object, so it must outlive every copy of the binding.
Binding<bool> PanelSectionState::openBinding(OpenSet member, std::uint32_t displayID) {
    return {[this, member, displayID] { return (this->*member)->count(displayID) > 0; },
            [this, member, displayID](bool open) {
                (this->*member).modify([&](DisplaySet& set) {
                    if (open)
                        set.insert(displayID);
                    else
                        set.erase(displayID);
                });
            }};
}

}  // namespace lumaren
