#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"

namespace lumaren {

// One block of the menu-bar panel as the list describes it, before it is hosted: its id, the
// view it hosts and what that view is made with, its leading pad, when it is open, and the
// canvas's two flags (banded: the display band's tint; liveInFlight: keeps laying out while
// its height animates).
struct PanelBlockEntry {
    std::string id;
    // The hosted view's name in the registry; the composite rows name themselves by id.
    std::string view;
    int pad = 0;
    // Evaluated on every canvas pass; always open when empty.
    std::function<bool()> isOpen;
    bool banded = false;
    bool liveInFlight = false;
    // A per-display block's display.
    std::shared_ptr<DisplayInfo> display;
    // The per-display controller the view is made with: "mode", "profile", "rotation" or none.
    std::string controller;
    // A group header's title.
    std::string title;
    // The settings page the block's opener passes: "virtual" for the virtual displays, none
    // for the window's current page; the footer passes the page of its button.
    std::optional<std::string> settingsPage;

    bool open() const { return !isOpen || isOpen(); }
};

// What the list is built from. Everything is read through the calls at pass time except the
// two build-time decisions.
struct PanelBlockListInput {
    // The visible displays in panel order (V).
    DisplayList displays = {};
    PanelSectionState* state = nullptr;
    // Settings: "Show Combined Brightness".
    std::function<bool()> showCombinedBrightness = {};
    // Whether the combined volume block shows for V.
    std::function<bool(const DisplayList&)> combinedVolumeShown = {};
    // How many displays the display manager lists, the app's own virtual ones included; 0 once
    // the manager is gone.
    std::function<std::size_t()> managerDisplayCount = {};
    // Decided once per build.
    bool keepAwakeDisabled = false;
    bool effectsAvailable = false;
};

struct PanelBlockList {
    std::vector<PanelBlockEntry> blocks;
    PanelBlockEntry footer;
};

namespace panelblocks {
// Kind words of the per-display roles; every per-display id is "<kind>-<uuid>".
inline constexpr const char* kResolutionHead = "dres-head";
inline constexpr const char* kResolutionSlider = "dres-body";
inline constexpr const char* kRefreshList = "dref-body";
inline constexpr const char* kRotationList = "drot-body";
inline constexpr const char* kModeTail = "dmode-tail";
inline constexpr const char* kColorGroup = "dgroup-color";
inline constexpr const char* kProfileBody = "dprof-body";
inline constexpr const char* kImageHead = "dimg-head";
inline constexpr const char* kImageBody = "dimg-body";
inline constexpr const char* kInputHead = "dinput-head";
inline constexpr const char* kInputBody = "dinput-body";
// The settings body's id.
inline constexpr const char* kSettingsBody = "settings";
}  // namespace panelblocks

// The whole list: for each visible display its 19 blocks, then the global blocks, and the
// footer apart.
PanelBlockList panelBlockList(const PanelBlockListInput& input);
// The display's two rotation blocks; `detailOpen` is its expanded test.
std::vector<PanelBlockEntry> rotationBlockEntries(const std::shared_ptr<DisplayInfo>& display,
                                                  PanelSectionState* state,
                                                  std::function<bool()> detailOpen);
// The keep-awake blocks: none when the feature is switched off, else the row and its times.
std::vector<PanelBlockEntry> keepAwakeBlockEntries(bool disabled, PanelSectionState* state);

// "<uuid>@<serial>" for each display, joined with "|"; empty for no display. A display whose
// object was replaced gives a new piece even under the same UUID.
std::string displaySignature(const DisplayList& displays);
// A signature's pieces compared as sets: the same displays in the same objects, in any order.
bool sameDisplaySet(const std::string& a, const std::string& b);

}  // namespace lumaren
