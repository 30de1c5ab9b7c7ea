/*
 * Widgets for the panel's global rows: keep-awake with its list of durations, settings, updates,
 * the footer with quit, and the system's auto-brightness switch. They decide little themselves: a
 * model, service or callback does the work, and a refresh, rebuild or sync method reads the result
 * back into the widgets. A flipped switch is handed to its model first and then set to what the
 * model reports, so it falls back when the change was not accepted. Changes from elsewhere arrive
 * through connections held as members and run those same methods. Callbacks are attached late in
 * the constructors, since the methods they call need the child widgets in place.
 */
#include "LumarenApp/views/panel/sections/GlobalRowViews.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "LumarenApp/settings/SettingsNeighbours.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/panel/SettingSwitchRow.hpp"
#include "LumarenApp/views/panel/UpdateRow.hpp"
#include "LumarenApp/views/panel/sections/SectionBits.hpp"

namespace lumaren {

namespace {}  // namespace

// ---- Keep-awake ----

KeepAwakeRow::KeepAwakeRow(std::shared_ptr<KeepAwakeModel> model, QWidget* parent)
    : PanelRowButton(model->context(), parent),
      model_(std::move(model)),
      chevron_(*context_.loop, kPanelResize, 0.05),
      badge_(*context_.loop, kPanelResize, 0.002) {
    // Both animators start at the model's present state, so a row created while the list is open
    // has its chevron at 90 from the outset.
    chevron_.jumpTo(model_->listOpen() ? 90 : 0);
    chevron_.onValue = [this](double) { update(); };
    badge_.jumpTo(model_->isActive() ? 1 : 0);
    badge_.onValue = [this](double) { update(); };
    setAccessibleName(context_.text("Keep Awake"));
    switch_ = new SwitchControl(*context_.loop, context_.text("Keep Awake"), this);
    // Set before toggled is connected; the other way round, an active model would get a setSwitch
    // call merely because the row was built.
    switch_->setChecked(model_->isActive());
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
        model_->setSwitch(on);
        refresh();  // a refused assertion springs the switch back
    });
    // A generic lambda, since the observed values differ in type. The value passed in is ignored:
    // refresh reads everything from the model again.
    auto again = [this](const auto&) { refresh(); };
    observers_.push_back(model_->service().isActive.didChange.connect(again));
    observers_.push_back(model_->service().until.didChange.connect(again));
    observers_.push_back(model_->state().showKeepAwakeTimes.didChange.connect(again));
    // Fills caption_, which is empty until now, and gives the switch its first theme.
    refresh();
}

// The base goes first because refresh passes theme_ on to the switch.
void KeepAwakeRow::setTheme(const Theme& theme) {
    PanelRowButton::setTheme(theme);
    refresh();
}

// Brings switch, badge, chevron and caption in line with the model. It can be called at any time
// and as often as wished: with nothing changed it writes no new state and only asks for a repaint.
void KeepAwakeRow::refresh() {
    const bool on = model_->isActive();
    if (switch_->isChecked() != on) {
        // Without the blocker, setChecked would emit toggled, which calls the model's setSwitch
        // and then this method again, turning a mere display update into a user command.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(on);
    }
    switch_->setTheme(theme_);
    badge_.animateTo(on ? 1 : 0);
    chevron_.animateTo(model_->listOpen() ? 90 : 0);
    const auto caption = model_->caption();
    // The caption decides whether the row has one or two lines of text, so sizeHint may change
    // with it and the layout has to ask again. An unchanged caption spares that new layout.
    if (caption != caption_) {
        caption_ = caption;
        updateGeometry();
    }
    update();
}

// The height follows the text but never drops below kHeight. With a body line of 16 and a caption
// of 13.2, the text takes 16 + 1 + 13.2 = 30.2, rounded up to 31 before the padding above and
// below is added. The gap of 1 must match the one in paintEvent.
QSize KeepAwakeRow::sizeHint() const {
    double h = QFontMetricsF(Theme::body()).height();
    if (!caption_.isEmpty()) h += 1 + QFontMetricsF(Theme::caption()).height();
    return {kWidth, std::max(kHeight, static_cast<int>(std::ceil(h)) + 2 * kPaddingV)};
}

// Nothing is refreshed here; the constructor's observer on showKeepAwakeTimes does that once the
// value changes.
void KeepAwakeRow::activate() {
    model_->chevronTap();
}

void KeepAwakeRow::resizeEvent(QResizeEvent* event) {
    PanelRowButton::resizeEvent(event);
    // The switch is in no layout, so it is placed by hand at the right edge. paintEvent works out
    // the same left edge for itself; change both together, or the chevron and text will run into
    // the switch.
    switch_->setGeometry(width() - kPaddingH - SwitchControl::kWidth,
                         (height() - SwitchControl::kHeight) / 2, SwitchControl::kWidth,
                         SwitchControl::kHeight);
}

void KeepAwakeRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF row = beginPaint(p);
    const double cy = row.height() / 2;
    MenuItemIcon::paint(p, badgeFrame(cy), {"cup.and.saucer.fill", Theme::Tint::orange, true, 13},
                        badge_.value(), theme_);
    // The row is measured from the right: switch, then chevron. The text gets what remains between
    // the chevron and the badge, and is elided to that width.
    const double switchLeft = row.width() - kPaddingH - SwitchControl::kWidth;
    const double chevronLeft = switchLeft - kSpacing - kChevron;
    paintChevron(p, QPointF(chevronLeft + kChevron / 2, cy), chevron_.value(), theme_);

    const double left = kPaddingH + MenuItemIcon::kSize + kSpacing;
    const double width = chevronLeft - kSpacing - left;
    const QFontMetricsF body(Theme::body());
    const QFontMetricsF caption(Theme::caption());
    // Title and caption are centred as one block. In a row 44 high, with lines of 16 and 13, the
    // block is 30, so the title starts at 7 and the caption at 7 + 16 + 1 = 24. Without a caption
    // the title alone is centred.
    const double block = body.height() + (caption_.isEmpty() ? 0 : 1 + caption.height());
    double y = (row.height() - block) / 2;
    p.setFont(Theme::body());
    p.setPen(theme_.primary());
    p.drawText(QRectF(left, y, width, body.height()), Qt::AlignLeft | Qt::AlignVCenter,
               body.elidedText(context_.text("Keep Awake"), Qt::ElideRight, width));
    if (!caption_.isEmpty()) {
        y += body.height() + 1;
        p.setFont(Theme::caption());
        p.setPen(theme_.secondaryReadable());
        p.drawText(QRectF(left, y, width, caption.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   caption.elidedText(caption_, Qt::ElideRight, width));
    }
}

// The base is constructed before model_, so model->context() reads the pointer before it is moved
// from.
KeepAwakeChoiceRow::KeepAwakeChoiceRow(std::shared_ptr<KeepAwakeModel> model,
                                       KeepAwakeDuration duration, QWidget* parent)
    : PanelRowButton(model->context(), parent), model_(std::move(model)), duration_(duration) {
    refresh();
}

void KeepAwakeChoiceRow::refresh() {
    setAccessibleName(model_->label(duration_));
    // Must come before setChecked, which QAbstractButton ignores on a button that is not
    // checkable.
    setCheckable(true);
    setChecked(isSelected());
    update();
}

// A checkable button flips its own state on a click, so refresh reads the selection back from the
// model instead of relying on that flip. The sibling rows follow through the observers of
// KeepAwakeTimesBlock.
void KeepAwakeChoiceRow::activate() {
    model_->pick(duration_);
    refresh();
}

void KeepAwakeChoiceRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF row = beginPaint(p);
    constexpr double kMark = 12;
    if (isSelected())
        SymbolIcons::draw(p, "checkmark",
                          QRectF(kPaddingH, (row.height() - kMark) / 2, kMark, kMark), kMark,
                          theme_.accent());
    // The width of the checkmark is kept free in unselected rows too, so the labels stay aligned
    // and do not shift when the choice moves.
    const double left = kPaddingH + kMark + kSpacing;
    const QFontMetricsF body(Theme::body());
    p.setFont(Theme::body());
    p.setPen(theme_.primary());
    p.drawText(
        QRectF(left, 0, row.width() - left - kPaddingH, row.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        body.elidedText(model_->label(duration_), Qt::ElideRight, row.width() - left - kPaddingH));
}

KeepAwakeTimesBlock::KeepAwakeTimesBlock(std::shared_ptr<KeepAwakeModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 2);
    for (const auto d : kKeepAwakeDurations) {
        // Each row is a child of this block, which deletes it; rows_ only points to them.
        auto* row = new KeepAwakeChoiceRow(model_, d, this);
        rows_.push_back(row);
        column->addWidget(row);
    }
    // A new choice affects two rows, the one losing the checkmark and the one gaining it, so all
    // of them are refreshed.
    auto again = [this](const auto&) {
        for (auto* r : rows_) r->refresh();
    };
    observers_.push_back(model_->service().isActive.didChange.connect(again));
    observers_.push_back(model_->service().duration.didChange.connect(again));
}

void KeepAwakeTimesBlock::setTheme(const Theme& theme) {
    for (auto* r : rows_) r->setTheme(theme);
}

// ---- Settings ----

AdvancedSettingsRow::AdvancedSettingsRow(RowContext context, std::function<void()> action,
                                         QWidget* parent)
    : PanelRowButton(std::move(context), parent), action_(std::move(action)) {
    setAccessibleName(context_.text("Advanced Settings…"));
}

void AdvancedSettingsRow::activate() {
    // Calling an empty std::function throws, so without an action the click does nothing.
    if (action_) action_();
}

void AdvancedSettingsRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBadgeAndTitle(p, {"slider.horizontal.3", Theme::Tint::blue, false, 13}, 0,
                       context_.text("Advanced Settings…"));
}

// Creates the rows once, in their final order. Later changes only show or hide them in rebuild, so
// the pointers stay valid for the life of the view.
SettingsView::SettingsView(Dependencies d, QWidget* parent) : QWidget(parent), d_(std::move(d)) {
    column_ = new QVBoxLayout(this);
    column_->setSpacing(0);
    column_->setContentsMargins(0, 6, 0, 6);
    // An empty factory and a null result both leave autoBrightness_ null, and the column then
    // starts with the combined brightness row. addWidget makes a hosted view a child of this one,
    // which thereby owns it.
    if (d_.makeAutoBrightness && (autoBrightness_ = d_.makeAutoBrightness()))
        column_->addWidget(autoBrightness_);
    combinedBrightness_ = new SettingSwitchRow(
        d_.context, {false, "sun.min.fill", Theme::Tint::yellow, "Show Combined Brightness", false},
        d_.showCombinedBrightness, this);
    column_->addWidget(combinedBrightness_);
    combinedVolume_ = new SettingSwitchRow(
        d_.context, {false, "hifispeaker.2.fill", Theme::Tint::blue, "Show Combined Volume", false},
        d_.showCombinedVolume, this);
    column_->addWidget(combinedVolume_);

    promptBlock_ = new QWidget(this);
    auto* prompt = new QVBoxLayout(promptBlock_);
    prompt->setContentsMargins(0, 4, 0, 4);
    prompt->setSpacing(6);
    // The binding's two lambdas capture this shared pointer by value, so they keep the trust
    // object alive themselves and do not depend on d_.
    auto trust = d_.trust;
    prompt_ = new SettingSwitchRow(
        d_.context, {false, "keyboard", Theme::Tint::blue, "Brightness and volume keys", false},
        Binding<bool>{[trust] { return trust->requesting(); },
                      [trust](bool on) { trust->setRequesting(on); }},
        promptBlock_);
    prompt->addWidget(prompt_);
    promptCaption_ =
        new SectionText({Theme::caption(), [](const Theme& t) { return t.secondary(); },
                         QMargins(12, 0, 12, 0), true},
                        promptBlock_);
    promptCaption_->setText(d_.context.text(
        "Lets them control external displays. Needs Accessibility access once, no restart."));
    prompt->addWidget(promptCaption_);
    column_->addWidget(promptBlock_);

    advanced_ = new AdvancedSettingsRow(d_.context, d_.openAdvancedSettings, this);
    column_->addWidget(advanced_);
    version_ =
        new SectionText({Theme::caption(), [](const Theme& t) { return t.secondaryReadable(); },
                         QMargins(12, 0, 12, 0)},
                        this);
    version_->setText(versionText());
    column_->addWidget(version_);

    observers_.push_back(d_.trust->changed.connect([this] { rebuild(); }));
    // The observe callback is optional. The connections it returns are moved into observers_, next
    // to the one for trust.
    if (d_.observe)
        for (auto& c : d_.observe([this] { rebuild(); })) observers_.push_back(std::move(c));
    // Comes last because it touches the switch rows and the prompt block, which must all exist by
    // now.
    rebuild();
}

QString SettingsView::versionText() const {
    return d_.context.text("Lumaren v") + QString::fromStdString(d_.version);
}

// Works out which rows apply and shows just those. A missing displays callback counts as no
// displays, a missing showVolumeSliders as false.
void SettingsView::rebuild() {
    shown_ = settingsRows(d_.displays ? d_.displays() : std::vector<SettingsDisplay>{},
                          d_.showVolumeSliders && d_.showVolumeSliders(), d_.trust->isTrusted());
    combinedBrightness_->setVisible(shown_.combinedBrightness);
    combinedVolume_->setVisible(shown_.combinedVolume);
    // Hides or shows the prompt's switch and its caption together, along with the margins around
    // them.
    promptBlock_->setVisible(shown_.permissionPrompt);
    // Hidden rows are refreshed as well, so that they hold the current value when they appear.
    combinedBrightness_->refresh();
    combinedVolume_->refresh();
    prompt_->refresh();
    updateGeometry();
}

void SettingsView::setTheme(const Theme& theme) {
    theme_ = theme;
    combinedBrightness_->setTheme(theme);
    combinedVolume_->setTheme(theme);
    prompt_->setTheme(theme);
    promptCaption_->setTheme(theme);
    advanced_->setTheme(theme);
    version_->setTheme(theme);
}

// ---- Update and footer ----

UpdateBlockView::UpdateBlockView(RowContext context, UpdateServiceCalls& update, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), update_(update) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // Subscribed after the column is set up, so refresh finds the layout whenever the first call
    // comes.
    observer_ = update_.latestVersion().subscribe([this](const auto& v) { refresh(v); });
}

void UpdateBlockView::refresh(const std::optional<std::string>& version) {
    // Skips the work when the same version is reported again, so the existing row stays. The
    // second test also demands that a row exists exactly when there is a version; if the two
    // disagree, the row is made anew.
    if (version == shown_ && (row_ != nullptr) == version.has_value()) return;
    shown_ = version;
    // Deleting the widget also takes it out of the layout and of its parent's children. On the
    // first call row_ is null, which delete accepts.
    delete row_;
    row_ = nullptr;
    if (version) {
        auto* row = new UpdateRow(
            context_, *version, [this] { update_.installUpdate(); }, this);
        // A row may be created long after setTheme was called on the block, so it gets the stored
        // theme here.
        row->setTheme(theme_);
        row_ = row;
        column_->addWidget(row_);
    }
    updateGeometry();
}

void UpdateBlockView::setTheme(const Theme& theme) {
    theme_ = theme;
    // row_ is held as a plain QWidget. Without a row the cast gives null and only theme_ is kept,
    // for the next row.
    if (auto* row = dynamic_cast<UpdateRow*>(row_)) row->setTheme(theme);
}

// The guard is cleared in the lambda's own copy before the base sees the context, so the caller's
// context keeps its guard for other rows.
QuitRow::QuitRow(RowContext context, std::function<void()> quit, QWidget* parent)
    : PanelRowButton(
          [context]() mutable {
              context.guard = nullptr;  // quitting never waits for the tap guard
              return context;
          }(),
          parent),
      quit_(std::move(quit)) {
    setAccessibleName(context_.text("Quit Lumaren"));
}

void QuitRow::activate() {
    if (quit_) quit_();
}

void QuitRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF row = beginPaint(p);
    p.setFont(Theme::body());
    p.setPen(theme_.primary());
    p.drawText(QRectF(kPaddingH, 0, row.width() - 2 * kPaddingH, row.height()),
               Qt::AlignLeft | Qt::AlignVCenter, context_.text("Quit Lumaren"));
}

namespace {
// A borderless link-like button of the footer.
class FooterButton final : public QAbstractButton {
public:
    FooterButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
    }
    void setTheme(const Theme& theme) {
        theme_ = theme;
        update();
    }
    // Fractions are rounded up so the text is not cut off. A text 52.3 wide and 15.6 high gives 53
    // + 8 = 61 by 16 + 4 = 20.
    QSize sizeHint() const override {
        const QFontMetricsF m(Theme::body());
        return {static_cast<int>(std::ceil(m.horizontalAdvance(text()))) + 8,
                static_cast<int>(std::ceil(m.height())) + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(Theme::body());
        p.setPen(isDown() ? theme_.secondary() : theme_.primary());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    Theme theme_;
};
}  // namespace

PanelFooterBlock::PanelFooterBlock(RowContext context, std::function<void(const std::string&)> open,
                                   std::function<void()> quit, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    // The divider is painted in the first pixel row under the top margin.
    column->setContentsMargins(0, 1, 0, 8);
    auto* links = new QHBoxLayout;
    links->setContentsMargins(6, 6, 6, 6);
    // Equal stretches here and after the second button keep the pair centred at any panel width.
    links->addStretch(1);
    settings_ = new FooterButton(context.text("Settings…"), this);
    feedback_ = new FooterButton(context.text("Feedback"), this);
    links->addWidget(settings_);
    links->addSpacing(8);
    links->addWidget(feedback_);
    links->addStretch(1);
    column->addLayout(links);
    column->addSpacing(4);
    quit_ = new QuitRow(context, std::move(quit), this);
    column->addWidget(quit_);
    // Each of the two closures holds its own copy of open, which therefore outlives the
    // constructor's parameter. The string names the page to open; with an empty open the click is
    // ignored.
    connect(settings_, &QAbstractButton::clicked, this, [open] {
        if (open) open("general");
    });
    connect(feedback_, &QAbstractButton::clicked, this, [open] {
        if (open) open("feedback");
    });
}

void PanelFooterBlock::setTheme(const Theme& theme) {
    theme_ = theme;
    // These casts hold because the constructor assigns nothing but FooterButton objects to both
    // members. The members have the base type since FooterButton is local to this source file.
    static_cast<FooterButton*>(settings_)->setTheme(theme);
    static_cast<FooterButton*>(feedback_)->setTheme(theme);
    quit_->setTheme(theme);
    update();
}

void PanelFooterBlock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The platform divider at a quarter of its opacity.
    QColor divider = theme_.dark ? Theme::white(1.0, 0.25 * 0.25) : Theme::black(0.25 * 0.25);
    // Inset by 12 at both ends: at a width of 300 the line runs from 12 to 288. Its height of 1
    // fills exactly the column's top margin, so no child covers it.
    p.fillRect(QRectF(12, 0, width() - 24, 1), divider);
}

// ---- The system's auto-brightness switch ----

SystemAutoBrightnessView::SystemAutoBrightnessView(RowContext context,
                                                   std::shared_ptr<SystemAutoBrightnessModel> model,
                                                   platform::Workspace& workspace, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), model_(std::move(model)) {
    const auto label = context_.text("Automatically adjust brightness");
    setAccessibleName(label);
    switch_ = new SwitchControl(*context_.loop, label, this);
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
        // The sync that follows puts the switch back if the model did not take the new value.
        model_->set(on);
        sync();
    });
    // The system answers off the main loop; the switch shows each answer as it comes.
    model_->changed = [this] { sync(); };
    activated_ = workspace.observe(platform::WorkspaceEvent::appDidBecomeActive, *context_.loop,
                                   [this] { model_->sync(); });
    // Asked for only after changed is set, so that an answer has a callback to reach. The sync
    // below shows what the model knows until then.
    model_->lookUp();
    sync();
}

SystemAutoBrightnessView::~SystemAutoBrightnessView() {
    // The model is shared and may outlive this view, while its callback holds a plain this; left
    // in place, a late answer would call into a destroyed widget.
    model_->changed = nullptr;
}

void SystemAutoBrightnessView::sync() {
    const bool shown = model_->isShown();
    if (shown != shown_) {
        // Stored before updateGeometry, because sizeHint reads shown_ to choose between a full row
        // and no size.
        shown_ = shown;
        switch_->setVisible(shown);
        updateGeometry();
        // The answer may come while no window shows the row (a page laid out off screen),
        // where the toolkit tells no layout above of the new height: each is told here, and the
        // holder hears of it as it would from a row made at its size.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* layout = w->layout()) layout->invalidate();
        // Posted rather than sent: Qt takes ownership of the event and delivers it from the event
        // loop, after this method has finished updating the switch.
        if (auto* holder = parentWidget())
            QCoreApplication::postEvent(holder, new QEvent(QEvent::LayoutRequest));
    }
    if (switch_->isChecked() != model_->isOn()) {
        // Blocked for the same reason as in KeepAwakeRow: a state read from the model must not go
        // back to it as a user's choice.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(model_->isOn());
    }
    update();
}

void SystemAutoBrightnessView::setTheme(const Theme& theme) {
    theme_ = theme;
    switch_->setTheme(theme);
    update();
}

QSize SystemAutoBrightnessView::sizeHint() const {
    // An unavailable row takes up no space but is not itself hidden, so showEvent can still run
    // and ask the model again.
    return shown_ ? QSize(PanelRowButton::kWidth, PanelRowButton::kHeight) : QSize(0, 0);
}

void SystemAutoBrightnessView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Asks the model anew each time the view is shown; a change comes back through its changed
    // callback.
    model_->sync();
}

void SystemAutoBrightnessView::resizeEvent(QResizeEvent*) {
    switch_->setGeometry(width() - PanelRowButton::kPaddingH - SwitchControl::kWidth,
                         (height() - SwitchControl::kHeight) / 2, SwitchControl::kWidth,
                         SwitchControl::kHeight);
}

void SystemAutoBrightnessView::paintEvent(QPaintEvent*) {
    if (!shown_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(Theme::body());
    p.setPen(theme_.primary());
    p.drawText(
        QRectF(PanelRowButton::kPaddingH, 0, width() - 2 * PanelRowButton::kPaddingH, height()),
        Qt::AlignLeft | Qt::AlignVCenter, context_.text("Automatically adjust brightness"));
}

}  // namespace lumaren
