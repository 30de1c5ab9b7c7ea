/*
 * Lists the displays that can be reconnected, as capsule rows or as switch rows. Each row is a
 * snapshot: its record, busy state and error text are given at construction and not updated
 * afterwards. ReconnectDisplaysSection therefore replaces all its rows in rebuild() whenever the
 * model, the errors, the observed settings or the theme change. A click goes from the row through
 * a closure to the shared ReconnectModel, and the outcome shows up as new rows.
 */
#include "LumarenApp/views/panel/sections/ReconnectViews.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/panel/sections/ConnectionErrors.hpp"
#include "LumarenApp/views/panel/sections/SectionBits.hpp"

namespace lumaren {

namespace {
QFont capsuleFont() {
    return Theme::font(Theme::kCaptionSize, QFont::Medium);
}
QFont caption2() {
    return Theme::font(9);
}
// Side of the square the spinner sits in; resizeEvent() places it and paintEvent() keeps the same
// width free of text.
constexpr int kSpinnerFrame = 16;

// Takes the context by value, so only the row's copy loses its guard and the caller's context
// keeps its own.
RowContext withoutGuard(RowContext context) {
    context.guard = nullptr;
    return context;
}
}  // namespace

// ---- The plain row ----

DisconnectedDisplayRow::DisconnectedDisplayRow(RowContext context, DisconnectedDisplay record,
                                               bool busy, std::function<void()> onReconnect,
                                               QWidget* parent)
    // The plain row's reconnect has no panel-open guard.
    : PanelRowButton(withoutGuard(std::move(context)), parent),
      record_(std::move(record)),
      busy_(busy),
      onReconnect_(std::move(onReconnect)) {
    setAccessibleName(QString::fromStdString(record_.name) + context_.text(", disconnected"));
    setAccessibleDescription(context_.text("Reconnect this display"));
    // busy_ does not change during the row's life, so spinner_ is set exactly when busy_ is true,
    // and the end of a reconnect needs a new row.
    if (busy_) {
        spinner_ = new Spinner(*context_.loop, context_.text("Reconnecting"), this);
    }
}

// The two text lines and their padding can raise the row above kHeight but never shrink it below.
QSize DisconnectedDisplayRow::sizeHint() const {
    const double h = QFontMetricsF(Theme::body()).height() + 1 + QFontMetricsF(caption2()).height();
    return {kWidth, std::max(kHeight, static_cast<int>(std::ceil(h)) + 2 * kPaddingV)};
}

void DisconnectedDisplayRow::activate() {
    // The row stays clickable while busy, so this check is what stops a second reconnect request.
    if (busy_) return;
    if (onReconnect_) onReconnect_();
}

void DisconnectedDisplayRow::resizeEvent(QResizeEvent* event) {
    PanelRowButton::resizeEvent(event);
    if (spinner_) {
        // The spinner gets its theme here, on resize, so the row's theme should be set before it
        // is laid out; rebuild() calls setTheme() before addWidget().
        spinner_->setTheme(theme_);
        spinner_->setGeometry(width() - kPaddingH - kSpinnerFrame, (height() - kSpinnerFrame) / 2,
                              kSpinnerFrame, kSpinnerFrame);
    }
}

void DisconnectedDisplayRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF row = beginPaint(p);
    const double cy = row.height() / 2;

    // Marks where the text must end. It starts at the right padding and moves left past the
    // capsule or the spinner, so a long name is elided before reaching either.
    double right = row.width() - kPaddingH;
    if (!busy_) {
        const auto text = context_.text("Reconnect");
        const QFontMetricsF m(capsuleFont());
        const double w = m.horizontalAdvance(text) + 20;
        // The corner radius is half the height, which makes the ends half circles: a font 14 high
        // gives a capsule 22 high with a radius of 11.
        const double h = m.height() + 8;
        const QRectF capsule(right - w, cy - h / 2, w, h);
        QColor fill = theme_.accent();
        fill.setAlphaF(isHovered() ? 0.22f : 0.12f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(capsule, h / 2, h / 2);
        p.setFont(capsuleFont());
        p.setPen(theme_.accentText());
        p.drawText(capsule, Qt::AlignCenter, text);
        right = capsule.left() - kSpacing;
    } else {
        right -= kSpinnerFrame + kSpacing;
    }

    // Set only after the capsule is drawn, so the badge and the text dim to 0.6 without hover
    // while the capsule keeps its own strength.
    p.setOpacity(isHovered() ? 1.0 : 0.6);
    MenuItemIcon::paint(p, badgeFrame(cy),
                        {"rectangle.slash", ThemeColor(theme_.secondary()), false, 13}, 0, theme_);
    const double left = kPaddingH + MenuItemIcon::kSize + kSpacing;
    const QFontMetricsF body(Theme::body());
    const QFontMetricsF small(caption2());
    double y = cy - (body.height() + 1 + small.height()) / 2;
    p.setFont(Theme::body());
    p.setPen(theme_.primary());
    p.drawText(QRectF(left, y, right - left, body.height()), Qt::AlignLeft | Qt::AlignVCenter,
               body.elidedText(QString::fromStdString(record_.name), Qt::ElideRight, right - left));
    y += body.height() + 1;
    p.setFont(caption2());
    p.setPen(theme_.secondary());
    p.drawText(QRectF(left, y, right - left, small.height()), Qt::AlignLeft | Qt::AlignVCenter,
               recordSizeText(record_));
}

// ---- The switch row ----

DisconnectedSwitchRow::DisconnectedSwitchRow(RowContext context, DisconnectedDisplay record,
                                             bool busy, std::optional<std::string> error,
                                             std::function<void()> onReconnect, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), record_(std::move(record)) {
    switch_ = new SwitchControl(*context_.loop, QString::fromStdString(record_.name), this);
    // Must come before the connect below: for a busy display setChecked(true) emits toggled(true),
    // which would ask for another reconnect.
    switch_->setChecked(busy);
    switch_->setEnabled(!busy);
    // Only turning on asks for anything; turning off is ignored. The callback lives in this
    // closure, so the row needs no field for it.
    connect(switch_, &QAbstractButton::toggled, this, [onReconnect](bool on) {
        if (!on) return;
        if (onReconnect) onReconnect();
    });
    error_ = new SectionText({Theme::caption(), [](const Theme&) { return QColor(255, 59, 48); },
                              QMargins(14, 0, 14, 4)},
                             this);
    error_->setText(error ? QString::fromStdString(*error) : QString());
}

void DisconnectedSwitchRow::setTheme(const Theme& theme) {
    theme_ = theme;
    switch_->setTheme(theme);
    error_->setTheme(theme);
    update();
}

namespace {
// Height of the part above the error line: 8 above the row, 4 of padding, the name, a gap of 1,
// the caption and 4 of padding. A name 16 high and a caption 13 high give 46. paintEvent() starts
// its text at the same 8 + 4, so the two must change together.
double switchRowHeight() {
    return 8 + 4 + QFontMetricsF(Theme::font(Theme::kBodySize, QFont::DemiBold)).height() + 1 +
           QFontMetricsF(Theme::caption()).height() + 4;
}
}  // namespace

QSize DisconnectedSwitchRow::sizeHint() const {
    // Rounded up as in resizeEvent(), so the error line starts exactly where the height reserved
    // for the row ends.
    const int top = static_cast<int>(std::ceil(switchRowHeight()));
    return {PanelRowButton::kWidth,
            top + (error_->text().isEmpty() ? 0 : error_->sizeHint().height())};
}

void DisconnectedSwitchRow::resizeEvent(QResizeEvent*) {
    const int top = static_cast<int>(std::ceil(switchRowHeight()));
    // Centres the switch in the row below the 8 point gap, not in the whole widget. With top at 46
    // and a switch 18 high, y is 8 + (46 - 8 - 18) / 2 = 18.
    switch_->setGeometry(width() - 14 - SwitchControl::kWidth,
                         8 + (top - 8 - SwitchControl::kHeight) / 2, SwitchControl::kWidth,
                         SwitchControl::kHeight);
    error_->setGeometry(0, top, width(), error_->sizeHint().height());
}

void DisconnectedSwitchRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Dims only the name and caption painted here; the switch and the error line are child widgets
    // and paint themselves at full strength.
    p.setOpacity(0.5);
    const auto name = Theme::font(Theme::kBodySize, QFont::DemiBold);
    const QFontMetricsF nm(name);
    const QFontMetricsF cm(Theme::caption());
    const double left = 14;
    // Leaves out both 14 point margins, the switch and a gap of 8 before it, so the name is elided
    // short of the switch.
    const double width = this->width() - left - 14 - SwitchControl::kWidth - 8;
    double y = 8 + 4;
    p.setFont(name);
    p.setPen(theme_.primary());
    p.drawText(QRectF(left, y, width, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(QString::fromStdString(record_.name), Qt::ElideRight, width));
    y += nm.height() + 1;
    p.setFont(Theme::caption());
    p.setPen(theme_.secondary());
    p.drawText(QRectF(left, y, width, cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               context_.text("Disconnected"));
}

// ---- The section ----

ReconnectDisplaysSection::ReconnectDisplaysSection(Dependencies d, QWidget* parent)
    : QWidget(parent), d_(std::move(d)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    caption_ = new SectionText(
        {Theme::caption(), [](const Theme& t) { return t.secondary(); }, QMargins(12, 4, 12, 2)},
        this);
    column_->addWidget(caption_);
    // Every source leads to the same full rebuild, so none has to say what changed.
    const auto again = [this] { rebuild(); };
    observers_.push_back(d_.model->changed.connect(again));
    observers_.push_back(d_.errors.messages.didChange.connect([again](const auto&) { again(); }));
    if (d_.observe)
        for (auto& c : d_.observe(again)) observers_.push_back(std::move(c));
    rebuild();
}

void ReconnectDisplaysSection::setTheme(const Theme& theme) {
    theme_ = theme;
    caption_->setTheme(theme);
    // rows_ holds plain QWidget pointers with no setTheme(), so a new theme reaches the rows by
    // making them again.
    rebuild();
}

void ReconnectDisplaysSection::rebuild() {
    // Rows may be rebuilt from inside their own click: the old ones go on the next turn.
    for (auto* row : rows_) {
        // deleteLater() leaves the old row a child of this widget until control returns to the
        // event loop, so it is hidden now to keep it from showing among the new rows.
        row->hide();
        column_->removeWidget(row);
        row->deleteLater();
    }
    rows_.clear();
    const auto records = d_.reconnectable ? d_.reconnectable() : std::vector<DisconnectedDisplay>{};
    style_ =
        reconnectStyle(d_.showConnectionSwitches && d_.showConnectionSwitches(), !records.empty());
    // Only plain rows need the caption, since switch rows each paint "Disconnected" themselves.
    // The empty string hides it.
    caption_->setText(style_ == ReconnectStyle::plain ? d_.context.text("Disconnected")
                                                      : QString());
    for (const auto& record : records) {
        if (style_ == ReconnectStyle::nothing) break;
        // The uuid and the model's shared pointer are copied for the closures below, which outlive
        // this loop and the local records vector.
        const auto uuid = record.uuid;
        auto model = d_.model;
        QWidget* row = nullptr;
        if (style_ == ReconnectStyle::switches) {
            auto* r = new DisconnectedSwitchRow(
                d_.context, record, model->busy(uuid), d_.errors.message(uuid),
                [this, model, uuid] {
                    // tapAllowed() is asked at the moment of the click, not when the row is built.
                    // If the model does not become busy, the rebuild replaces this row with one
                    // whose switch is off.
                    model->reconnectSwitch(uuid, d_.context.tapAllowed());
                    // Turned on too soon after the panel opened: back off at once.
                    if (!model->busy(uuid)) rebuild();
                },
                this);
            r->setTheme(theme_);
            row = r;
        } else {
            // This path passes no tapAllowed() result, in line with the row having dropped its
            // guard.
            auto* r = new DisconnectedDisplayRow(
                d_.context, record, model->busy(uuid),
                [model, uuid] { model->reconnectPlain(uuid); }, this);
            r->setTheme(theme_);
            row = r;
        }
        rows_.push_back(row);
        column_->addWidget(row);
    }
    updateGeometry();
}

}  // namespace lumaren
