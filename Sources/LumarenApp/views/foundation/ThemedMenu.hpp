#pragma once

#include <QMenu>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"

class QStyleOptionMenuItem;

namespace lumaren {

// A pop-up menu in the app's look: a rim that sets it off from the panel or page it opens over in
// either look (without it a dark menu melts into the dark panel), the items that destroy
// something (a preset's Delete) in the system's red, their symbol too, and the chosen one of
// checkable items marked by a check mark alone, the others by nothing (no empty boxes).
class ThemedMenu final : public QMenu, public ThemedView {
public:
    explicit ThemedMenu(const Theme& theme, QWidget* parent = nullptr);

    void setTheme(const Theme& theme) override;

    // Adds an item with a system symbol drawn in the menu's text colour, or in red for one that
    // destroys.
    QAction* addItem(const char* symbol, const QString& title, bool destructive = false);
    static bool isDestructive(const QAction* action);
    const Theme& theme() const { return theme_; }
    // The rim's colour: light on the dark look, dark on the light one.
    static QColor rim(const Theme& theme);
    static QColor destructive(const Theme& theme) { return theme.tint(Theme::Tint::red); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;

private:
    Theme theme_;
};

}  // namespace lumaren
