#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/settings/SettingsPageViews.hpp"
#include "LumarenApp/views/settings/SettingsSelection.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/UserDefaults.hpp"

class QAbstractButton;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace lumaren {

class AdvancedDisplaysTab;
class AdvancedVirtualDisplaysTab;
class DisplayInfo;
class OverlayScrollBar;

// The settings window's content: the column of section rows on the leading side and, beside
// it, the selected row's title and page. The page is composed here from the views other folders
// make (through the page-view slots); the privacy switch and the advanced page's two buttons
// are its own.
class PreferencesSidebar final : public QWidget {
public:
    struct Row {
        const char* page;
        const char* title;   // a catalogue key, its English text the key itself
        const char* symbol;  // a system symbol name
    };
    static const std::array<Row, 19>& rows();
    // The pages that begin with the general page's sections.
    static const std::array<const char*, 5>& generalPages();
    // The title a page shows: its row's, else "General".
    static std::string title(const std::string& page);
    // The pages made of one group per listed display.
    static bool isPerDisplayPage(const std::string& page);

    static constexpr const char* kTelemetryDisabled = "lumaren.telemetryDisabled";
    static constexpr const char* kDisableKeepAwake = "lumaren.disableKeepAwake";
    static constexpr const char* kNoExtraBrightness =
        "Connect a display that supports extra brightness.";
    static constexpr int kSidebarWidth = 210;
    static constexpr int kMinimumWidth = 760;
    static constexpr int kMinimumHeight = 400;
    static constexpr int kFullMinimumHeight = 760;
    static constexpr int kPagePadding = 20;
    static constexpr int kPageSpacing = 14;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::UserDefaults& defaults;
        SettingsSelection& selection;
        SettingsPageViews views = {};
        // The display list in its order; the page is composed again when it changes.
        platform::Published<DisplayList>& displays;
        // Extra Brightness can be switched on for the display.
        std::function<bool(const DisplayInfo&)> boostEligible = {};
        // The display's inputs can be switched.
        std::function<bool(const DisplayInfo&)> inputAvailable = {};
        // A subscription to what can change inputAvailable besides the display list (a verdict
        // on a monitor's DDC/CI); absent: none.
        std::function<platform::Connection(std::function<void()>)> observeInputAvailability = {};
        // One of the app's virtual displays: no speaker, so not on the Volume page.
        std::function<bool(platform::DisplayID)> isVirtualDisplay = {};
        // "settings_open" with the page; empty (or doing nothing) without a usage-data client.
        std::function<void(const std::string& page)> reportOpen = {};
        // The usage-data client switched on or off; empty without a client.
        std::function<void(bool enabled)> setTelemetryEnabled = {};
        // Undoes stranded mirrors and makes sure the display toggle service is there.
        std::function<void()> recoverDisplays = {};
        // Resets the settings and quits (the confirmed destructive action).
        std::function<void()> resetSettings = {};
        // The catalogue's text of a key; none: the key itself.
        std::function<std::string(const std::string&)> localize = {};
        // The look now (absent: light), and a subscription to its changes (absent: none). On a
        // change the rows take the new look and the page is made again in it.
        std::function<Theme()> theme = {};
        std::function<platform::Connection(std::function<void()>)> observeTheme = {};
    };

    // `fullHeight`: no scrolling and a minimum height of 760 (the demonstration snapshot);
    // otherwise the page scrolls and the minimum height is 400.
    PreferencesSidebar(Dependencies dependencies, bool fullHeight, QWidget* parent = nullptr);
    ~PreferencesSidebar() override;

    // A row clicked: the page changes, is stored and reported. The same page again does nothing.
    void pick(const std::string& page);

    QLabel* titleLabel() const { return title_; }
    // The page itself (below the title).
    QWidget* content() const { return content_; }
    QAbstractButton* rowButton(const std::string& page) const;
    // The row drawn as selected; none when the page matches no row.
    std::optional<std::string> highlightedRow() const;
    const Theme& theme() const { return theme_; }
    // How many times the page was composed.
    int contentBuilds() const { return contentBuilds_; }
    // The open reset question, if any.
    QMessageBox* resetConfirmation() const;
    PanelSectionState& sectionState() { return state_; }

private:
    class RowButton;
    void pageChanged();
    void rebuildContent();
    // The page made again later on the loop, once for changes that come together.
    void postRebuild();
    // The displays the Tools page lists: those whose inputs can be switched, in list order.
    std::vector<platform::DisplayID> inputListedDisplays() const;
    // The page made again, with the displays page's pick and open sheet.
    void rebuildKeepingDisplaysTab();
    void appearanceChanged();
    // The displays page's strip and page, when that page is shown.
    AdvancedDisplaysTab* displaysTab() const;
    AdvancedVirtualDisplaysTab* virtualDisplaysTab() const;
    void composePage(const std::string& page, QVBoxLayout& column);
    void composePerDisplayPage(const std::string& page, QVBoxLayout& column);
    QWidget* privacySwitch();
    QWidget* advancedPage();
    void confirmReset();
    std::string text(const std::string& key) const;

    Dependencies d_;
    const bool fullHeight_;
    Theme theme_;
    QWidget* divider_ = nullptr;
    std::vector<OverlayScrollBar*> overlayBars_;  // the sidebar's and the page's
    PanelSectionState state_;
    std::vector<RowButton*> rowButtons_;
    QLabel* title_ = nullptr;
    QWidget* pane_ = nullptr;
    QVBoxLayout* paneLayout_ = nullptr;
    QVBoxLayout* hostLayout_ = nullptr;
    QWidget* content_ = nullptr;
    QMessageBox* resetQuestion_ = nullptr;
    int contentBuilds_ = 0;
    bool rebuildPosted_ = false;
    // The displays the shown Tools page lists.
    std::vector<platform::DisplayID> toolsListed_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::vector<platform::Connection> connections_;
    // The shown Tools page's keep-awake durations following their row's chevron.
    platform::Connection keepAwakeTimesOpen_;
};

}  // namespace lumaren
