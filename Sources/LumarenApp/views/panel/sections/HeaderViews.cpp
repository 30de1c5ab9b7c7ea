/*
 * Draws the head of a display's section and keeps it in step with shared state. DisplayHeaderBlock
 * stacks the row, an error line and the optional sliders in one column, and hands the row closures
 * that read or change the panel state. Neither class is told what changed: an observer fires,
 * refresh() reads the current values again, and widgets are made or deleted to match. A click runs
 * the other way, through a closure into the state, and is followed by another refresh().
 */
#include "LumarenApp/views/panel/sections/HeaderViews.hpp"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/foundation/ThemedMenu.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/panel/sections/ConnectionErrors.hpp"
#include "LumarenApp/views/panel/sections/SectionBits.hpp"
#include "LumarenApp/views/panel/sections/SectionModels.hpp"

namespace lumaren {

namespace {
// Shared by sizeHint() and paintEvent(), so the height asked for matches the text drawn.
QFont nameFont() {
    return Theme::font(Theme::kBodySize, QFont::DemiBold);
}
}  // namespace

DisplayRowView::DisplayRowView(RowContext context, Options options, QWidget* parent)
    : PanelRowButton(std::move(context), parent),
      options_(std::move(options)),
      chevron_(*context_.loop, kPanelResize, 0.05) {
    // The chevron jumps to its first angle and expanded_ is set before refresh() runs, so
    // refresh() finds no difference and a new row appears without animating.
    expanded_ = options_.isExpanded && options_.isExpanded();
    chevron_.jumpTo(expanded_ ? 90 : 0);
    // paintEvent() reads the spring's current angle, so each new value only needs a repaint.
    chevron_.onValue = [this](double) { update(); };
    setAccessibleDescription(context_.text("Click to expand the control panel"));
    refresh();
}

void DisplayRowView::refresh() {
    const bool expanded = options_.isExpanded && options_.isExpanded();
    // refresh() also runs for changes unrelated to expansion, so the chevron is sent to 90 (open)
    // or 0 (closed) only when the cached value differs.
    if (expanded != expanded_) {
        expanded_ = expanded;
        chevron_.animateTo(expanded ? 90 : 0);
    }
    const auto& d = *options_.display;
    setAccessibleName(
        header::accessibilityLabel(context_, d.name.get(), d.isMain.get(), expanded_));
    // The setting can change while the panel keeps this row.
    const bool wantSwitch = options_.connectionSwitch && options_.connectionSwitch();
    if (wantSwitch && !switch_) {
        switch_ = new SwitchControl(*context_.loop, QString::fromStdString(d.name.get()), this);
        // The switch is a request, not the record of the state. Turning it off calls disconnect,
        // then refresh() sets it from disconnecting(): if no disconnect is under way it goes back
        // on, otherwise it stays off and disabled.
        connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
            if (!on && options_.disconnect) options_.disconnect();
            refresh();  // refused (too soon after opening): back on at once
        });
        // Making a child sends this row no resize event, and a child added to a visible parent
        // stays hidden until shown, so both steps are done by hand.
        placeSwitch();
        switch_->show();
    } else if (!wantSwitch && switch_) {
        // The pointer is null before the delete starts, so painting and placing fall back to the
        // chevron layout.
        delete std::exchange(switch_, nullptr);
    }
    if (switch_) {
        const bool busy = options_.disconnecting && options_.disconnecting();
        // Without the blocker, setChecked(false) during a disconnect could emit toggled(false) and
        // call disconnect a second time from inside refresh().
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(!busy);
        switch_->setEnabled(!busy);
        switch_->setTheme(theme_);
    }
    updateGeometry();
    update();
}

// The line heights are summed as fractions and rounded up once. For example, a 16.5 high name and
// a 13.2 high caption give 30.7, so 31 plus 8 of padding makes 39.
QSize DisplayRowView::sizeHint() const {
    const QFontMetricsF name(nameFont());
    double h = name.height();
    if (options_.display->currentDisplayMode.get())
        h += 1 + QFontMetricsF(Theme::caption()).height();
    return {kWidth, static_cast<int>(std::ceil(h)) + 2 * kPaddingV};
}

// The closure changes the state first and refresh() then reads it back. An extra refresh from the
// block's observer does no harm, because expanded_ already matches by the second pass.
void DisplayRowView::activate() {
    if (options_.onToggleExpand) options_.onToggleExpand();
    refresh();
}

void DisplayRowView::resizeEvent(QResizeEvent* event) {
    PanelRowButton::resizeEvent(event);
    placeSwitch();
}

void DisplayRowView::placeSwitch() {
    if (switch_)
        switch_->setGeometry(width() - kPaddingH - SwitchControl::kWidth,
                             (height() - SwitchControl::kHeight) / 2, SwitchControl::kWidth,
                             SwitchControl::kHeight);
}

void DisplayRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF row = beginPaint(p);
    const auto& d = *options_.display;

    // The text gives way to whichever control is at the right, plus a gap of 8. In a row 300 wide
    // with a control 12 wide, right is 300 - 14 - 12 - 8 = 266 and the text gets 252.
    const double trailing = switch_ ? SwitchControl::kWidth : kChevron;
    const double right = row.width() - kPaddingH - trailing - 8;
    if (!switch_)
        paintChevron(p, QPointF(row.width() - kPaddingH - kChevron / 2, row.height() / 2),
                     chevron_.value(), theme_);

    const QFontMetricsF nameMetrics(nameFont());
    const auto size = header::sizeText(d.currentDisplayMode.get());
    const QFontMetricsF captionMetrics(Theme::caption());
    // Name, 1 pixel gap and caption are centred as one block; with no size text the name alone is
    // centred.
    const double block = nameMetrics.height() + (size.isEmpty() ? 0 : 1 + captionMetrics.height());
    double y = (row.height() - block) / 2;
    const double width = right - kPaddingH;
    p.setFont(nameFont());
    p.setPen(theme_.primary());
    p.drawText(QRectF(kPaddingH, y, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(QString::fromStdString(d.name.get()), Qt::ElideRight, width));
    if (!size.isEmpty()) {
        y += nameMetrics.height() + 1;
        p.setFont(Theme::caption());
        p.setPen(theme_.secondary());
        p.drawText(QRectF(kPaddingH, y, width, captionMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, size);
    }
}

QMenu* DisplayRowView::makeContextMenu() {
    auto* menu = new ThemedMenu(theme_, this);
    // The menu deletes itself once closed, so callers must not keep the pointer after that. Until
    // then this row owns it as its parent.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* open = menu->addItem("display", context_.text("Open in System Settings"));
    connect(open, &QAction::triggered, this, [this] {
        if (options_.openURL) options_.openURL(header::kDisplaysSettingsURL);
    });
    menu->addSeparator();
    auto* copy = menu->addItem("doc.on.doc", context_.text("Copy Display Name"));
    // The name is read when the item is chosen, so a rename while the menu is open is still copied
    // correctly.
    connect(copy, &QAction::triggered, this, [this] {
        if (!options_.pasteboard) return;
        options_.pasteboard->clear();
        (void)options_.pasteboard->setText(options_.display->name.get());
    });
    return menu;
}

void DisplayRowView::contextMenuEvent(QContextMenuEvent* event) {
    // Shown as a tracked menu: the panel stays open while it is up.
    makeContextMenu()->popup(event->globalPos());
    event->accept();
}

// ---- The block ----

DisplayHeaderBlock::DisplayHeaderBlock(Dependencies d, QWidget* parent)
    : QWidget(parent), d_(std::move(d)) {
    column_ = new QVBoxLayout(this);
    column_->setSpacing(0);
    column_->setContentsMargins(0, topInset(), 0, 0);

    const auto id = d_.display->displayID;
    // Evaluated on every row refresh, so a changed setting takes effect without making a new row.
    const auto connectionSwitch = [this] {
        return !header::chevronShown(d_.disconnectSupported,
                                     d_.showConnectionSwitches && d_.showConnectionSwitches());
    };
    // The options are filled by position and must follow the field order of Options. Several
    // fields share a type, such as isExpanded, connectionSwitch and disconnecting, so a swap would
    // still compile.
    row_ = new DisplayRowView(
        d_.context,
        {d_.display, [this, id] { return d_.state.expandedDisplayIDs->count(id) > 0; },
         [this, id] { header::toggleExpanded(d_.state, id); }, connectionSwitch, d_.disconnect,
         d_.disconnecting, d_.openURL, d_.pasteboard},
        this);
    column_->addWidget(row_);

    error_ = new SectionText({Theme::caption(), [](const Theme&) { return QColor(255, 59, 48); },
                              QMargins(14, 0, 14, 4)},
                             this);
    column_->addWidget(error_);

    if (d_.makeBrightnessSlider) {
        // The factory may be unset or return null. This slider is made once, unlike the volume
        // slider, which refresh() adds and removes.
        if ((brightness_ = d_.makeBrightnessSlider())) {
            brightness_->setContentsMargins(0, 0, 0, 4);
            column_->addWidget(brightness_);
        }
    }

    const auto uuid = d_.display->displayUUID();
    const auto again = [this] { refresh(); };
    // Expansion affects only the row, so this observer skips the full refresh that the others run.
    observers_.push_back(
        d_.state.expandedDisplayIDs.didChange.connect([this](const auto&) { row_->refresh(); }));
    observers_.push_back(
        d_.state.firstDisplayUUID.didChange.connect([again](const auto&) { again(); }));
    observers_.push_back(d_.errors.messages.didChange.connect([again](const auto&) { again(); }));
    observers_.push_back(d_.display->name.didChange.connect([again](const auto&) { again(); }));
    observers_.push_back(d_.display->isMain.didChange.connect([again](const auto&) { again(); }));
    observers_.push_back(
        d_.display->currentDisplayMode.didChange.connect([again](const auto&) { again(); }));
    observers_.push_back(
        d_.display->volumeSupported.didChange.connect([again](const auto&) { again(); }));
    if (d_.observeSettings)
        for (auto& c : d_.observeSettings(again)) observers_.push_back(std::move(c));
    if (d_.observeConnections) observers_.push_back(d_.observeConnections(again));
    // Runs after the brightness slider is in the column, because refresh() appends the volume
    // slider at the end and it belongs below.
    refresh();
}

int DisplayHeaderBlock::topInset() const {
    return header::topInset(d_.state.firstDisplayUUID.get(), d_.display->displayUUID());
}

void DisplayHeaderBlock::setTheme(const Theme& theme) {
    row_->setTheme(theme);
    error_->setTheme(theme);
}

void DisplayHeaderBlock::refresh() {
    // The inset depends on which display is first, which can change while the block lives, so it
    // is applied again each time.
    column_->setContentsMargins(0, topInset(), 0, 0);
    row_->refresh();
    const auto message = d_.errors.message(d_.display->displayUUID());
    // A null string empties the error line, which hides it and frees its space in the column.
    error_->setText(message ? QString::fromStdString(*message) : QString());
    const bool volume = header::volumeShown(d_.showVolumeSliders && d_.showVolumeSliders(),
                                            d_.display->volumeSupported.get());
    // The check on volume_ keeps repeated refreshes from adding a second slider.
    if (volume && !volume_ && d_.makeVolumeSlider) {
        if ((volume_ = d_.makeVolumeSlider())) {
            volume_->setContentsMargins(0, 0, 0, 4);
            column_->addWidget(volume_);
        }
    } else if (!volume && volume_) {
        // Clearing the pointer lets a later refresh() build a new slider when the setting or the
        // display's support comes back.
        column_->removeWidget(volume_);
        delete volume_;
        volume_ = nullptr;
    }
    updateGeometry();
}

}  // namespace lumaren
