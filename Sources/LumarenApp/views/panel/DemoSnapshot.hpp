#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"

namespace lumaren {

// A settings page rendered off screen for the demonstration snapshot: 920 points wide, as tall
// as its content. The settings window provides it.
class SettingsSnapshot {
public:
    virtual ~SettingsSnapshot() = default;
    // The page's view (the caller owns it); null when there is none.
    virtual std::unique_ptr<QWidget> settingsSnapshotView(const std::string& page) = 0;
};

// The demonstration mode's one-shot picture of the panel or of a settings page.
class DemoSnapshot {
public:
    static constexpr int kWritten = 0;
    static constexpr int kNotWritten = 2;
    static constexpr const char* kSettingsPrefix = "settings-";

    struct Dependencies {
        PanelSectionState& state;
        // Every display of the list.
        std::function<DisplayList()> displays;
        // The block list's rebuild.
        std::function<void(bool force)> rebuildBlocksIfNeeded;
        // The canvas's picture: every open block at its full height, stacked, 308 wide, on the
        // window background. Owned by the canvas.
        std::function<QWidget*()> expandedSnapshotView;
        // Absent until the settings window exists.
        SettingsSnapshot* settings = nullptr;
    };

    // The settings page a state names ("settings-<page>"); none for the panel (absent state,
    // "ready", "settings" without the dash, anything else).
    static std::optional<std::string> settingsPage(const std::optional<std::string>& state);
    // Renders the view at pixel ratio 1 into a PNG file, replaced whole or not at all.
    static int write(QWidget& view, const std::string& path);
    // Lays a view out again from its widgets' texts as they are now, as showing it would.
    static void layOutAfresh(QWidget& view);

    explicit DemoSnapshot(Dependencies dependencies) : d_(std::move(dependencies)) {}

    // Opens every section (all displays expanded, tools and settings), rebuilds, and writes
    // the panel's picture; or writes the settings page's. The process's exit status.
    int render(const std::optional<std::string>& state, const std::string& path);

private:
    Dependencies d_;
};

}  // namespace lumaren
