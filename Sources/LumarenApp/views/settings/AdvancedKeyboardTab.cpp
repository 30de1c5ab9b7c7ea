/*
 * Builds the keyboard page: a box of rows that say which displays the brightness and volume keys
 * act on and, if asked for, a box of shortcut recorders. The recorders are made once, while
 * rebuildRouting() describes the routing rows anew whenever the permission, a key target or the
 * displays change. Edits go through bindings into the settings or the model, and the change
 * signals of those bring the page up to date. A change of the selected displays only refreshes the
 * switches in place. Rows and boxes find each other through properties set on the row widgets.
 */
#include "LumarenApp/views/settings/AdvancedKeyboardTab.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/services/HotkeyService.hpp"
#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/KeyedRows.hpp"
#include "LumarenApp/views/foundation/QtText.hpp"
#include "LumarenApp/views/panel/SettingSwitchRow.hpp"
#include "LumarenApp/views/settings/SettingsGroup.hpp"
#include "LumarenApp/views/settings/SettingsPopUp.hpp"
#include "LumarenApp/views/settings/ShortcutRecorderRow.hpp"

namespace lumaren {

namespace {

using Row = KeyboardPageModel::Row;

constexpr int kKeyboardRowPaddingH = 12;
constexpr int kKeyboardRowPaddingV = 5;
constexpr int kKeyboardSectionSpacing = 18;
// Names of dynamic properties on a row widget. The first marks it as a row, which FormSection
// looks for when it draws hairlines; the second holds the widget inside it, which innerOf() hands
// back.
constexpr const char* kFormRow = "formRow";
constexpr const char* kInner = "formRowInner";

// One section of a grouped form: the settings pages' box behind its rows, a hairline between
// two rows. The rows are the widgets inside marked as form rows.
class FormSection final : public QWidget {
public:
    explicit FormSection(QWidget* content, QWidget* parent = nullptr) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 3, 0, 3);
        layout->setSpacing(0);
        layout->addWidget(content);
    }
    void setTheme(const Theme& theme) {
        theme_ = theme;
        update();
    }

protected:
    // The rows may lie at any depth, so they are searched for and their tops mapped to this
    // widget. Sorting makes the first entry the topmost row, which gets no line: tops of 3, 33 and
    // 63 give hairlines at 33 and 63. Hidden rows are left out, so they leave no stray line, and a
    // single row draws none.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        SettingsFormBox::paintBox(p, QRectF(rect()), theme_);
        std::vector<int> tops;
        for (auto* w : findChildren<QWidget*>())
            if (w->property(kFormRow).toBool() && w->isVisibleTo(this))
                tops.push_back(w->mapTo(this, QPoint(0, 0)).y());
        std::sort(tops.begin(), tops.end());
        for (std::size_t i = 1; i < tops.size(); ++i)
            SettingsFormBox::paintHairline(p, tops[i], width(), theme_);
    }

private:
    Theme theme_;
};

// A form row around `inner`, with the form's padding.
QWidget* padded(QWidget* inner, int vertical = kKeyboardRowPaddingV) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kKeyboardRowPaddingH, vertical, kKeyboardRowPaddingH, vertical);
    layout->addWidget(inner);
    row->setProperty(kFormRow, true);
    row->setProperty(kInner, QVariant::fromValue(static_cast<QObject*>(inner)));
    return row;
}

// The widget a form row was made around (its types carry no run-time type of the toolkit's, so
// the row remembers it).
template <class T>
T* innerOf(QWidget* row) {
    // The cast to T is unchecked, so the caller must know from the row's key what it was made
    // around. A null row, or one without the property, gives null.
    return row ? static_cast<T*>(qobject_cast<QWidget*>(row->property(kInner).value<QObject*>()))
               : nullptr;
}

// A picker row: the title on the leading side, the pop-up on the trailing one.
QWidget* pickerRow(const QString& title, QComboBox* picker, const Theme& theme) {
    auto* inner = new QWidget;
    auto* layout = new QHBoxLayout(inner);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, inner);
    label->setFont(Theme::body());
    label->setTextFormat(Qt::PlainText);
    setTextColour(label, theme.primary());
    picker->setParent(inner);
    picker->setFont(Theme::body());
    picker->setAccessibleName(title);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(picker);
    auto* row = padded(inner);
    // padded() has stored the wrapper with the title and the pop-up; this points the property at
    // the pop-up itself. innerOf<SettingsPopUp>() depends on it, as it would otherwise cast a
    // plain widget.
    row->setProperty(kInner, QVariant::fromValue(static_cast<QObject*>(picker)));
    return row;
}

}  // namespace

// model_ is made from parts of d_, so d_ has to be declared ahead of it in the class. The displays
// are passed as a function, so the model gets the list as it is at each call rather than a copy
// from now.
AdvancedKeyboardTab::AdvancedKeyboardTab(KeyboardPageDependencies dependencies, bool shortcuts,
                                         QWidget* parent)
    : QWidget(parent),
      d_(std::move(dependencies)),
      shortcuts_(shortcuts),
      model_({.settings = d_.settings,
              .displays = [m = &d_.displayManager] { return m->displays.get(); },
              .input = d_.input,
              .demo = d_.demo,
              .requestAccess = d_.requestAccess}) {
    // With a fixed vertical policy the page is as tall as its size hint, which is why
    // rebuildRouting() ends by announcing new geometry.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kKeyboardSectionSpacing);

    routing_ = new KeyedRows;
    auto* routingSection = new FormSection(routing_, this);
    routingSection_ = routingSection;
    layout_->addWidget(routingSection_);

    if (shortcuts_) {
        auto* column = new QWidget;
        auto* rows = new QVBoxLayout(column);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        auto& settings = d_.settings;
        for (const auto& row : KeyboardPageModel::shortcutRows()) {
            // An entry without a setting is explanatory text between the recorders, not a
            // shortcut.
            if (!row.setting) {
                auto* caption = new QLabel(d_.context.text(row.text));
                caption->setObjectName(QStringLiteral("caption"));
                caption->setFont(Theme::caption());
                caption->setTextFormat(Qt::PlainText);
                caption->setWordWrap(true);
                captions_.push_back(caption);
                rows->addWidget(padded(caption, 4));
                continue;
            }
            const auto member = row.setting;
            auto* recorder = new ShortcutRecorderRow(
                d_.context, {d_.notifications, d_.hotkeys, &d_.input},
                {.label = row.text,
                 .shortcut = {[&settings, member] { return (settings.*member).get(); },
                              [&settings, member](std::optional<KeyboardShortcut> shortcut) {
                                  // The shortcut is not stored directly: assignStaticShortcut()
                                  // gets it together with a function that writes this one member,
                                  // and what reaches the setting is the value that function is
                                  // called with.
                                  settings.assignStaticShortcut(
                                      shortcut, [&settings, member](const auto& value) {
                                          settings.*member = value;
                                      });
                              }},
                 .leadingInset = 0,
                 .stopsOnPanelClose = false});
            // The recorder goes in without padded(), so it has to carry the row mark itself to get
            // its hairline. It has no inner widget stored, and innerOf() gives null for it.
            recorder->setProperty(kFormRow, true);
            recorders_.push_back(recorder);
            rows->addWidget(recorder);
            connections_.push_back((settings.*member).didChange().connect([this](const auto&) {
                refreshRecorders();
            }));
        }
        shortcutsHeader_ = new QLabel(d_.context.text(KeyboardPageModel::kShortcutsHeader), this);
        // Headed as the General page heads its sections.
        shortcutsHeader_->setFont(Theme::callout(QFont::DemiBold));
        shortcutsHeader_->setContentsMargins(SettingsGroup::kTitleInset, 0, 0, 0);
        layout_->addWidget(shortcutsHeader_);
        layout_->setSpacing(kKeyboardSectionSpacing);
        shortcutsSection_ = new FormSection(column, this);
        layout_->addWidget(shortcutsSection_);
        // The header sits close above its section.
        layout_->insertSpacing(layout_->indexOf(shortcutsSection_), 6 - kKeyboardSectionSpacing);
    }

    auto& s = d_.settings;
    // The permission and the two key targets decide which rows there are, so they rebuild the
    // list. The selected displays further down only change what existing switches read, so a
    // refresh is enough.
    connections_.push_back(model_.isTrusted.didChange.connect([this](bool) { rebuildRouting(); }));
    connections_.push_back(
        s.brightnessKeyTarget.didChange().connect([this](const auto&) { rebuildRouting(); }));
    connections_.push_back(
        s.volumeKeyTarget.didChange().connect([this](const auto&) { rebuildRouting(); }));
    connections_.push_back(s.brightnessKeySelectedDisplayUUIDs.didChange().connect(
        [this](const auto&) { refreshSelections(); }));
    connections_.push_back(s.volumeKeySelectedDisplayUUIDs.didChange().connect(
        [this](const auto&) { refreshSelections(); }));
    // The connections to single displays belong to the old list and are renewed before the rows
    // are described again.
    connections_.push_back(d_.displayManager.displays.didChange.connect([this](const auto&) {
        watchDisplays();
        rebuildRouting();
    }));
    connections_.push_back(d_.workspace.observe(platform::WorkspaceEvent::appDidBecomeActive,
                                                *d_.context.loop,
                                                [this] { model_.becameActive(); }));
    watchDisplays();
    // Also makes the first routing rows, as setTheme() ends in rebuildRouting().
    setTheme(theme_);
}

// Clearing in the body comes before any member or child widget is destroyed, so the callbacks
// still find a whole page up to this point.
AdvancedKeyboardTab::~AdvancedKeyboardTab() {
    // Nothing may call back into a page that is going.
    connections_.clear();
    displayConnections_.clear();
}

QWidget* makeAdvancedKeyboardTab(KeyboardPageDependencies dependencies, bool shortcuts,
                                 QWidget* parent) {
    return new AdvancedKeyboardTab(std::move(dependencies), shortcuts, parent);
}

// Runs again after each change of the list. The old connections go first; otherwise a display that
// stays in the list would be connected twice and rebuild the rows twice per change.
void AdvancedKeyboardTab::watchDisplays() {
    // A renamed display, or one whose volume support is learnt, changes its rows.
    displayConnections_.clear();
    for (const auto& d : d_.displayManager.displays.get()) {
        displayConnections_.push_back(
            d->name.didChange.connect([this](const auto&) { rebuildRouting(); }));
        displayConnections_.push_back(
            d->volumeSupported.didChange.connect([this](const auto&) { rebuildRouting(); }));
    }
}

// Each item's tag is the raw value of its target, the same text that pickerSelection() reads out
// and parses back.
std::vector<SettingsPopUp::Item> AdvancedKeyboardTab::pickerItems(bool brightness) const {
    std::vector<SettingsPopUp::Item> items;
    if (brightness)
        for (const auto& [target, title] : KeyboardPageModel::brightnessChoices())
            items.push_back({std::string(rawValue(target)), d_.context.text(title).toStdString()});
    else
        for (const auto& [target, title] : KeyboardPageModel::volumeChoices())
            items.push_back({std::string(rawValue(target)), d_.context.text(title).toStdString()});
    return items;
}

// A tag that does not parse leaves the setting as it was. A valid one changes the key target,
// whose signal then runs rebuildRouting() and so adds or removes the display rows. The lambdas
// refer to the settings object, not to the page.
Binding<std::string> AdvancedKeyboardTab::pickerSelection(bool brightness) {
    auto& s = d_.settings;
    if (brightness)
        return {[&s] { return std::string(rawValue(s.brightnessKeyTarget.get())); },
                [&s](std::string tag) {
                    if (auto target = parseBrightnessKeyTarget(tag))
                        s.brightnessKeyTarget = *target;
                }};
    return {[&s] { return std::string(rawValue(s.volumeKeyTarget.get())); },
            [&s](std::string tag) {
                if (auto target = parseVolumeKeyTarget(tag)) s.volumeKeyTarget = *target;
            }};
}

// Describes each row by a key, a function that makes its widget and one that refreshes it, then
// hands the list to routing_. The makers hold copies of the theme and the row data, since they may
// outlive the loop variables. Whatever a maker builds in for good has to show in the key or be
// covered by a refresh.
void AdvancedKeyboardTab::rebuildRouting() {
    std::vector<KeyedRows::Row> rows;
    const auto theme = theme_;
    for (const auto& row : model_.keyRoutingRows()) {
        switch (row.kind) {
            case Row::Kind::access:
                rows.push_back({"access",
                                [this, theme] {
                                    // The switch always reads off: turning it on only asks for the
                                    // permission; the pickers come once the app is trusted.
                                    auto* toggle = new CenteredToggle(
                                        *d_.context.loop,
                                        d_.context.text(KeyboardPageModel::kAccessTitle),
                                        d_.context.text(KeyboardPageModel::kAccessCaption),
                                        {[] { return false; },
                                         [this](bool on) {
                                             if (on) model_.requestAccess();
                                         }});
                                    toggle->setObjectName(QStringLiteral("accessRow"));
                                    toggle->setTheme(theme);
                                    return padded(toggle);
                                },
                                {}});
                break;
            case Row::Kind::brightnessPicker:
            case Row::Kind::volumePicker: {
                const bool brightness = row.kind == Row::Kind::brightnessPicker;
                // The title's text key serves as the row's key too, which is how
                // brightnessPicker() and volumePicker() look the pop-up up again.
                rows.push_back({row.title,
                                [this, theme, brightness, title = row.title] {
                                    auto* picker = new SettingsPopUp(
                                        pickerItems(brightness), pickerSelection(brightness),
                                        brightness ? "brightnessPicker" : "volumePicker");
                                    return pickerRow(d_.context.text(title), picker, theme);
                                },
                                [](QWidget& w) {
                                    if (auto* picker = innerOf<SettingsPopUp>(&w))
                                        picker->refresh();
                                }});
                break;
            }
            case Row::Kind::brightnessDisplay:
            case Row::Kind::volumeDisplay: {
                // A display with ID 2, UUID "A1" and title "Left" gives "brightness:2:A1:Left".
                // The prefix keeps its brightness and volume rows apart, and the title is part of
                // the key so that a renamed display counts as a new row, its label being fixed
                // when the switch is made.
                const auto key = std::string(row.kind == Row::Kind::brightnessDisplay ? "brightness"
                                                                                      : "volume") +
                                 ":" + std::to_string(row.displayID) + ":" + row.displayUUID + ":" +
                                 row.title;
                rows.push_back({key,
                                [this, theme, row] {
                                    // The display's name as it is: not a key of the catalogue.
                                    RowContext verbatim{d_.context.loop, nullptr, {}};
                                    auto* toggle = new SettingSwitchRow(
                                        verbatim,
                                        {.inForm = true,
                                         .icon = {},
                                         .color = Theme::Tint::blue,
                                         .label = row.title,
                                         .disabled = false},
                                        {[this, row] { return model_.isSelected(row); },
                                         [this, row](bool on) { model_.setSelected(row, on); }});
                                    toggle->setTheme(theme);
                                    return padded(toggle);
                                },
                                [](QWidget& w) {
                                    if (auto* toggle = innerOf<SettingSwitchRow>(&w))
                                        toggle->refresh();
                                }});
                break;
            }
        }
    }
    routing_->setRows(std::move(rows));
    // The hairlines are painted by the section from the rows' positions, so it has to repaint when
    // the rows change.
    routingSection_->update();
    updateGeometry();
}

// The colon tells display rows from the others, whose keys are "access" or a picker's title. Those
// keys must stay free of colons, as the cast to SettingSwitchRow is unchecked.
void AdvancedKeyboardTab::refreshSelections() {
    for (const auto& key : routing_->keys())
        if (key.find(':') != std::string::npos)
            if (auto* toggle = innerOf<SettingSwitchRow>(routing_->widget(key))) toggle->refresh();
}

void AdvancedKeyboardTab::refreshRecorders() {
    for (auto* recorder : recorders_) recorder->refresh();
}

void AdvancedKeyboardTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.appeared();
}

// theme_ is stored first because rebuildRouting() copies it into the new rows. The shortcut
// section and its header are null on a page made without shortcuts, and the lists of captions and
// recorders are then empty.
void AdvancedKeyboardTab::setTheme(const Theme& theme) {
    theme_ = theme;
    static_cast<FormSection*>(routingSection_)->setTheme(theme);
    if (shortcutsSection_) static_cast<FormSection*>(shortcutsSection_)->setTheme(theme);
    if (shortcutsHeader_) setTextColour(shortcutsHeader_, theme.groupHeader());
    for (auto* caption : captions_) setTextColour(caption, theme.secondary());
    for (auto* recorder : recorders_) recorder->setTheme(theme);
    // The routing rows take the look when they are made: make them anew.
    routing_->setRows({});
    rebuildRouting();
}

SettingsPopUp* AdvancedKeyboardTab::brightnessPicker() const {
    return innerOf<SettingsPopUp>(routing_->widget(KeyboardPageModel::kBrightnessPicker));
}

SettingsPopUp* AdvancedKeyboardTab::volumePicker() const {
    return innerOf<SettingsPopUp>(routing_->widget(KeyboardPageModel::kVolumePicker));
}

// The factory keeps its own copy of the dependencies, so it can be called long after this function
// returns. The theme is asked for at each call, so a tab made later gets the look of that moment;
// without a theme function it keeps its default.
void fillKeyboardTab(SettingsPageViews& views, const KeyboardPageDependencies& dependencies) {
    views.keyboardTab = [dependencies](bool shortcuts) {
        auto* tab = makeAdvancedKeyboardTab(dependencies, shortcuts);
        if (auto* keyboard = dynamic_cast<AdvancedKeyboardTab*>(tab);
            keyboard && dependencies.theme)
            keyboard->setTheme(dependencies.theme());
        return tab;
    };
}

CenteredToggle* AdvancedKeyboardTab::accessRow() const {
    return innerOf<CenteredToggle>(routing_->widget("access"));
}

// Gives the widget inside the row, not the padded row: the switch for the access and display rows,
// and the pop-up for a picker, as pickerRow() stored it.
QWidget* AdvancedKeyboardTab::routingRow(const std::string& key) const {
    return innerOf<QWidget>(routing_->widget(key));
}

const std::vector<std::string>& AdvancedKeyboardTab::routingKeys() const {
    return routing_->keys();
}

}  // namespace lumaren
