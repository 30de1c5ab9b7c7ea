/*
 * Builds the rows for the brightness route, auto brightness, Extra Brightness and HDR. They share
 * one loop: a user's action calls a service or a model, the change comes back through a
 * notification or a published value, and the controls are then set again from the current state.
 * Where a refresh sets the picker or the auto-brightness switches, their signals are blocked so
 * that it does not count as a new choice. The last two views differ only in model, icon and label,
 * and share boostSwitchRow.
 */
#include "LumarenApp/views/brightness/BrightnessSwitchViews.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "LumarenApp/views/brightness/BrightnessRouteTexts.hpp"
#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/FormPicker.hpp"
#include "LumarenApp/views/foundation/QtText.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/panel/CurtainReveal.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/panel/SettingSwitchRow.hpp"

namespace lumaren {

// ---- Route picker ----

BrightnessControlPicker::BrightnessControlPicker(RowContext context,
                                                 BrightnessViewCalls& brightness,
                                                 platform::NotificationCenter& notifications,
                                                 std::shared_ptr<DisplayInfo> display,
                                                 QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      brightness_(brightness),
      display_(std::move(display)) {
    setObjectName(QStringLiteral("BrightnessControlPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* controls = new QWidget;
    auto* line = new QHBoxLayout(controls);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    keep_ = new QPushButton(context_.text(BrightnessRouteTexts::kKeep), controls);
    picker_ = new QComboBox(controls);
    picker_->setAccessibleName(context_.text(BrightnessRouteTexts::kTitle));
    // The order of the two items is fixed: the activated handler, the flags set on item 0 and the
    // index chosen in refresh all take 0 as hardware and 1 as software.
    picker_->addItem(context_.text(BrightnessRouteTexts::kHardware));
    picker_->addItem(context_.text(BrightnessRouteTexts::kSoftware));
    FormPicker::shape(*picker_);
    line->addWidget(keep_);
    line->addWidget(picker_);
    row_ = new CenteredRow(context_.text(BrightnessRouteTexts::kTitle), QString(), controls, this);
    column->addWidget(row_);

    // Chooses the software route outright. The button shows only while the row reports a fallback.
    QObject::connect(keep_, &QPushButton::clicked, this, [this] {
        brightness_.setBrightnessControl(BrightnessControlRoute::software, display_);
    });
    // Qt emits activated for a choice by the user and not for setCurrentIndex, so refresh cannot
    // start a route change. By now the box already shows the new item, and the refresh below puts
    // it back to the service's route.
    QObject::connect(picker_, &QComboBox::activated, this, [this](int index) {
        const auto route =
            index == 0 ? BrightnessControlRoute::hardware : BrightnessControlRoute::software;
        // The pop-up shows the route only once the service has changed it.
        refresh();
        brightness_.setBrightnessControl(route, display_);
    });
    routeChanged_ = notifications.addObserver(BrightnessService::kRouteChanged,
                                              [this](const platform::Notification&) {
                                                  ++routeChanges_;
                                                  refresh();
                                              });
    displayChanged_ = display_->objectWillChange.connect([this] { refresh(); });
    refresh();
}

// Takes the service's row once and sets the detail line, the Keep button and the picker from it,
// so they agree with each other. It can run at any time and as often as needed.
void BrightnessControlPicker::refresh() {
    const auto r = brightness_.brightnessControlRow(*display_);
    row_->setVisible(r.visible);
    // A hidden row keeps its old contents; the next refresh that shows it sets them all again.
    if (!r.visible) return;
    row_->setDetail(context_.text(BrightnessRouteTexts::detail(r)));
    keep_->setVisible(r.fallback);
    // A combo box can only disable single items through its model. QComboBox uses a
    // QStandardItemModel by default; with another model the cast gives null and this step is
    // skipped.
    if (auto* model = qobject_cast<QStandardItemModel*>(picker_->model()))
        if (auto* hardware = model->item(0)) {
            auto flags = hardware->flags();
            // The hardware item stays in the list but cannot be picked while the service rules it
            // out. The software item is left as it is.
            flags.setFlag(Qt::ItemIsEnabled, r.hardwareSelectable);
            flags.setFlag(Qt::ItemIsSelectable, r.hardwareSelectable);
            hardware->setFlags(flags);
        }
    // Holds until the end of the function, so the index change below reaches no listener.
    const QSignalBlocker quiet(picker_);
    picker_->setCurrentIndex(r.shown == BrightnessControlRoute::hardware ? 0 : 1);
}

void BrightnessControlPicker::setTheme(const Theme& theme) {
    row_->setTheme(theme);
}

// ---- Auto brightness ----

namespace {

QLabel* label(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    // Keeps Qt from reading a text that looks like markup as rich text.
    l->setTextFormat(Qt::PlainText);
    return l;
}

}  // namespace

AutoBrightnessView::AutoBrightnessView(RowContext context, AutoBrightnessService& service,
                                       const platform::Published<DisplayList>& displays,
                                       QWidget* parent)
    : QWidget(parent), context_(std::move(context)), service_(service), displays_(displays) {
    setObjectName(QStringLiteral("AutoBrightnessView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* main = new QHBoxLayout;
    main->setContentsMargins(12, 3, 12, 3);
    main->setSpacing(8);
    icon_ = new MenuItemIcon(
        *context_.loop,
        {"sun.and.horizon.fill", Theme::Tint::orange, service_.isEnabled().get(), 13}, this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = label(context_.text(AutoBrightnessTexts::kTitle), Theme::body(), this);
    // Empty for now; the refresh at the end of the constructor fills it.
    status_ = label(QString(), Theme::font(Theme::kCaptionSize), this);
    // Narrower than the caption in the panel's 308-wide settings section.
    status_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(status_);
    main_ = new SwitchControl(*context_.loop, context_.text(AutoBrightnessTexts::kTitle), this);
    main->addWidget(icon_, 0, Qt::AlignVCenter);
    main->addLayout(texts, 1);
    main->addWidget(main_, 0, Qt::AlignVCenter);
    column->addLayout(main);

    auto* offsets = new QWidget;
    auto* line = new QHBoxLayout(offsets);
    line->setContentsMargins(46, 3, 12, 3);
    line->setSpacing(6);
    auto* offsetTexts = new QVBoxLayout;
    offsetTexts->setSpacing(2);
    offsetsTitle_ =
        label(context_.text(AutoBrightnessTexts::kOffsetsTitle), Theme::callout(), offsets);
    offsetsCaption_ = label(context_.text(AutoBrightnessTexts::kOffsetsCaption),
                            Theme::font(Theme::kCaptionSize), offsets);
    offsetsCaption_->setWordWrap(true);
    offsetTexts->addWidget(offsetsTitle_);
    offsetTexts->addWidget(offsetsCaption_);
    offsets_ = new SwitchControl(*context_.loop, QString(), offsets);
    line->addLayout(offsetTexts, 1);
    line->addWidget(offsets_, 0, Qt::AlignVCenter);
    // The title, caption and switch for the offsets sit in one widget inside the curtain, so
    // refresh opens or closes them together.
    reveal_ = new CurtainReveal(*context_.loop, offsets, false, this);
    column->addWidget(reveal_);

    // Unlike clicked, toggled also fires when code changes the switch. That is why refresh blocks
    // signals around setChecked.
    QObject::connect(main_, &QAbstractButton::toggled, this,
                     [this](bool on) { service_.setEnabled(on); });
    QObject::connect(offsets_, &QAbstractButton::toggled, this,
                     [this](bool on) { service_.setRelativeMode(on); });
    // The service hands out its state read-only; observing it changes nothing.
    const auto observe = [this](const platform::Published<bool>& value) {
        connections_.push_back(const_cast<platform::Published<bool>&>(value).didChange.connect(
            [this](bool) { refresh(); }));
    };
    observe(service_.isEnabled());
    observe(service_.relativeMode());
    connections_.push_back(
        const_cast<platform::Published<DisplayList>&>(displays_).didChange.connect(
            [this](const DisplayList&) { refresh(); }));
    // Gives the labels and switches colours before the owner passes its own theme.
    setTheme(Theme{});
    refresh();
}

// Reads the display list and the service anew and sets each control from them. With the service on
// and no built-in display, the status reports the missing display, the main switch stays usable
// and the offsets are closed; once it is switched off, the next refresh disables it.
void AutoBrightnessView::refresh() {
    const bool unavailable = AutoBrightnessTexts::builtinUnavailable(displays_.get());
    const bool on = service_.isEnabled().get();
    status_->setText(context_.text(AutoBrightnessTexts::statusText(unavailable)));
    icon_->setActive(on);
    {
        // Without the blockers, setChecked would emit toggled and a refresh would call back into
        // the service. The inner scope ends the block as soon as both switches are set.
        const QSignalBlocker a(main_), b(offsets_);
        main_->setChecked(on);
        offsets_->setChecked(service_.relativeMode().get());
    }
    main_->setEnabled(AutoBrightnessTexts::switchEnabled(unavailable, on));
    main_->setAccessibleDescription(context_.text(AutoBrightnessTexts::accessibilityValue(on)));
    reveal_->setExpanded(AutoBrightnessTexts::offsetsShown(unavailable, on));
}

// Switches and icon take the theme themselves; the labels are plain QLabels and have to be
// coloured one by one.
void AutoBrightnessView::setTheme(const Theme& theme) {
    theme_ = theme;
    icon_->setTheme(theme);
    main_->setTheme(theme);
    offsets_->setTheme(theme);
    setTextColour(title_, theme.primary());
    setTextColour(offsetsTitle_, theme.primary());
    setTextColour(status_, theme.secondary());
    setTextColour(offsetsCaption_, theme.secondary());
}

// ---- Extra Brightness and HDR ----

namespace {

// The one switch row of a boost view over its model, filling the view: bound to the model's
// value and the user's flips, shown while the model is visible, read again whenever its value
// changes.
template <class Model>
SettingSwitchRow* boostSwitchRow(QWidget& view, RowContext context, bool inForm, const char* icon,
                                 Theme::Tint tint, const char* label, Model& model,
                                 std::vector<platform::Connection>& connections) {
    auto* column = new QVBoxLayout(&view);
    column->setContentsMargins(0, 0, 0, 0);
    SettingSwitchRow::Options options;
    options.inForm = inForm;
    options.icon = icon;
    options.color = tint;
    options.label = label;
    // Both lambdas hold the model by reference, so it must stay where it is for as long as the row
    // can call them. In both callers it is a member of the view that owns the row.
    auto* row = new SettingSwitchRow(
        std::move(context), options,
        {[&model] { return model.isOn.get(); }, [&model](bool on) { model.userChanged(on); }},
        &view);
    column->addWidget(row);
    // Captures the row as a pointer and the model by reference, so the copy kept in the connection
    // works after this function has returned.
    const auto sync = [row, &model] {
        row->setVisible(model.visible());
        row->refresh();
    };
    connections.push_back(model.isOn.didChange.connect([sync](bool) { sync(); }));
    // didChange reports only later changes, so the first state has to be set by hand.
    sync();
    return row;
}

}  // namespace

// The model is made in the initializer list, so it exists before the row binds to it.
ExtraBrightnessView::ExtraBrightnessView(RowContext context, BoostViewCalls& boost,
                                         platform::NotificationCenter& notifications,
                                         std::shared_ptr<DisplayInfo> display, bool inForm,
                                         QWidget* parent)
    : QWidget(parent), model_(*context.loop, boost, notifications, std::move(display)) {
    setObjectName(QStringLiteral("ExtraBrightnessView"));
    // The context is moved only here, after the initializer list has taken the loop from it.
    row_ = boostSwitchRow(*this, std::move(context), inForm, "sun.max.fill", Theme::Tint::yellow,
                          "Extra Brightness", model_, connections_);
}

void ExtraBrightnessView::setTheme(const Theme& theme) {
    row_->setTheme(theme);
}

// Takes a function that registers a callback for screen changes, where ExtraBrightnessView takes
// the notification center. The function moves into the model, which decides when to use it.
HDRToggleView::HDRToggleView(
    RowContext context, BoostViewCalls& boost,
    std::function<platform::Connection(std::function<void()>)> observeScreenParameters,
    std::shared_ptr<DisplayInfo> display, bool inForm, QWidget* parent)
    : QWidget(parent),
      model_(*context.loop, boost, std::move(observeScreenParameters), std::move(display)) {
    setObjectName(QStringLiteral("HDRToggleView"));
    // Binds the row to the finished model; as in ExtraBrightnessView, the context may be moved now
    // because the model already has its loop.
    row_ = boostSwitchRow(*this, std::move(context), inForm, "tv.fill", Theme::Tint::purple, "HDR",
                          model_, connections_);
}

void HDRToggleView::setTheme(const Theme& theme) {
    row_->setTheme(theme);
}

}  // namespace lumaren
