/*
 * Provides the small drawing pieces the panel sections share: a themed text widget that hides
 * itself while empty, and a chevron drawn at a given angle. SectionText measures and paints with
 * the same font, margins and wrap flags, so the height it reports to a layout fits what it draws.
 */
#include "LumarenApp/views/panel/sections/SectionBits.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "LumarenApp/views/foundation/SymbolIcons.hpp"

namespace lumaren {

namespace {
constexpr int kWrapFlags = Qt::TextWordWrap;
}

SectionText::SectionText(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    // The height is fixed to what the widget reports; only wrapping text lets it depend on the
    // width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(options_.wrap);
    setSizePolicy(policy);
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Starts hidden to match the empty text_: setText() returns early for equal text, so setting
    // an empty string first would never reach setVisible().
    setVisible(false);
}

void SectionText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    setVisible(!text_.isEmpty());
    updateGeometry();
    update();
}

void SectionText::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

QSize SectionText::sizeHint() const {
    if (text_.isEmpty()) return {0, 0};
    const QFontMetricsF m(options_.font);
    const int w = static_cast<int>(std::ceil(m.horizontalAdvance(text_))) +
                  options_.margins.left() + options_.margins.right();
    // Wrapped height is estimated for a width of 308, though w is still the length of the text on
    // one line.
    const int h = options_.wrap ? heightForWidth(308)
                                : static_cast<int>(std::ceil(m.height())) + options_.margins.top() +
                                      options_.margins.bottom();
    return {w, h};
}

int SectionText::heightForWidth(int width) const {
    if (text_.isEmpty()) return 0;
    const QFontMetricsF m(options_.font);
    // At least 1, so a very narrow widget still gives a valid box. A width of 308 with side
    // margins of 14 leaves 280; the height of 10000 just leaves room to wrap.
    const double inner = std::max(1, width - options_.margins.left() - options_.margins.right());
    const auto box = m.boundingRect(QRectF(0, 0, inner, 10000), kWrapFlags, text_);
    return static_cast<int>(std::ceil(box.height())) + options_.margins.top() +
           options_.margins.bottom();
}

void SectionText::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(options_.font);
    // The colour is worked out at each paint, so a theme change needs only a repaint.
    p.setPen(options_.color ? options_.color(theme_) : theme_.primary());
    const QRectF inner =
        QRectF(rect()).adjusted(options_.margins.left(), options_.margins.top(),
                                -options_.margins.right(), -options_.margins.bottom());
    if (options_.wrap) {
        p.drawText(inner, kWrapFlags | options_.align | Qt::AlignTop, text_);
    } else {
        const QFontMetricsF m(options_.font);
        p.drawText(inner, options_.align | Qt::AlignVCenter,
                   m.elidedText(text_, Qt::ElideRight, inner.width()));
    }
}

void paintChevron(QPainter& p, const QPointF& centre, double degrees, const Theme& theme) {
    constexpr double kSize = 12;
    p.save();
    // Moving the origin first makes the icon turn about its own centre: 0 points right and 90
    // points down. The save and restore keep this from affecting the caller's later drawing.
    p.translate(centre);
    p.rotate(degrees);
    SymbolIcons::draw(p, "chevron.right", QRectF(-kSize / 2, -kSize / 2, kSize, kSize), kSize,
                      theme.secondary());
    p.restore();
}

}  // namespace lumaren
