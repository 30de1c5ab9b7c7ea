#pragma once

#include <QProgressBar>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

// The platform's small indeterminate progress indicator: twelve spokes whose brightest one
// steps round once a second, on a main-loop timer that runs only while the spinner is shown.
// Accessibility sees a busy progress bar under the given label.
class Spinner final : public QProgressBar, public ThemedView {
public:
    static constexpr int kSize = 16;
    static constexpr int kSpokes = 12;
    static constexpr double kPeriod = 1.0;

    Spinner(platform::MainLoop& loop, const QString& accessibleLabel, QWidget* parent = nullptr);

    void setTheme(const Theme& theme) override;
    // The spoke drawn brightest now.
    int phase() const { return phase_; }
    bool spinning() const { return timer_.active(); }

    QSize sizeHint() const override { return {kSize, kSize}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    QString text() const override { return {}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    platform::MainLoop& loop_;
    Theme theme_;
    int phase_ = 0;
    platform::AnimationTimer timer_;
};

}  // namespace lumaren
