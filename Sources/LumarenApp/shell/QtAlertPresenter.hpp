#pragma once

#include <QMessageBox>
#include <functional>
#include <memory>
#include <vector>

#include "VyApp/AlertPresenter.hpp"

namespace lumaren {

// The services' alerts as Qt message boxes, run modally on the main loop, in the app's look:
// `dark` tells the system's appearance when each alert comes up (the first ones come before the
// application follows it).
class QtAlertPresenter final : public vy::AlertPresenter {
public:
    explicit QtAlertPresenter(std::function<bool()> dark = {});

    std::optional<std::size_t> run(const vy::Alert& alert) override;
    void showError(const std::string& description) override;

    // The boxes as run: the alert's texts and buttons (the first the default), or the failure
    // with one "OK".
    struct Box {
        std::unique_ptr<QMessageBox> box;
        std::vector<QAbstractButton*> buttons;  // in the alert's order
    };
    static Box makeBox(const vy::Alert& alert, bool dark);
    static std::unique_ptr<QMessageBox> makeErrorBox(const std::string& description, bool dark);

private:
    bool dark() const { return dark_ && dark_(); }

    std::function<bool()> dark_;
};

}  // namespace lumaren
