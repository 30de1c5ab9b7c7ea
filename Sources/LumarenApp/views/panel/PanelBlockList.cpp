/*
 * Describes the panel as a flat, ordered list of blocks without making a single widget.
 * Per-display sections come first, in the order of the displays given, then the global blocks,
 * with the footer kept apart. Most blocks carry a closure that looks at the section state when it
 * is called, so opening or closing a section changes the answer without a new list. Those closures
 * hold the state as a plain pointer, so it must outlive each list built from it. The two signature
 * functions at the end tell whether a set of displays has changed.
 */
#include "LumarenApp/views/panel/PanelBlockList.hpp"

#include <set>
#include <sstream>

#include "LumarenApp/displays/DisplayInfo.hpp"

namespace lumaren {
namespace {

using Test = std::function<bool()>;

bool contains(const PanelSectionState::DisplaySet& set, std::uint32_t id) {
    return set.count(id) > 0;
}

// In the display's expanded set.
Test expanded(PanelSectionState* state, std::uint32_t id) {
    // The set is looked up at each call, while the id is a copy taken when the list is built.
    return [state, id] { return contains(state->expandedDisplayIDs.get(), id); };
}

// The head's test and membership of the display in one more set.
Test andIn(Test head, PanelSectionState* state, PanelSectionState::OpenSet set, std::uint32_t id) {
    // The head is asked first, so a closed parent closes this block too. The display's id stays in
    // the inner set meanwhile, and the block is open again as soon as the parent reopens.
    return [head = std::move(head), state, set, id] {
        return head() && contains((state->*set).get(), id);
    };
}

// Makes a banded block of one display. The UUID goes last in the id, so kind "dres-head" with UUID
// "A1" gives "dres-head-A1"; the canvas finds a display's section by that ending when it reorders.
PanelBlockEntry displayBlock(const std::string& kind, const std::shared_ptr<DisplayInfo>& d,
                             std::string view, Test isOpen, bool liveInFlight,
                             std::string controller = {}) {
    PanelBlockEntry b;
    b.id = kind + "-" + d->displayUUID();
    b.view = std::move(view);
    b.pad = 4;
    b.isOpen = std::move(isOpen);
    b.banded = true;
    b.liveInFlight = liveInFlight;
    // The entry shares ownership, so the display object lives at least as long as the entry does.
    b.display = d;
    b.controller = std::move(controller);
    return b;
}

// Makes a block that belongs to no display: display stays null and banded false. An empty test
// means the block is always open.
PanelBlockEntry globalBlock(std::string id, std::string view, int pad, Test isOpen,
                            bool liveInFlight = false) {
    PanelBlockEntry b;
    b.id = std::move(id);
    b.view = std::move(view);
    b.pad = pad;
    b.isOpen = std::move(isOpen);
    b.liveInFlight = liveInFlight;
    return b;
}

// The order of the pushes is the order of the blocks within the section, so a list or body has to
// follow its own head.
void appendDisplaySection(std::vector<PanelBlockEntry>& out, const std::shared_ptr<DisplayInfo>& d,
                          PanelSectionState* s) {
    using namespace panelblocks;
    using S = PanelSectionState;
    const std::uint32_t id = d->displayID;
    const Test e = expanded(s, id);

    // Built by hand because it differs from the blocks below: with no open test it stays visible
    // while the display is collapsed, and it has neither pad nor band.
    PanelBlockEntry head;
    head.id = "dhead-" + d->displayUUID();
    head.view = "DisplayHeaderBlock";
    head.liveInFlight = true;
    head.display = d;
    out.push_back(std::move(head));

    auto picture = displayBlock("dgroup-picture", d, "GroupHeaderBlock", e, false);
    picture.title = "Picture";
    out.push_back(std::move(picture));
    out.push_back(displayBlock(kResolutionHead, d, "ResolutionHeadBlock", e, true, "mode"));
    // Kept by name because the full list nests inside it. That list is open only when the display
    // is expanded, its resolution part is open and its id is in allResolutionsOpenIDs; taking the
    // id out of any one of the three sets closes it.
    const Test slider = andIn(e, s, &S::resolutionOpenIDs, id);
    out.push_back(
        displayBlock(kResolutionSlider, d, "ResolutionSliderBlock", slider, false, "mode"));
    out.push_back(displayBlock("dres-all", d, "ResolutionFullListBlock",
                               andIn(slider, s, &S::allResolutionsOpenIDs, id), false, "mode"));
    out.push_back(displayBlock("dref-head", d, "RefreshHeadBlock", e, true, "mode"));
    out.push_back(displayBlock(kRefreshList, d, "RefreshListBlock",
                               andIn(e, s, &S::refreshOpenIDs, id), false, "mode"));
    for (auto& b : rotationBlockEntries(d, s, e)) out.push_back(std::move(b));
    out.push_back(displayBlock(kModeTail, d, "ModeTailBlock", e, false, "mode"));
    auto color = displayBlock(kColorGroup, d, "GroupHeaderBlock", e, false);
    color.title = "Color";
    out.push_back(std::move(color));
    out.push_back(displayBlock("dprof-head", d, "ProfileHeadBlock", e, true, "profile"));
    out.push_back(displayBlock(kProfileBody, d, "ProfileBodyBlock",
                               andIn(e, s, &S::profileOpenIDs, id), false, "profile"));
    out.push_back(displayBlock(kImageHead, d, "ImageHeadBlock", e, true));
    out.push_back(
        displayBlock(kImageBody, d, "ImageBodyBlock", andIn(e, s, &S::imageOpenIDs, id), false));
    out.push_back(displayBlock("dmid", d, "DetailMiddleBlock", e, false));
    out.push_back(displayBlock(kInputHead, d, "InputHeadBlock", e, true));
    out.push_back(
        displayBlock(kInputBody, d, "InputBodyBlock", andIn(e, s, &S::inputOpenIDs, id), false));
    out.push_back(displayBlock("dtail", d, "DetailTailBlock", e, false));
}

}  // namespace

std::vector<PanelBlockEntry> rotationBlockEntries(const std::shared_ptr<DisplayInfo>& display,
                                                  PanelSectionState* state,
                                                  std::function<bool()> detailOpen) {
    std::vector<PanelBlockEntry> out;
    PanelBlockEntry head;
    head.id = "drot-head-" + display->displayUUID();
    head.view = "RotationHeadBlock";
    head.pad = 4;
    // Copied here, since the list block below moves the same test away; moving it at this point
    // would leave that block with an empty function to call.
    head.isOpen = detailOpen;
    head.banded = true;
    head.liveInFlight = true;
    head.display = display;
    head.controller = "rotation";
    out.push_back(std::move(head));
    out.push_back(displayBlock(panelblocks::kRotationList, display, "RotationListBlock",
                               andIn(std::move(detailOpen), state,
                                     &PanelSectionState::rotationOpenIDs, display->displayID),
                               false, "rotation"));
    return out;
}

std::vector<PanelBlockEntry> keepAwakeBlockEntries(bool disabled, PanelSectionState* s) {
    // An empty result lets the caller append in a plain loop with no case of its own.
    if (disabled) return {};
    std::vector<PanelBlockEntry> out;
    out.push_back(globalBlock(
        "keepawake", "KeepAwakeRow", 8, [s] { return s->showTools.get(); }, true));
    out.push_back(globalBlock("keepawake-times", "KeepAwakeTimesBlock", 8,
                              [s] { return s->showTools.get() && s->showKeepAwakeTimes.get(); }));
    return out;
}

PanelBlockList panelBlockList(const PanelBlockListInput& in) {
    PanelBlockList list;
    PanelSectionState* s = in.state;
    for (const auto& d : in.displays) appendDisplaySection(list.blocks, d, s);

    // A copy, because the closures below run long after the input is gone. They therefore judge
    // the displays of this build, and a changed set of displays needs a new list.
    const DisplayList v = in.displays;
    // With one display or none this is false without asking the setting; a missing callback also
    // counts as off.
    const auto combined = [v, show = in.showCombinedBrightness] {
        return v.size() > 1 && show && show();
    };
    const auto volumeShown = [v, shown = in.combinedVolumeShown] { return shown && shown(v); };
    const auto tools = [s] { return s->showTools.get(); };
    // Counts the manager's displays rather than the visible ones. With one visible display and one
    // virtual display of the app, the count is 2 and this holds, while combined above stays false.
    const auto many = [count = in.managerDisplayCount] { return count && count() > 1; };
    auto& out = list.blocks;

    out.push_back(globalBlock("reconnect", "ReconnectDisplaysSection", 0, {}));
    // The header serves both blocks after it, so it is open when either of them is.
    out.push_back(globalBlock("combinedHeader", "CombinedHeaderBlock", 0,
                              [combined, volumeShown] { return combined() || volumeShown(); }));
    out.push_back(globalBlock("combined", "CombinedBrightnessView", 0, combined));
    out.push_back(globalBlock("combinedVolume", "CombinedVolumeBlock", 0, volumeShown));
    // Settled at build time: when false the block is absent rather than closed, and only a new
    // list can bring it in.
    if (in.effectsAvailable) out.push_back(globalBlock("effects", "ScreenEffectsView", 0, {}));
    out.push_back(globalBlock("presets", "PresetListView", 0, {}));
    out.push_back(globalBlock("toolshead", "", 0, {}, true));
    for (auto& b : keepAwakeBlockEntries(in.keepAwakeDisabled, s)) out.push_back(std::move(b));
    out.push_back(globalBlock("toolsA", "EdgeCrossingRow", 8, tools, true));
    auto vd = globalBlock("vdrows", "VirtualDisplayView", 16,
                          [s] { return s->showTools.get() && s->showVirtualDisplays.get(); });
    vd.settingsPage = "virtual";
    out.push_back(std::move(vd));
    out.push_back(globalBlock(
        "toolsB", "", 8, [tools, many] { return tools() && many(); }, true));
    out.push_back(globalBlock("arrangerows", "ArrangementView", 8, [s, many] {
        return s->showTools.get() && s->showArrangement.get() && many();
    }));
    out.push_back(globalBlock("settingshead", "", 0, {}, true));
    out.push_back(globalBlock(panelblocks::kSettingsBody, "SettingsView", 8,
                              [s] { return s->showSettings.get(); }));
    out.push_back(globalBlock("update", "UpdateBlockView", 0, {}));

    list.footer = globalBlock("footer", "PanelFooterBlock", 0, {});
    return list;
}

// Displays "A" and "B" with serials 1 and 2 give "A@1|B@2". The order is kept, so a plain string
// comparison also notices a reordering.
std::string displaySignature(const DisplayList& displays) {
    std::string out;
    for (const auto& d : displays) {
        if (!out.empty()) out += "|";
        out += d->displayUUID() + "@" + std::to_string(d->serial);
    }
    return out;
}

// "A@1|B@2" and "B@2|A@1" count as the same, but "A@1|B@3" differs because its second piece does.
// Two empty signatures are equal, and a repeated piece counts once.
bool sameDisplaySet(const std::string& a, const std::string& b) {
    const auto pieces = [](const std::string& s) {
        std::set<std::string> out;
        std::stringstream in(s);
        std::string piece;
        while (std::getline(in, piece, '|'))
            if (!piece.empty()) out.insert(piece);
        return out;
    };
    return pieces(a) == pieces(b);
}

}  // namespace lumaren
