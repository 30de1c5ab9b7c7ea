/*
 * Showing the widget starts a repeating timer that advances the phase and asks for a repaint, and
 * hiding it cancels the timer. Painting works out each spoke from the phase alone.
 */
#include "LumarenApp/views/foundation/Spinner.hpp"

#include <QPainter>
#include <cmath>

namespace lumaren {

Spinner::Spinner(platform::MainLoop& loop, const QString& accessibleLabel, QWidget* parent)
    : QProgressBar(parent), loop_(loop) {
    setRange(0, 0);
    setTextVisible(false);
    setAccessibleName(accessibleLabel);
    setFixedSize(kSize, kSize);
}

void Spinner::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void Spinner::showEvent(QShowEvent* event) {
    QProgressBar::showEvent(event);
    // A show event while the timer runs keeps it. Hiding leaves the phase alone, so the next show
    // resumes from the same spoke.
    if (!timer_.active())
        timer_ = platform::AnimationTimer(loop_, loop_.repeating(kPeriod / kSpokes, [this] {
            phase_ = (phase_ + 1) % kSpokes;
            update();
        }));
}

void Spinner::hideEvent(QHideEvent* event) {
    QProgressBar::hideEvent(event);
    timer_.cancel();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() / 2.0, height() / 2.0);
    const double outer = kSize / 2.0 - 1, inner = outer * 0.45;
    auto colour = theme_.secondary();
    const double base = colour.alphaF();
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the phase is brightest; those behind it fade.
        const int behind = (phase_ - i + kSpokes) % kSpokes;
        // Scales the theme colour's own alpha: full at 0 behind, a quarter of it at 11 behind.
        colour.setAlphaF(float(base * (1.0 - 0.75 * behind / (kSpokes - 1.0))));
        p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        // The quarter turn back puts spoke 0 at the top; y grows downwards, so higher indices run
        // clockwise.
        const double a = 2 * M_PI * i / kSpokes - M_PI / 2;
        p.drawLine(c + QPointF(std::cos(a) * inner, std::sin(a) * inner),
                   c + QPointF(std::cos(a) * outer, std::sin(a) * outer));
    }
}

}  // namespace lumaren
