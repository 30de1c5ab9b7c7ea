/*
 * Draws the panel's block of virtual displays: a row with a switch for each record, a failure line
 * and a row that opens the manager. The view holds no display state of its own. Signals from the
 * service and the rows model lead to refresh(), which reads the model afresh and hands keyed rows
 * to KeyedRows. A click goes the other way, from the switch through the row's callback to the
 * model's setOn(), whose signal brings the view back to refresh().
 */
#include "LumarenApp/views/virtual/VirtualDisplayView.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "LumarenApp/views/foundation/KeyedRows.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/panel/sections/SectionBits.hpp"

namespace lumaren {

namespace {
// Taken from PanelRowButton, so the switch rows line up with the manage row, which is such a
// button.
constexpr int kPadH = PanelRowButton::kPaddingH;
constexpr int kPadV = PanelRowButton::kPaddingV;
constexpr int kSpacing = PanelRowButton::kSpacing;
QFont caption2() {
    return Theme::font(9);
}
// Handed to SectionText as a function and not as a colour, because the red depends on the theme.
QColor failureRed(const Theme& theme) {
    return theme.tint(Theme::Tint::red);
}
}  // namespace

// ---- A record's row ----

VirtualDisplaySwitchRow::VirtualDisplaySwitchRow(RowContext context,
                                                 std::function<void(bool)> setOn, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
    // Made without a name; setRow() gives it the record's name, which can change later.
    switch_ = new SwitchControl(*context_.loop, QString(), this);
    // Only a user's turn reaches the model; the row sets the switch itself without a signal.
    QObject::connect(switch_, &QAbstractButton::clicked, this, [setOn = std::move(setOn)](bool on) {
        if (setOn) setOn(on);
    });
    spinner_ = new Spinner(*context_.loop, context_.text("Creating virtual display"), this);
    spinner_->hide();
}

void VirtualDisplaySwitchRow::setRow(const VirtualDisplayRowsModel::Row& row) {
    row_ = row;
    switch_->setAccessibleName(QString::fromStdString(row_.config.name));
    {
        // setChecked() emits toggled when the state changes; the blocker keeps this update from
        // looking like a user's turn.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(row_.isOn);
    }
    // Switch and spinner share the right end of the row, so exactly one of them is shown. A busy
    // row thus offers no switch to turn.
    switch_->setVisible(!row_.isBusy);
    spinner_->setVisible(row_.isBusy);
    update();
}

void VirtualDisplaySwitchRow::setTheme(const Theme& theme) {
    theme_ = theme;
    switch_->setTheme(theme);
    spinner_->setTheme(theme);
    update();
}

QSize VirtualDisplaySwitchRow::sizeHint() const {
    const double text =
        QFontMetricsF(Theme::body()).height() + 1 + QFontMetricsF(caption2()).height();
    // The taller of the icon and the two text lines with their 1 pixel gap decides. Text of 28.5
    // pixels, if taller than the icon, counts as 29, so rounding cuts nothing off; the padding is
    // added above and below.
    const double content = std::max<double>(MenuItemIcon::kSize, text);
    return {PanelRowButton::kWidth, static_cast<int>(std::ceil(content)) + 2 * kPadV};
}

void VirtualDisplaySwitchRow::resizeEvent(QResizeEvent*) {
    // Both controls are placed by hand, centred in height and ending kPadH before the right edge,
    // since the row has no layout and paints its text itself.
    switch_->setGeometry(width() - kPadH - SwitchControl::kWidth,
                         (height() - SwitchControl::kHeight) / 2, SwitchControl::kWidth,
                         SwitchControl::kHeight);
    spinner_->setGeometry(width() - kPadH - Spinner::kSize, (height() - Spinner::kSize) / 2,
                          Spinner::kSize, Spinner::kSize);
}

void VirtualDisplaySwitchRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double cy = height() / 2.0;
    MenuItemIcon::paint(p, PanelRowButton::badgeFrame(cy),
                        {"display.2", Theme::Tint::blue, row_.isOn, 13}, row_.isOn ? 1 : 0, theme_);
    const double left = kPadH + MenuItemIcon::kSize + kSpacing;
    // The text ends before whichever control is showing, so its width differs between a busy row
    // and an idle one. setRow() asks for a repaint for that reason too.
    const double trailing = row_.isBusy ? Spinner::kSize : SwitchControl::kWidth;
    const double right = width() - kPadH - trailing - kSpacing;
    const QFontMetricsF body(Theme::body());
    const QFontMetricsF small(caption2());
    // Centres the two lines as one block. In a row 40 high with lines of 16 and 11, the block is
    // 28 high, so the name starts at 20 - 14 = 6 and the summary at 6 + 17 = 23, leaving 6 below.
    double y = cy - (body.height() + 1 + small.height()) / 2;
    p.setFont(Theme::body());
    p.setPen(theme_.primary());
    p.drawText(
        QRectF(left, y, right - left, body.height()), Qt::AlignLeft | Qt::AlignVCenter,
        body.elidedText(QString::fromStdString(row_.config.name), Qt::ElideRight, right - left));
    y += body.height() + 1;
    p.setFont(caption2());
    p.setPen(theme_.secondary());
    p.drawText(QRectF(left, y, right - left, small.height()), Qt::AlignLeft | Qt::AlignVCenter,
               small.elidedText(QString::fromStdString(VirtualDisplayService::summary(row_.config)),
                                Qt::ElideRight, right - left));
}

// ---- The manage row ----

ManageVirtualDisplaysRow::ManageVirtualDisplaysRow(RowContext context,
                                                   std::function<void()> openManager,
                                                   QWidget* parent)
    : PanelRowButton(std::move(context), parent), openManager_(std::move(openManager)) {
    // paintEvent() draws this same name as the title, so the visible and the spoken text cannot
    // differ.
    setAccessibleName(context_.text("Manage Virtual Displays\u2026"));
}

void ManageVirtualDisplaysRow::activate() {
    if (openManager_) openManager_();
}

void ManageVirtualDisplaysRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBadgeAndTitle(p, {"gearshape", Theme::Tint::blue, false, 13}, 0, accessibleName());
}

// ---- The block ----

VirtualDisplayView::VirtualDisplayView(RowContext context,
                                       std::shared_ptr<VirtualDisplayRowsModel> model,
                                       VirtualDisplayService& service,
                                       std::function<void()> openManager, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), model_(std::move(model)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    rows_ = new KeyedRows(this);
    column->addWidget(rows_);
    error_ = new SectionText({Theme::caption(), failureRed, QMargins(kPadH, 0, kPadH, 4)}, this);
    column->addWidget(error_);
    manage_ = new ManageVirtualDisplaysRow(context_, std::move(openManager), this);
    column->addWidget(manage_);

    // All sources lead to the same full refresh. The failure line needs its own connection,
    // because the timer that clears it does not emit the model's changed signal.
    const auto again = [this] { refresh(); };
    connections_.push_back(service.configs.didChange.connect([again](const auto&) { again(); }));
    connections_.push_back(
        service.activeConfigIDs.didChange.connect([again](const auto&) { again(); }));
    connections_.push_back(model_->changed.connect(again));
    connections_.push_back(
        model_->activateError.didChange.connect([again](const auto&) { again(); }));
    // The first fill comes last, since it uses rows_ and error_, and needs no signal to have gone
    // out.
    refresh();
}

std::vector<VirtualDisplaySwitchRow*> VirtualDisplayView::rows() const {
    std::vector<VirtualDisplaySwitchRow*> out;
    // Follows the order of the keys; a key whose widget is missing or of another type is left out.
    for (const auto& key : rows_->keys())
        if (auto* row = dynamic_cast<VirtualDisplaySwitchRow*>(rows_->widget(key)))
            out.push_back(row);
    return out;
}

void VirtualDisplayView::setTheme(const Theme& theme) {
    // Kept as well as passed on, because rows that refresh() builds later take their theme from
    // here.
    theme_ = theme;
    error_->setTheme(theme);
    manage_->setTheme(theme);
    for (auto* row : rows()) row->setTheme(theme);
}

void VirtualDisplayView::refresh() {
    std::vector<KeyedRows::Row> rows;
    for (const auto& row : model_->rows()) {
        // The click handler lives as long as the row's widget, so it holds the model weakly and
        // does nothing once the model has gone.
        std::weak_ptr<VirtualDisplayRowsModel> weak = model_;
        const auto config = row.config;
        // Each entry has the record's id as its key, a function that builds the widget and one
        // that updates an existing widget. Keying by id lets a renamed or resized record keep its
        // row. The functions capture the row by value, because the list from model_->rows() ends
        // with this loop.
        rows.push_back(
            {row.config.idString(),
             [this, weak, config, row]() -> QWidget* {
                 auto* widget =
                     new VirtualDisplaySwitchRow(context_, [weak, id = config.id](bool on) {
                         // The handler remembers just the id and looks the record up at the click,
                         // as the widget may outlive several edits of it. If the id is no longer
                         // listed, nothing happens.
                         auto model = weak.lock();
                         if (!model) return;
                         // The row's record as the block shows it now.
                         for (const auto& r : model->rows())
                             if (r.config.id == id) return model->setOn(r.config, on);
                     });
                 widget->setTheme(theme_);
                 widget->setRow(row);
                 return widget;
             },
             [row](QWidget& w) { static_cast<VirtualDisplaySwitchRow&>(w).setRow(row); }});
    }
    rows_->setRows(std::move(rows));
    const auto& error = model_->activateError.get();
    error_->setText(error ? QString::fromStdString(*error) : QString());
    // The number of rows and the failure line affect the height, so the surrounding layout has to
    // ask for the size again.
    updateGeometry();
}

}  // namespace lumaren
