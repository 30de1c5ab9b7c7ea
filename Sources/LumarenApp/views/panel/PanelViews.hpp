#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"

namespace lumaren {

// What a block's view is made with. Fields a block does not name stay empty.
struct PanelViewArgs {
    RowContext context;
    PanelSectionState* state = nullptr;
    // The display of a per-display block.
    std::shared_ptr<DisplayInfo> display;
    // The visible displays of the build (the combined blocks).
    DisplayList displays;
    // The display's shared controller the block names ("mode", "profile", "rotation"); null
    // when no factory for it is registered.
    std::shared_ptr<void> controller;
    // A group header's title.
    std::string title;
    // Closes the panel, then opens the settings window at the page (none: its current page).
    std::function<void(std::optional<std::string> page)> openSettings;
};

// Where the panel's views come from: each view registers a factory under its name, each
// per-display controller under its role. The block list asks by name; a view nobody registered
// is an empty widget of height 0, so the list's ids, order and open tests hold without it.
// Main thread.
class PanelViews {
public:
    using Factory = std::function<QWidget*(const PanelViewArgs&)>;
    using ControllerFactory =
        std::function<std::shared_ptr<void>(const std::shared_ptr<DisplayInfo>&)>;

    void registerView(const std::string& name, Factory factory);
    void registerController(const std::string& role, ControllerFactory factory);
    bool hasView(const std::string& name) const { return views_.count(name) > 0; }

    // A new widget (the caller owns it): the registered view, else an empty one.
    QWidget* make(const std::string& name, const PanelViewArgs& args) const;
    // The role's controller for the display; null when none is registered.
    std::shared_ptr<void> makeController(const std::string& role,
                                         const std::shared_ptr<DisplayInfo>& display) const;

    // Whether the combined volume block shows for these displays; none registered: never.
    std::function<bool(const DisplayList&)> combinedVolumeShown;

private:
    std::map<std::string, Factory> views_;
    std::map<std::string, ControllerFactory> controllers_;
};

}  // namespace lumaren
