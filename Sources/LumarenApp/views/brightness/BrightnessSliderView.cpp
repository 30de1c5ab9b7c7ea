/*
 * Shows one display's brightness row and keeps its widgets in step with the model. Slider moves
 * and button presses go into the model; its published value, the DDC state and the display's
 * maximum come back through connections that run syncSlider, syncStatus and animateTint. The tint
 * runs on a timer of its own and reaches the slider through applyTint, which mixes accent and
 * yellow in Oklab or in sRGB. The row of buttons and slider comes from a free function that knows
 * nothing of the model.
 */
#include "LumarenApp/views/brightness/BrightnessSliderView.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <array>
#include <cmath>

#include "LumarenApp/views/foundation/BrightnessStepButton.hpp"

namespace lumaren {

namespace {

// Seconds between two steps of the tint animation.
constexpr double kFrame = 1.0 / 120;

// A small filled circle; a colour of alpha 0 draws nothing.
class Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(5, 5); }
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override {
        // syncStatus hands over an invalid colour when there is no dot to show. The widget then
        // paints nothing but keeps its 5 by 5 place in the line.
        if (!color.isValid() || color.alpha() == 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(0, 0, 5, 5));
    }
};

// The 100 % mark: a short rounded bar over the slider that takes no clicks.
class HundredMark final : public QWidget {
public:
    explicit HundredMark(QWidget* parent) : QWidget(parent) {
        // The mark covers the whole slider, so without this it would take the presses meant for
        // the slider below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    double centre = 0;
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Half the width is taken off the centre, and a radius of 0.75 rounds the ends fully. In a
        // slider 20 high the bar runs from y = 6 to y = 14.
        p.drawRoundedRect(QRectF(centre - 0.75, height() * 0.5 - 4, 1.5, 8), 0.75, 0.75);
    }
};

// Decodes one sRGB channel in 0…1 to linear light. The branches meet at 0.04045 / 12.92, about
// 0.0031308, which is the limit toGamma tests on the way back.
double toLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double toGamma(double c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// Turns an sRGB colour into Oklab lightness and two colour axes: linear light, a first matrix,
// cube roots, then a second matrix. White gives 1 for l, m and s, and so about {1, 0, 0}. Alpha is
// not part of the result; boostTint mixes it separately.
std::array<double, 3> oklab(const QColor& c) {
    const double r = toLinear(c.redF()), g = toLinear(c.greenF()), b = toLinear(c.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Undoes oklab step by step, with cubes in place of the cube roots. A negative channel takes the
// straight branch of toGamma, so std::pow never gets a negative base there.
QColor fromOklab(const std::array<double, 3>& lab, double alpha) {
    const double l = std::pow(lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2], 3);
    const double m = std::pow(lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2], 3);
    const double s = std::pow(lab[0] - 0.0894841775 * lab[1] - 1.2914855480 * lab[2], 3);
    // A mix of two sRGB colours in Oklab can land slightly outside sRGB, so each channel is cut to
    // 0…1 before QColor gets it.
    const auto channel = [](double v) { return float(std::clamp(toGamma(v), 0.0, 1.0)); };
    return QColor::fromRgbF(channel(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
                            channel(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
                            channel(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s),
                            float(alpha));
}

}  // namespace

QColor BrightnessSliderView::boostTint(const QColor& accent, const QColor& yellow, double t,
                                       bool perceptual) {
    // Written as a negation so that NaN also returns the accent. At 0 the accent comes back
    // exactly, with no rounding from a trip through Oklab.
    if (!(t > 0)) return accent;
    t = std::min(t, 1.0);
    // Alpha is mixed in a straight line in both modes: from 1 to 0.5 at t = 0.5 gives 0.75.
    const double alpha = accent.alphaF() + (yellow.alphaF() - accent.alphaF()) * t;
    if (perceptual) {
        const auto a = oklab(accent), b = oklab(yellow);
        return fromOklab(
            {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t}, alpha);
    }
    // Mixes the gamma-encoded channels as they are, without going through linear light.
    const auto mix = [t](double x, double y) { return float(x + (y - x) * t); };
    return QColor::fromRgbF(mix(accent.redF(), yellow.redF()),
                            mix(accent.greenF(), yellow.greenF()),
                            mix(accent.blueF(), yellow.blueF()), float(alpha));
}

BrightnessSliderView::BrightnessSliderView(RowContext context,
                                           BrightnessSliderModel::Services services,
                                           std::shared_ptr<DisplayInfo> display, Options options,
                                           BrightnessRowLook look, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      model_(services, std::move(display)),
      options_(options),
      look_(look) {
    setObjectName(QStringLiteral("BrightnessSliderView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    status_ = new QWidget(this);
    status_->setObjectName(QStringLiteral("statusLine"));
    auto* line = new QHBoxLayout(status_);
    line->setContentsMargins(12, 2, 12, 0);
    line->setSpacing(4);
    line->addStretch(1);
    dot_ = new Dot(status_);
    caption_ = new QLabel(status_);
    caption_->setFont(Theme::font(Theme::kCaptionSize));
    line->addWidget(dot_, 0, Qt::AlignVCenter);
    line->addWidget(caption_, 0, Qt::AlignVCenter);
    // Settled once here, as neither the options nor the look change later. syncStatus fills the
    // line even while it is hidden.
    status_->setVisible(showsStatusLine(options_, look_.showControlMode));
    column->addWidget(status_);

    const auto row = makeBrightnessStepRow(
        *this, context_, "Display brightness", BrightnessSliderModel::kStep,
        [this](double by) { model_.step(by); }, look_.controlSize(), 4);
    minus_ = row.minus;
    plus_ = row.plus;
    slider_ = row.slider;
    slider_->onEditingChanged = [this](bool on) { model_.editingChanged(on); };
    slider_->onValueChanged = [this](double v) { model_.valueChanged(v); };
    column->addLayout(row.layout);

    // As a child of the slider the mark moves with it and uses the slider's own coordinates.
    mark_ = new HundredMark(slider_);
    // The mark is in no layout, so eventFilter has to watch the slider's size and place it again.
    slider_->installEventFilter(this);

    const auto& d = model_.display();
    connections_.push_back(model_.localBrightness.didChange.connect([this](double) {
        syncSlider();
        animateTint(model_.boostTintTarget());
    }));
    connections_.push_back(
        model_.ddcStatus.didChange.connect([this](const std::optional<bool>&) { syncStatus(); }));
    connections_.push_back(d->maxBrightness.didChange.connect([this](double) { syncSlider(); }));
    syncSlider();
    syncStatus();
    // Set directly and not through animateTint, so a row that opens above 100.5 is yellow from the
    // start instead of fading in.
    tint_ = tintTarget_ = model_.boostTintTarget();
    applyTint();
}

BrightnessSliderView::~BrightnessSliderView() {
    // The slider goes after the model; nothing it reports on its way out may reach the model.
    slider_->onEditingChanged = {};
    slider_->onValueChanged = {};
}

void BrightnessSliderView::setTheme(const Theme& theme) {
    theme_ = theme;
    slider_->setTheme(theme);
    minus_->setTheme(theme);
    plus_->setTheme(theme);
    syncStatus();
    applyTint();
}

void BrightnessSliderView::syncSlider() {
    // The range goes first, so a value above the old maximum is set against the new one.
    slider_->setRange(0, model_.sliderMaximum());
    slider_->setValue(model_.localBrightness.get());
    mark_->setVisible(model_.showsHundredMark());
    placeMark();
}

void BrightnessSliderView::placeMark() {
    auto* mark = static_cast<HundredMark*>(mark_);
    mark->setGeometry(slider_->rect());
    // With 200 points between the insets and a maximum of 160, the centre lies 200 * 100 / 160 =
    // 125 points after the left inset.
    mark->centre = hundredMarkX(slider_->width(), model_.display()->maxBrightness.get());
    auto c = theme_.secondary();
    // Scales the theme colour's own alpha instead of replacing it: 0.8 becomes 0.44.
    c.setAlphaF(c.alphaF() * 0.55f);
    mark->color = c;
    mark->update();
}

bool BrightnessSliderView::eventFilter(QObject* watched, QEvent* event) {
    // Only reacts to the resize; the event still goes on to the slider.
    if (watched == slider_ && event->type() == QEvent::Resize) placeMark();
    return QWidget::eventFilter(watched, event);
}

void BrightnessSliderView::syncStatus() {
    const auto line = model_.statusLine();
    // Stays invalid when there is no dot. The dot then draws nothing and the caption takes the
    // theme's secondary colour.
    QColor colour;
    switch (line.dot) {
        case BrightnessStatusLine::Dot::blue:
            colour = theme_.tint(Theme::Tint::blue);
            break;
        case BrightnessStatusLine::Dot::green:
            colour = theme_.tint(Theme::Tint::green);
            break;
        case BrightnessStatusLine::Dot::orange:
            colour = theme_.tint(Theme::Tint::orange);
            break;
        case BrightnessStatusLine::Dot::none:
            break;
    }
    static_cast<Dot*>(dot_)->color = colour;
    dot_->update();
    caption_->setText(line.caption.empty() ? QString() : context_.text(line.caption));
    QPalette pal = caption_->palette();
    pal.setColor(QPalette::WindowText, colour.isValid() ? colour : theme_.secondary());
    caption_->setPalette(pal);
    status_->setAccessibleName(context_.text(line.accessibilityLabel));
}

void BrightnessSliderView::animateTint(double target) {
    // Compares with the target and not with the current mix. This runs on each value change, so a
    // drag that stays on one side of 100.5 does not restart the animation.
    if (target == tintTarget_) return;
    tintTarget_ = target;
    // Starts from the mix shown now, so a reversal halfway does not jump: turned back at 0.4, it
    // runs from 0.4 to 0 over the full 0.3 s.
    tintFrom_ = tint_;
    tintStart_ = context_.loop->uptime();
    tintTimer_ = platform::AnimationTimer(*context_.loop, context_.loop->repeating(kFrame, [this] {
        // Progress comes from the clock and not from counted ticks, so late ticks do not make the
        // fade longer. After 0.075 s f is 0.25 and the eased share is 0.125; after 0.15 s both are
        // 0.5.
        const double f =
            std::clamp((context_.loop->uptime() - tintStart_) / kTintDuration, 0.0, 1.0);
        // Ease in and out.
        const double e = f < 0.5 ? 2 * f * f : 1 - std::pow(-2 * f + 2, 2) / 2;
        tint_ = tintFrom_ + (tintTarget_ - tintFrom_) * e;
        applyTint();
        // The clamp makes f exactly 1 at the end, so the last step has already set the target
        // itself before the timer stops.
        if (f >= 1) tintTimer_.cancel();
    }));
}

void BrightnessSliderView::applyTint() {
    slider_->setTint(
        boostTint(theme_.accent(), theme_.tint(Theme::Tint::yellow), tint_, look_.perceptualMix()));
}

BrightnessStepRow makeBrightnessStepRow(QWidget& owner, const RowContext& context,
                                        const char* label, double step,
                                        std::function<void(double)> stepBy,
                                        ValueSlider::ControlSize size, int vertical) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, vertical, 12, vertical);
    row->setSpacing(8);
    // Each button's lambda copies the step and the callback, since both parameters are gone once
    // this function returns.
    auto* minus = new BrightnessStepButton(
        *context.loop, "sun.min.fill", [stepBy, step] { stepBy(-step); }, &owner);
    auto* plus = new BrightnessStepButton(
        *context.loop, "sun.max.fill", [stepBy, step] { stepBy(step); }, &owner);
    auto* slider = new ValueSlider(context.text(label), &owner);
    slider->setControlSize(size);
    // The context is captured by copy because the slider can ask for its text long after this
    // call.
    slider->setValueText([context](double v) {
        // The number goes in before the percent signs are joined: 99.9 is cut to 99, "%d%%"
        // becomes "99%%" and then "99%". A translation can put the number elsewhere by moving its
        // %d.
        return context.text("%d%%")
            .replace(QStringLiteral("%d"), QString::number(static_cast<long long>(std::trunc(v))))
            .replace(QStringLiteral("%%"), QStringLiteral("%"));
    });
    row->addWidget(minus, 0, Qt::AlignVCenter);
    // Made last but placed in the middle; the stretch of 1 gives it the width the buttons leave.
    row->addWidget(slider, 1, Qt::AlignVCenter);
    row->addWidget(plus, 0, Qt::AlignVCenter);
    return {row, minus, plus, slider};
}

}  // namespace lumaren
