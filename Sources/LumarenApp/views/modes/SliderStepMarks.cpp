#include "LumarenApp/views/modes/SliderStepMarks.hpp"

#include <QPainter>
#include <algorithm>

namespace lumaren {

SliderStepMarks::SliderStepMarks(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SliderStepMarks::setSteps(std::size_t count, std::optional<std::size_t> defaultIndex) {
    if (count == count_ && defaultIndex == default_) return;
    count_ = count;
    default_ = defaultIndex;
    update();
}

void SliderStepMarks::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

std::optional<std::size_t> SliderStepMarks::dotIndex() const {
    if (count_ < 2 || !default_ || *default_ >= count_) return std::nullopt;
    return default_;
}

double SliderStepMarks::position(std::size_t i, std::size_t n, double w) {
    const double fraction = n < 2 ? 0.0 : double(i) / double(n - 1);
    return std::max(1.0, w - 16) * fraction + 8;
}

void SliderStepMarks::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    constexpr double y = 3;
    const double w = width();
    QColor tick = theme_.secondary();
    tick.setAlphaF(float(tick.alphaF() * 0.45));
    p.setBrush(tick);
    for (std::size_t i = 0; i < tickCount(); ++i)
        p.drawRect(QRectF(position(i, count_, w) - 0.5, y - 2, 1, 4));
    if (const auto d = dotIndex()) {
        p.setBrush(theme_.accent());
        p.drawEllipse(QPointF(position(*d, count_, w), y), 2.5, 2.5);
    }
}

}  // namespace lumaren
