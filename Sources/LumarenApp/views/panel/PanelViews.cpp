/*
 * Keeps two maps of factories, for views and for controllers, and builds from them on request;
 * registering under a name already taken replaces the earlier factory.
 */
#include "LumarenApp/views/panel/PanelViews.hpp"

namespace lumaren {

void PanelViews::registerView(const std::string& name, Factory factory) {
    views_[name] = std::move(factory);
}

void PanelViews::registerController(const std::string& role, ControllerFactory factory) {
    controllers_[role] = std::move(factory);
}

// An empty factory or one that returns null ends at the same placeholder as an unknown name, so
// the result is never null.
QWidget* PanelViews::make(const std::string& name, const PanelViewArgs& args) const {
    if (auto it = views_.find(name); it != views_.end() && it->second) {
        if (QWidget* view = it->second(args)) return view;
    }
    auto* empty = new QWidget;
    empty->setObjectName(QString::fromStdString(name));
    empty->setFixedHeight(0);
    return empty;
}

std::shared_ptr<void> PanelViews::makeController(
    const std::string& role, const std::shared_ptr<DisplayInfo>& display) const {
    if (auto it = controllers_.find(role); it != controllers_.end() && it->second)
        return it->second(display);
    return nullptr;
}

}  // namespace lumaren
