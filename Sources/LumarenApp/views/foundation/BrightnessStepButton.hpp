#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren {

// The sun button beside a brightness or volume slider: a symbol at 15 pt in a 24 pt wide frame,
// drawn in the primary colour while pressed and the secondary one otherwise. A press runs the
// action at once, again 400 ms later and then every 150 ms until the release (at 0, 400, 550,
// 700 ms…), on main-loop timers; a release fires nothing. Leaving the screen or going away ends
// the repetition, so it never outlives its button. Hidden from accessibility (the slider beside
// it carries the value).
class BrightnessStepButton final : public QWidget, public ThemedView {
public:
    static constexpr double kFirstRepeat = 0.4;
    static constexpr double kRepeatInterval = 0.15;
    static constexpr int kWidth = 24;
    static constexpr double kSymbolSize = 15;

    BrightnessStepButton(platform::MainLoop& loop, std::string systemName,
                         std::function<void()> action, QWidget* parent = nullptr);
    ~BrightnessStepButton() override;

    const std::string& systemName() const { return systemName_; }
    bool isPressed() const { return pressed_; }
    void setTheme(const Theme& theme) override;

    QSize sizeHint() const override { return {kWidth, kWidth}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void hideEvent(QHideEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void release();
    // Runs the action; false when the button went away meanwhile.
    bool fire();

    platform::MainLoop& loop_;
    std::string systemName_;
    std::function<void()> action_;
    Theme theme_;
    bool pressed_ = false;
    platform::ScopedTimer repeat_;
};

}  // namespace lumaren
