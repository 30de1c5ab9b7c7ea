#pragma once

#include <QAbstractButton>

#include "LumarenApp/views/foundation/SpringAnimator.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"

namespace lumaren {

// The platform's switch in its small size: a capsule track with a round knob that slides (on
// the panel's spring) between off on the left and on on the right, in the accent colour when
// on. One accessible checkable button; its label is not drawn, only given to accessibility.
class SwitchControl final : public QAbstractButton, public ThemedView {
public:
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 18;

    SwitchControl(platform::MainLoop& loop, const QString& accessibleLabel,
                  QWidget* parent = nullptr);

    void setTheme(const Theme& theme) override;
    const Theme& theme() const { return theme_; }
    // Where the knob is drawn: 0 off, 1 on, in between while it slides.
    double knobPosition() const { return knob_.value(); }

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void follow(bool animated);

    Theme theme_;
    SpringAnimator knob_;
};

}  // namespace lumaren
