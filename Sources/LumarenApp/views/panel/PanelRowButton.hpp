#pragma once

#include <QAbstractButton>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"

namespace lumaren {

// A clickable panel row: one accessible button whose whole rectangle is the hit area. It tracks
// the pointer for its hover highlight (off when the row is made, so a row rebuilt under a
// resting pointer shows none until the pointer moves) and hands a click to activate() only when
// the panel's tap guard lets it through; a dropped click leaves no trace.
class PanelRowButton : public QAbstractButton, public ThemedView {
public:
    static constexpr int kPaddingH = 12;
    static constexpr int kPaddingV = 3;
    static constexpr int kSpacing = 8;
    static constexpr int kHeight = 32;
    static constexpr int kWidth = 308;

    PanelRowButton(RowContext context, QWidget* parent);

    // The frame of the badge at the head of a row whose middle is `cy` points down.
    static QRectF badgeFrame(double cy);

    void setTheme(const Theme& theme) override;
    const Theme& theme() const { return theme_; }
    bool isHovered() const { return hovered_; }

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    virtual void activate() = 0;
    virtual void hoverChanged(bool) {}

    // The first step of every row's paint: antialiased shapes and text, and the hover highlight
    // behind the row while `highlighted` (by default, while the pointer is over it). Gives the
    // row's rectangle.
    QRectF beginPaint(QPainter& p, bool highlighted) const;
    QRectF beginPaint(QPainter& p) const { return beginPaint(p, isHovered()); }
    // The whole paint of a row that only opens something: its badge and a one-line title.
    void paintBadgeAndTitle(QPainter& p, const MenuItemIcon::Options& badge, double activeness,
                            const QString& title) const;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

    RowContext context_;
    Theme theme_;

private:
    void setHovered(bool hovered);

    bool hovered_ = false;
};

}  // namespace lumaren
