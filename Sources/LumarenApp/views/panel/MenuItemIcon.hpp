#pragma once

#include <QWidget>
#include <string>

#include "LumarenApp/views/foundation/SpringAnimator.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"

namespace lumaren {

// The round 26-point badge at the head of every panel row: the symbol in white on the badge's
// colour when active; when inactive, the symbol's outline (where the system has one) in the
// primary colour on a faint disc. Rows draw it with paint(); the widget stands alone where a
// badge is its own view. A change of `active` cross-fades on the panel's spring.
class MenuItemIcon final : public QWidget, public ThemedView {
public:
    static constexpr int kSize = 26;

    struct Options {
        std::string systemName;
        ThemeColor color = Theme::Tint::blue;
        bool active = true;
        double glyphSize = 13;
    };

    // The symbol drawn: unchanged when active; else without ".fill" where that symbol exists.
    static std::string symbolName(const std::string& systemName, bool active);
    // Draws the badge into a 26-point frame; `activeness` runs from 0 (inactive) to 1 (active).
    static void paint(QPainter& p, const QRectF& frame, const Options& options, double activeness,
                      const Theme& theme);

    MenuItemIcon(platform::MainLoop& loop, Options options, QWidget* parent = nullptr);

    void setActive(bool active);
    void setTheme(const Theme& theme) override;
    const Options& options() const { return options_; }
    double activeness() const { return activeness_.value(); }

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Options options_;
    Theme theme_;
    SpringAnimator activeness_;
};

// The hover highlight behind a panel row: a rounded rectangle (radius 8) inset 5 points from
// the row's sides, the primary colour at 8 % while hovered, nothing otherwise.
struct MenuRowHover {
    static void paint(QPainter& p, const QRectF& row, bool hovered, const Theme& theme);
};

}  // namespace lumaren
