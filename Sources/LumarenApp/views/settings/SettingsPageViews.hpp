#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace lumaren {

class DisplayInfo;
class PanelSectionState;

// Where the settings window's pages get the views other folders make. Each slot makes a new
// widget the caller owns; an empty slot, or one that returns null, puts nothing on the page.
// The composition root fills the slots; tests fill the ones they look at.
struct SettingsPageViews {
    using Display = std::shared_ptr<DisplayInfo>;
    using Make = std::function<QWidget*()>;
    using MakeForPage = std::function<QWidget*(const std::string& page)>;
    using MakeForDisplay = std::function<QWidget*(const Display& display)>;

    // The pages.
    // The general page's sections for "general", "brightness", "volume", "displays", "cli".
    MakeForPage generalTab;
    // The keyboard page: every section (`shortcuts` true) or only the key routing.
    std::function<QWidget*(bool shortcuts)> keyboardTab;
    // The displays' pictures and their rows (nothing selected, not arranging).
    Make displaysTab;
    // One display's sections of a per-display page.
    std::function<QWidget*(const std::string& page, const Display& display)> displayPage;
    Make presetList;
    Make virtualDisplaysTab;
    // The service layer's page for "feedback" and "updates".
    MakeForPage servicesPage;
    // The About page, or only its copy-diagnostics block.
    std::function<QWidget*(bool diagnosticsOnly)> aboutTab;

    // The panel's views the pages embed.
    MakeForDisplay imageAdjustment;  // expanded
    MakeForDisplay volumeSlider;
    Make screenEffects;
    Make systemColor;  // history closed
    // Both over the page's own section state.
    std::function<QWidget*(PanelSectionState& state)> keepAwakeRow;
    std::function<QWidget*(PanelSectionState& state)> keepAwakeTimes;
    Make arrangement;
    Make edgeCrossing;
    MakeForDisplay notch;  // the settings-form look
    Make reconnectSection;

    // Calls a slot: null when it is empty.
    template <class Slot, class... Args>
    static QWidget* make(const Slot& slot, Args&&... args) {
        return slot ? slot(std::forward<Args>(args)...) : nullptr;
    }
};

}  // namespace lumaren
