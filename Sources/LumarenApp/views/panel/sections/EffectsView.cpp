/*
 * Shows the screen effects as a row of round on/off buttons that follow CoreBrightnessService.
 * Each published change runs rebuild(), which derives the wanted looks from the service's state
 * and then leaves, updates or replaces the buttons. A click only calls the service; the button's
 * look changes once the service publishes the new value. The dark mode glyph is a symbol, while
 * the other two are painted here as rays around a disc with parts cut out.
 */
#include "LumarenApp/views/panel/sections/EffectsView.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

#include "LumarenApp/color/CoreBrightnessService.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"

namespace lumaren {

namespace {

constexpr double kGlyphFrame = 18;
// The glyph images are drawn at this many pixels per point, then scaled to the painter.
constexpr int kGlyphScale = 4;

// Draws the same ray above the centre eight times, with the painter turned 45 degrees further each
// time. A ray reaches from 5.4 to 8.4 from the centre, clear of the disc's radius of 3.75 and
// inside the frame's half side of 9.
void paintRays(QPainter& p, const QColor& color, const QPointF& centre) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int i = 0; i < 8; ++i) {
        // Saved for each ray, as translate and rotate add to the current transform and the turns
        // would otherwise pile up.
        p.save();
        p.translate(centre);
        p.rotate(i * 45.0);
        // 1.6 wide, 3.0 tall, its centre 6.9 above the glyph's centre.
        const QRectF ray(-0.8, -6.9 - 1.5, 1.6, 3.0);
        p.drawRoundedRect(ray, 0.8, 0.8);
        p.restore();
    }
    p.restore();
}

// The disc with its cut-outs, in a transparent image of its own, so the destination-out parts
// remove only the disc.
QImage cutDisc(EffectGlyph glyph, const QColor& color) {
    // 18 points at 4 pixels each give an image 72 pixels square; after the scale below, all
    // drawing is in points.
    const int side = static_cast<int>(kGlyphFrame) * kGlyphScale;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(kGlyphScale, kGlyphScale);
    const QPointF c(kGlyphFrame / 2, kGlyphFrame / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, 7.5 / 2, 7.5 / 2);
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    // Only the alpha of the source counts in this mode, so the black is never seen; it just has to
    // be opaque.
    p.setBrush(Qt::black);
    // The shifted circle leaves a crescent. Dark mode does not come here, so the other branch
    // serves True Tone.
    if (glyph == EffectGlyph::nightShift) {
        // Moved right and up (y grows downward here).
        p.drawEllipse(c + QPointF(2.3, -0.7), 6.5 / 2, 6.5 / 2);
    } else {
        // Three bars 0.8 tall, 0.9 apart: a band 4.2 tall about the centre.
        const double band = 3 * 0.8 + 2 * 0.9;
        // With the centre at 9 the band starts at 6.9, so the bars begin at 6.9, 8.6 and 10.3 and
        // the last one ends at 11.1.
        for (int i = 0; i < 3; ++i)
            p.drawRect(QRectF(c.x() - 7.5 / 2, c.y() - band / 2 + i * (0.8 + 0.9), 7.5, 0.8));
    }
    return image;
}

}  // namespace

void paintEffectGlyph(QPainter& p, EffectGlyph glyph, const QColor& color, const QPointF& centre) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (glyph == EffectGlyph::darkMode) {
        SymbolIcons::draw(p, "circle.lefthalf.filled",
                          QRectF(centre.x() - 8, centre.y() - 8, 16, 16), 16, color);
    } else {
        paintRays(p, color, centre);
        const QRectF frame(centre.x() - kGlyphFrame / 2, centre.y() - kGlyphFrame / 2, kGlyphFrame,
                           kGlyphFrame);
        // The cut-outs are transparent, so whatever lies under the glyph, such as the button's
        // circle, shows through them. The image is scaled to the frame here, which is why smooth
        // transformation is turned on above.
        p.drawImage(frame, cutDisc(glyph, color));
    }
    p.restore();
}

// ---- The button ----

EffectCircleButton::EffectCircleButton(RowContext context, EffectButtonLook look,
                                       std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), context_(std::move(context)), look_(std::move(look)) {
    // The state is part of the accessible name, so setLook() has to set the name again.
    setAccessibleName(context_.text(look_.label) + context_.text(look_.isOn ? ", on" : ", off"));
    // A button like the panel's others: Tab reaches it (and Space presses it), a click does
    // not take the keyboard.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void EffectCircleButton::setLook(EffectButtonLook look) {
    look_ = std::move(look);
    setAccessibleName(context_.text(look_.label) + context_.text(look_.isOn ? ", on" : ", off"));
    // A repaint is enough, as sizeHint() does not depend on the look.
    update();
}

void EffectCircleButton::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

namespace {
QFont captionFont() {
    return Theme::font(11, QFont::DemiBold);
}
QFont stateFont() {
    return Theme::font(11);
}
}  // namespace

QSize EffectCircleButton::sizeHint() const {
    // Adds up the same parts that paintEvent() stacks: circle, gap of 5, caption, gap of 1, state.
    // Change both together, or the last line may be cut off.
    const double h = kCircle + 5 + QFontMetricsF(captionFont()).height() + 1 +
                     QFontMetricsF(stateFont()).height();
    return {static_cast<int>(kCircle) + 8, static_cast<int>(std::ceil(h))};
}

QPointF EffectCircleButton::circleCentre() const {
    // The circle touches the top edge, so spare height stays below the texts and spare width is
    // split between the sides.
    return {width() / 2.0, kCircle / 2};
}

void EffectCircleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QPointF c = circleCentre();
    p.setPen(Qt::NoPen);
    p.setBrush(look_.isOn ? look_.onFill.resolve(theme_) : theme_.primary(0.12));
    p.drawEllipse(c, kCircle / 2, kCircle / 2);
    paintEffectGlyph(p, look_.glyph,
                     look_.isOn ? look_.onIcon.resolve(theme_) : theme_.primary(0.85), c);

    const QFontMetricsF cm(captionFont());
    const QFontMetricsF sm(stateFont());
    double y = kCircle + 5;
    p.setFont(captionFont());
    p.setPen(theme_.primary());
    // The layout may make the button narrower than its label, which then ends in an ellipsis.
    p.drawText(QRectF(0, y, width(), cm.height()), Qt::AlignHCenter | Qt::AlignVCenter,
               cm.elidedText(context_.text(look_.label), Qt::ElideRight, width()));
    y += cm.height() + 1;
    p.setFont(stateFont());
    p.setPen(theme_.secondaryReadable());
    p.drawText(QRectF(0, y, width(), sm.height()), Qt::AlignHCenter | Qt::AlignVCenter,
               context_.text(look_.isOn ? "On" : "Off"));
}

// ---- The view ----

ScreenEffectsView::ScreenEffectsView(RowContext context, CoreBrightnessService& effects,
                                     bool darkModeSwitchable, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      effects_(effects),
      darkModeSwitchable_(darkModeSwitchable) {
    row_ = new QHBoxLayout(this);
    row_->setSpacing(0);
    row_->setContentsMargins(12, 8, 12, 8);
    const auto again = [this](const bool&) { rebuild(); };
    observers_.push_back(effects_.darkModeEnabled.didChange.connect(again));
    observers_.push_back(effects_.nightShiftEnabled.didChange.connect(again));
    observers_.push_back(effects_.trueToneEnabled.didChange.connect(again));
    observers_.push_back(effects_.trueToneAvailable.didChange.connect(again));
    rebuild();
}

EffectsState ScreenEffectsView::state() const {
    // Filled by position: what is available first, then what is on, each as dark mode, Night
    // Shift, True Tone. The order has to match the fields of EffectsState.
    return {darkModeSwitchable_,
            effects_.nightShiftAvailable(),
            effects_.trueToneAvailable.get(),
            effects_.darkModeEnabled.get(),
            effects_.nightShiftEnabled.get(),
            effects_.trueToneEnabled.get()};
}

void ScreenEffectsView::rebuild() {
    auto looks = effectButtons(state());
    // Comparing the count as well makes sure that the buttons really stand for shown_. With no
    // effects on offer both are empty, and the row stays empty.
    if (looks == shown_ && looks.size() == buttons_.size()) return;
    // The same effects, one turned on or off: each button takes its look where it stands, so
    // the keyboard stays on the one it pressed.
    const bool sameEffects = looks.size() == buttons_.size() &&
                             std::equal(looks.begin(), looks.end(), buttons_.begin(),
                                        [](const EffectButtonLook& l, const EffectCircleButton* b) {
                                            return l.glyph == b->look().glyph;
                                        });
    // Stored before either path is taken, so the next call with equal looks returns early.
    shown_ = looks;
    if (sameEffects) {
        for (std::size_t i = 0; i < looks.size(); ++i) buttons_[i]->setLook(looks[i]);
        return;
    }
    for (auto* b : buttons_) {
        // A rebuild can start from a click on one of these very buttons, so they are hidden and
        // taken out of the layout now but deleted only later, from the event loop.
        b->hide();
        row_->removeWidget(b);
        b->deleteLater();
    }
    buttons_.clear();
    for (const auto& look : looks) {
        std::function<void()> action;
        // The actions point at the service and not at this view, so the service must outlive the
        // buttons.
        auto* fx = &effects_;
        // Each tap reads the published value at that moment and passes its negation.
        switch (look.glyph) {
            case EffectGlyph::darkMode:
                action = [fx] { fx->setDarkMode(!fx->darkModeEnabled.get()); };
                break;
            case EffectGlyph::nightShift:
                action = [fx] { fx->setNightShift(!fx->nightShiftEnabled.get()); };
                break;
            case EffectGlyph::trueTone:
                action = [fx] { fx->setTrueTone(!fx->trueToneEnabled.get()); };
                break;
        }
        auto* b = new EffectCircleButton(context_, look, std::move(action), this);
        // A new button has not seen the theme last given to setTheme(), so it is passed on before
        // the button shows.
        b->setTheme(theme_);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons_.push_back(b);
        // Equal stretch shares the row's width evenly, whether it holds one button or three.
        row_->addWidget(b, 1);
        // Shown now, not by the layout's queued show: a row made again while the panel shows
        // is never drawn without its buttons.
        b->show();
    }
    updateGeometry();
}

void ScreenEffectsView::setTheme(const Theme& theme) {
    // Kept for the buttons that a later rebuild makes.
    theme_ = theme;
    for (auto* b : buttons_) b->setTheme(theme);
}

void ScreenEffectsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Asks the service for fresh values when the program shows the view, not when the window
    // system does; changes arrive through the observers.
    if (!event->spontaneous()) effects_.refresh();
}

}  // namespace lumaren
