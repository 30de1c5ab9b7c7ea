/*
 * Draws and runs the preset form's small controls: the icon chip, the picker's icon squares and
 * the capture rows. The two buttons paint from state handed to setState() plus their own hover
 * flag, with ringOpacity() and look() choosing the colours. A capture row instead works through a
 * binding: a flip of its switch is written to the binding, then refresh() reads the value back and
 * brings switch, badge and detail line into step with it.
 */
#include "LumarenApp/views/presets/PresetFormControls.hpp"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "LumarenApp/views/foundation/QtText.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"

namespace lumaren {

namespace {

// Scales the alpha the colour already has instead of replacing it: 0.5 with a factor of 0.3 gives
// 0.15.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

}  // namespace

// ---- PresetIconButton ----

PresetIconButton::PresetIconButton(std::string symbol, ThemeColor color, bool isOpen,
                                   QWidget* parent)
    : QAbstractButton(parent),
      symbol_(std::move(symbol)),
      color_(std::move(color)),
      isOpen_(isOpen) {
    setAttribute(Qt::WA_Hover);
    // Tab reaches the button, but a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    setToolTip(QStringLiteral("Icon & color"));
    setAccessibleName(QStringLiteral("Choose icon and color"));
}

// After construction isOpen_ changes only here; a click alone doesn't turn the chevron or light
// the ring.
void PresetIconButton::setState(std::string symbol, ThemeColor color, bool isOpen) {
    symbol_ = std::move(symbol);
    color_ = std::move(color);
    isOpen_ = isOpen;
    update();
}

void PresetIconButton::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

double PresetIconButton::ringOpacity(bool isOpen, bool isHovered) {
    if (isOpen) return 0.9;
    return isHovered ? 0.3 : 0;
}

void PresetIconButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovered_ = true;
    update();
}

void PresetIconButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    update();
}

void PresetIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF chip(0, 0, kSize, kSize);
    p.setPen(Qt::NoPen);
    // The colour is resolved at paint time, so a new theme takes effect with the next repaint.
    p.setBrush(color_.resolve(theme_));
    p.drawEllipse(chip);
    SymbolIcons::draw(p, symbol_, chip, 15, Qt::white);
    if (const double ring = ringOpacity(isOpen_, hovered_); ring > 0) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(theme_.accent(), ring), 2));
        p.drawEllipse(chip.adjusted(1, 1, -1, -1));  // the stroke inside the edge
    }
    // The chevron badge at the bottom-trailing corner, 1 pt further out.
    const QRectF badge(kSize - kBadge + 1, kSize - kBadge + 1, kBadge, kBadge);
    // The badge runs from 34 - 13 + 1 = 22 to 35 on both axes, which just fills the extra point
    // that sizeHint() adds to the chip.
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::white(0.16));
    p.drawEllipse(badge);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Theme::white(1.0, 0.2), 0.5));
    p.drawEllipse(badge.adjusted(0.25, 0.25, -0.25, -0.25));
    p.save();
    // The origin moves to the badge's centre and the symbol is drawn around zero, so the half turn
    // flips the chevron in place. Without the restore, later drawing would stay moved and turned.
    p.translate(badge.center());
    p.rotate(chevronRotation(isOpen_));
    SymbolIcons::draw(p, "chevron.down", QRectF(-kBadge / 2.0, -kBadge / 2.0, kBadge, kBadge), 7,
                      Qt::white);
    p.restore();
}

// ---- IconOptionButton ----

IconOptionButton::Look IconOptionButton::look(bool isSelected, bool isHovered, const QColor& tint,
                                              const Theme& theme) {
    if (isSelected) return {Qt::white, tint};
    if (isHovered) return {theme.primary(), theme.primary(0.08)};
    return {theme.secondary(), Qt::transparent};
}

IconOptionButton::IconOptionButton(std::string symbol, const std::string& label, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(kSize, kSize);
    setAccessibleName(qt(label));
    setCheckable(true);  // accessibility reads the chosen one as checked
}

// Being checkable, the button flips its own checked state on a click; this call sets it back to
// the given choice. Painting goes by selected_, so such a flip doesn't change the colours.
void IconOptionButton::setState(bool isSelected, ThemeColor tint) {
    selected_ = isSelected;
    tint_ = std::move(tint);
    // Keeps setChecked() from emitting toggled for a change that didn't come from the user.
    const QSignalBlocker quiet(this);
    setChecked(isSelected);
    // Needed even when the selection is unchanged, because the tint may be new.
    update();
}

void IconOptionButton::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void IconOptionButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovered_ = true;
    update();
}

void IconOptionButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    update();
}

void IconOptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto colors = look(selected_, hovered_, tint_.resolve(theme_), theme_);
    const QRectF square(0, 0, kSize, kSize);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.fill);
    p.drawRoundedRect(square, 5, 5);
    SymbolIcons::draw(p, symbol_, square, 13, colors.symbol);
}

// ---- CaptureToggleRow ----

CaptureToggleRow::CaptureToggleRow(platform::MainLoop& loop, Options options, Binding<bool> isOn,
                                   QWidget* parent)
    : QWidget(parent), options_(std::move(options)), isOn_(std::move(isOn)) {
    // Read before the children are made, since the badge and the switch both start from it.
    on_ = isOn_.get();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    badge_ = new MenuItemIcon(loop, {options_.icon, options_.color, on_, 13}, this);
    // The title and the switch already carry the label, so the badge gets no name of its own.
    badge_->setAccessibleName({});
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    title_ = new QLabel(qt(options_.label), this);
    title_->setFont(Theme::body());
    detail_ = new QLabel(this);
    detail_->setFont(Theme::caption());
    // Keeps text that looks like markup from being interpreted.
    detail_->setTextFormat(Qt::PlainText);
    detail_->setMinimumWidth(1);
    // The label's own text width is ignored by the layout, so a long detail is cut to fit instead
    // of widening the row.
    detail_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    switch_ = new SwitchControl(loop, qt(options_.label), this);
    switch_->setChecked(on_);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    // Connected after the switch got its first value, so that building the row doesn't write to
    // the binding.
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) { flipped(on); });
    setTheme(theme_);
    layoutDetail();
}

QSize CaptureToggleRow::sizeHint() const {
    const auto hint = QWidget::sizeHint();
    // An enclosing layout is asked for at least 200 points of width and the badge's full height.
    return {std::max(hint.width(), 200), std::max(hint.height(), MenuItemIcon::kSize)};
}

bool CaptureToggleRow::showsDetail() const {
    return on_ && options_.detail && !options_.detail->empty();
}

QString CaptureToggleRow::detailText() const {
    return showsDetail() ? qt(*options_.detail) : QString();
}

// The value is read back after the write, so if the binding keeps another value the switch returns
// to that one.
void CaptureToggleRow::flipped(bool on) {
    isOn_.set(on);
    refresh();
}

void CaptureToggleRow::refresh() {
    const bool on = isOn_.get();
    if (switch_->isChecked() != on) {
        // Without the blocker, setChecked() would emit toggled and run flipped(), writing to the
        // binding again from what is only a read.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(on);
    }
    on_ = on;
    badge_->setActive(on);
    layoutDetail();
}

void CaptureToggleRow::setDetail(std::optional<std::string> detail) {
    options_.detail = std::move(detail);
    layoutDetail();
}

void CaptureToggleRow::setTheme(const Theme& theme) {
    theme_ = theme;
    badge_->setTheme(theme);
    switch_->setTheme(theme);
    // One copy of the palette serves both labels: the detail gets the title's palette with only
    // the text colour replaced.
    auto palette = title_->palette();
    palette.setColor(QPalette::WindowText, theme.primary());
    title_->setPalette(palette);
    palette.setColor(QPalette::WindowText, theme.secondary());
    detail_->setPalette(palette);
}

void CaptureToggleRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The cut depends on the label's width, so the text is elided anew from the full detail.
    layoutDetail();
}

void CaptureToggleRow::layoutDetail() {
    const bool shows = showsDetail();
    if (shows) {
        // One line, cut at its end.
        const int width = std::max(1, detail_->width());
        detail_->setText(
            QFontMetrics(detail_->font()).elidedText(qt(*options_.detail), Qt::ElideRight, width));
        detail_->setToolTip({});
    } else {
        detail_->clear();
    }
    detail_->setVisible(shows);
    // The visible text may be shortened; a screen reader still gets all of it.
    detail_->setAccessibleName(shows ? qt(*options_.detail) : QString());
}

}  // namespace lumaren
