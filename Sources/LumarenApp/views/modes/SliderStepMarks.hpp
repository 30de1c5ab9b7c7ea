#pragma once

#include <QWidget>
#include <cstddef>
#include <optional>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"

namespace lumaren {

// The strip under the looks-like slider, 8 points high: a faint tick at every step when there
// are 12 steps or fewer, and a dot in the accent colour at the default size. The marks run from
// 8 points inside the left edge to 8 inside the right, under the knob's centre.
class SliderStepMarks final : public QWidget, public ThemedView {
public:
    static constexpr int kHeight = 8;
    static constexpr std::size_t kMostTicks = 12;

    explicit SliderStepMarks(QWidget* parent = nullptr);

    void setSteps(std::size_t count, std::optional<std::size_t> defaultIndex);
    void setTheme(const Theme& theme) override;

    std::size_t steps() const { return count_; }
    // How many ticks are drawn: every step up to 12 steps, none above.
    std::size_t tickCount() const { return count_ <= kMostTicks ? count_ : 0; }
    // The step the dot is drawn at; none without a default or below two steps.
    std::optional<std::size_t> dotIndex() const;

    // The centre of step i of n in a strip w wide (y is 3). A strip narrower than 17 still
    // spreads the marks over one point.
    static double position(std::size_t i, std::size_t n, double w);

    QSize sizeHint() const override { return {0, kHeight}; }
    QSize minimumSizeHint() const override { return {0, kHeight}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::size_t count_ = 0;
    std::optional<std::size_t> default_;
    Theme theme_;
};

}  // namespace lumaren
