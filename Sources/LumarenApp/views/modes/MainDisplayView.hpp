#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/modes/MainDisplayAction.hpp"
#include "LumarenApp/views/panel/PanelRowButton.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren {

class MainDisplayRow;

// The "Connection" group's row that tells whether a display is the main one and, tapped,
// makes it so; a failure shows under it for 3 s.
class MainDisplayView final : public QWidget, public ThemedView {
public:
    MainDisplayView(RowContext context, std::shared_ptr<DisplayInfo> display,
                    MainDisplayAction::Services services, QWidget* parent = nullptr);

    MainDisplayAction& action() { return *action_; }
    QAbstractButton& row();
    QLabel& errorLabel() { return *error_; }
    void setTheme(const Theme& theme) override;

private:
    std::shared_ptr<MainDisplayAction> action_;
    MainDisplayRow* row_ = nullptr;
    QLabel* error_ = nullptr;
    std::vector<platform::Connection> connections_;
};

// The row itself: passive on the main display, an action row with a hover highlight otherwise.
class MainDisplayRow final : public PanelRowButton {
public:
    MainDisplayRow(RowContext context, std::shared_ptr<MainDisplayAction> action, QWidget* parent);
    bool isPassive() const;
    QString label() const;

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<MainDisplayAction> action_;
};

}  // namespace lumaren
