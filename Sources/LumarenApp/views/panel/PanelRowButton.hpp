#pragma once

#include <QAbstractButton>

#include "RowContext.hpp"
#include "Theme.hpp"

namespace lumaren {

// A clickable panel row: one accessible button whose whole rectangle is the hit area. It tracks
// the pointer for its hover highlight (off when the row is made, so a row rebuilt under a
// resting pointer shows none until the pointer moves) and hands a click to activate() only when
// the panel's tap guard lets it through; a dropped click leaves no trace.
class PanelRowButton : public QAbstractButton {
public:
    static constexpr int kPaddingH = 12;
    static constexpr int kPaddingV = 3;
    static constexpr int kSpacing = 8;
    static constexpr int kHeight = 32;
    static constexpr int kWidth = 308;

    PanelRowButton(RowContext context, QWidget* parent);

    void setTheme(const Theme& theme);
    const Theme& theme() const { return theme_; }
    bool isHovered() const { return hovered_; }

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    virtual void activate() = 0;
    virtual void hoverChanged(bool) {}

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
