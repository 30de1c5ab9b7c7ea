/*
 * Builds one settings page, picked by a page key, as a column of sections whose switches, picker
 * and sliders are bound to the model and the services behind it. The widgets are made once, in the
 * constructor; later passes only show, hide, recolour and re-read them. Stored values reach the
 * controls through refreshers_, callbacks collected while the rows are made, and a person's
 * changes go back through the setters given to the controls. The model's changed signal and a new
 * theme both end in refresh(), so the stored state wins over what a control happens to show.
 */
#include "LumarenApp/views/settings/AdvancedGeneralTab.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/FormPicker.hpp"
#include "LumarenApp/views/foundation/QtText.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/foundation/ValueSlider.hpp"
#include "LumarenApp/views/settings/SettingsGroup.hpp"

namespace lumaren {

namespace {

constexpr int kGeneralSectionSpacing = 18;
constexpr int kHeaderSpacing = 6;

// Plain text format keeps Qt from guessing: a translated string holding something like "<b>" is
// shown literally instead of being read as rich text.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    return l;
}

}  // namespace

// One titled group on the page. The widgets belong to Qt's parent tree (frame under the tab, label
// and box under frame), so the raw pointers here own nothing. rows keeps the order in which the
// rows were added and is what refresh() walks; headerLabel stays null for a section without a
// header.
struct AdvancedGeneralTab::Section {
    GeneralSectionKind kind;
    std::string header;
    QWidget* frame = nullptr;  // header and box
    QLabel* headerLabel = nullptr;
    SettingsFormBox* box = nullptr;
    std::vector<GeneralRow> rows;
};

// The order matters: build() needs model_, localize_ and column_, and refresh() needs the rows
// build() registered. The last refresh() gives the controls their first colours and row visibility
// without waiting for a change signal.
AdvancedGeneralTab::AdvancedGeneralTab(std::unique_ptr<GeneralPageModel> model,
                                       std::function<std::string(const std::string&)> localize,
                                       QWidget* parent)
    : QWidget(parent), model_(std::move(model)), localize_(std::move(localize)) {
    setAccessibleName(QStringLiteral("General"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(kGeneralSectionSpacing);
    // The form keeps its natural height and stretches across the width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    build();
    // Added after the sections so that spare height collects below them instead of spreading them
    // apart.
    column_->addStretch(1);
    changed_ = model_->changed.connect([this] { refresh(); });
    refresh();
}

// Defined here because Section is complete only in this source file, and destroying the owned
// sections needs the complete type.
AdvancedGeneralTab::~AdvancedGeneralTab() = default;

// Without a localize function the key is the shown text, which is why the keys are written as
// readable English.
QString AdvancedGeneralTab::text(const std::string& key) const {
    return QString::fromStdString(localize_ ? localize_(key) : key);
}

// Appends a section below those already made, so the order of calls is the order on the page. The
// returned reference stays good when later sections are added, since the Section lives on the heap
// and only its pointer moves. An empty header makes no label at all, leaving no gap above the box.
AdvancedGeneralTab::Section& AdvancedGeneralTab::addSection(GeneralSectionKind kind,
                                                            const std::string& header) {
    auto section = std::make_unique<Section>();
    section->kind = kind;
    section->header = header;
    section->frame = new QWidget(this);
    auto* layout = new QVBoxLayout(section->frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kHeaderSpacing);
    if (!header.empty()) {
        section->headerLabel =
            plainLabel(text(header), Theme::callout(QFont::DemiBold), section->frame);
        section->headerLabel->setAccessibleName(section->headerLabel->text());
        section->headerLabel->setContentsMargins(4, 0, 0, 0);
        layout->addWidget(section->headerLabel);
    }
    section->box = new SettingsFormBox(section->frame);
    layout->addWidget(section->box);
    column_->addWidget(section->frame);
    sections_.push_back(std::move(section));
    return *sections_.back();
}

// Registers the row in two places: the section's list, which refresh() walks, and rows_, which
// maps to the cell the box returned, not to the widget passed in. Showing, hiding or disabling a
// row therefore acts on the whole cell. A row id must be added only once per tab, because a second
// call would replace its cell in rows_.
void AdvancedGeneralTab::addRow(Section& section, GeneralRow row, QWidget* widget) {
    auto* cell = section.box->addRow(widget);
    section.rows.push_back(row);
    rows_[row] = cell;
}

// Makes a one-line row, label on the left and switch on the right. get is the source of truth: the
// switch starts from it and is compared with it again after a change and on refresh. The switch is
// also stored under row for switchOf().
QWidget* AdvancedGeneralTab::switchRow(const std::string& label, std::function<bool()> get,
                                       std::function<void(bool)> set, GeneralRow row) {
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(CenteredRow::kSpacing);
    const QString title = text(label);
    auto* l = plainLabel(title, Theme::body(), w);
    layout->addWidget(l, 1);
    auto* sw = new SwitchControl(model_->services().loop, title, w);
    sw->setChecked(get());
    layout->addWidget(sw, 0, Qt::AlignVCenter);
    switches_[row] = sw;
    // Brings the switch back to the stored value. The blocker matters because setChecked() emits
    // toggled, which would call set again. For example, if set(true) leaves get() at false, the
    // switch returns to off without a set(false) being sent.
    auto sync = [sw, get] {
        if (sw->isChecked() == get()) return;
        const QSignalBlocker quiet(sw);
        sw->setChecked(get());
    };
    // The setter may refuse or change the value, so the switch is checked against get() right
    // after it. Using sw as the context object ends the connection with the switch.
    QObject::connect(sw, &QAbstractButton::toggled, sw, [set, sync](bool on) {
        set(on);
        sync();
    });
    refreshers_.push_back([this, l, sw, sync] {
        setTextColour(l, theme_.primary());
        sw->setTheme(theme_);
        sync();
    });
    return w;
}

// Like switchRow(), but with a caption, and the shared CenteredToggle control holds the getter and
// setter as a binding. The refresher therefore only hands over the theme and asks the control to
// read its binding again.
QWidget* AdvancedGeneralTab::toggleRow(const std::string& title, const std::string& caption,
                                       std::function<bool()> get, std::function<void(bool)> set,
                                       GeneralRow row) {
    auto* t = new CenteredToggle(model_->services().loop, text(title), text(caption),
                                 Binding<bool>{std::move(get), std::move(set)});
    switches_[row] = t->toggle();
    refreshers_.push_back([this, t] {
        t->setTheme(theme_);
        t->refresh();
    });
    return t;
}

// The item's index is the stored style, so the order of the choices is part of the setting's
// meaning: 0 is Automatic, 1 is System bezel, 2 is Off. Reordering them would change what existing
// settings select.
QWidget* AdvancedGeneralTab::osdRow() {
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(CenteredRow::kSpacing);
    const QString title = text("On-screen display");
    auto* l = plainLabel(title, Theme::body(), w);
    layout->addWidget(l, 1);
    osdPicker_ = new QComboBox(w);
    FormPicker::shape(*osdPicker_);
    osdPicker_->setAccessibleName(title);
    for (const char* choice : {"Automatic", "System bezel", "Off"})
        osdPicker_->addItem(text(choice));
    layout->addWidget(osdPicker_, 0, Qt::AlignVCenter);
    // activated comes only from a person's choice, not from setCurrentIndex(), so a refresh cannot
    // write the style back.
    QObject::connect(osdPicker_, &QComboBox::activated, osdPicker_,
                     [this](int index) { model_->setOsdStyle(index); });
    refreshers_.push_back([this, l] {
        setTextColour(l, theme_.primary());
        // A stored value outside the choices shows no choice; it is left as it is.
        const int style = model_->osdStyle();
        // With three choices, a style of 2 selects Off, while 3 or -1 gives index -1, which Qt
        // shows as no selection.
        const int index = style >= 0 && style < osdPicker_->count() ? style : -1;
        if (osdPicker_->currentIndex() != index) {
            const QSignalBlocker quiet(osdPicker_);
            osdPicker_->setCurrentIndex(index);
        }
    });
    return w;
}

// The slider writes the sensitivity on each value change, while the model hears only of the end of
// a drag. The service is captured by reference, so it must outlive the slider's callbacks.
QWidget* AdvancedGeneralTab::sensitivityRow() {
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(CenteredRow::kSpacing);
    const QString title = text("Brightness sensitivity");
    auto* l = plainLabel(title, Theme::body(), w);
    layout->addWidget(l);
    sensitivity_ = new ValueSlider(title, w);
    sensitivity_->setRange(0.5, 1.5);
    sensitivity_->setStep(0.01);
    // Two decimals match the step of 0.01, so neighbouring positions never read the same: 1 shows
    // as "1.00", the next step as "1.01".
    sensitivity_->setValueText([](double v) { return QString::number(v, 'f', 2); });
    layout->addWidget(sensitivity_, 1);
    auto& autoBrightness = model_->services().autoBrightness;
    sensitivity_->onValueChanged = [&autoBrightness](double v) {
        autoBrightness.setSensitivity(v);
    };
    // editing is true when a drag starts and false when it ends; only the end is passed on.
    sensitivity_->onEditingChanged = [this](bool editing) {
        if (!editing) model_->sensitivityDragEnded();
    };
    refreshers_.push_back([this, l, &autoBrightness] {
        setTextColour(l, theme_.primary());
        sensitivity_->setTheme(theme_);
        sensitivity_->setValue(autoBrightness.sensitivity().get());
    });
    return w;
}

// A taller row: title and percentage on one line, the slider below, then a wrapped caption. The
// slider writes the factor straight into the settings, from 0.1 to 1.5, and the model is told when
// the drag ends.
QWidget* AdvancedGeneralTab::ratioBlock() {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    const QString title = text("Absolute brightness ratio");
    auto* l = plainLabel(title, Theme::body(), w);
    top->addWidget(l, 0, Qt::AlignBaseline);
    top->addStretch(1);
    // DejaVu Sans draws its digits at one width already.
    ratioValue_ = plainLabel(QString(), Theme::body(), w);
    top->addWidget(ratioValue_, 0, Qt::AlignBaseline);
    column->addLayout(top);
    ratio_ = new ValueSlider(title, w);
    ratio_->setRange(0.1, 1.5);
    ratio_->setStep(0.01);
    ratio_->setValueText(
        [](double v) { return QString::number(ratioPercent(v)) + QLatin1Char('%'); });
    column->addWidget(ratio_);
    auto* caption = plainLabel(text("From each panel's rated nits. HDR monitors report their HDR "
                                    "peak, so lower this if the built-in runs too bright"),
                               Theme::caption(), w);
    caption->setWordWrap(true);
    column->addWidget(caption);
    auto& settings = model_->services().settings;
    // The percentage label is not touched here. It is filled only by the refresher below, from the
    // model, so it shows the stored factor and changes when a refresh runs.
    ratio_->onValueChanged = [&settings](double v) {
        settings.combinedBuiltinBrightnessFactor = v;
    };
    ratio_->onEditingChanged = [this](bool editing) {
        if (!editing) model_->ratioDragEnded();
    };
    refreshers_.push_back([this, l, caption, &settings] {
        setTextColour(l, theme_.primary());
        setTextColour(ratioValue_, theme_.secondary());
        setTextColour(caption, theme_.secondary());
        ratio_->setTheme(theme_);
        ratio_->setValue(settings.combinedBuiltinBrightnessFactor.get());
        ratioValue_->setText(QString::number(model_->ratioPercent()) + QLatin1Char('%'));
    });
    return w;
}

// Creates only the sections of the model's page, so rows_ and switches_ hold nothing for other
// pages, and a key matching none of the blocks leaves the tab empty. Sections and rows appear in
// the order written here; refresh() hides some but never reorders them.
void AdvancedGeneralTab::build() {
    // These are references to objects that outlive this function, so the lambdas below that
    // capture them by reference stay valid after build() returns. Turning one into a local copy
    // would leave those lambdas dangling.
    auto& m = *model_;
    auto& s = m.services().settings;
    auto& a = m.services().autoBrightness;
    auto& cli = m.services().commandLineTool;
    const auto& page = m.page();
    // Makes the getter and setter for a plain on/off setting. Rows whose change needs more than a
    // stored value, such as launch at login, pass their own functions to the model or service
    // instead.
    auto setting = [](SettingsService::Setting<bool>& value) {
        return std::pair<std::function<bool()>, std::function<void(bool)>>{
            [&value] { return value.get(); }, [&value](bool on) { value = on; }};
    };

    // The "general" page is made in two blocks, this one and the menu bar one further down. Launch
    // at Login has no header and comes first because its section is added first.
    if (page == "general") {
        auto& launch = addSection(GeneralSectionKind::launch, "");
        addRow(launch, GeneralRow::launchAtLogin,
               switchRow(
                   "Launch at Login", [&s] { return s.launchAtLogin.get(); },
                   [&m](bool on) { m.setLaunchAtLogin(on); }, GeneralRow::launchAtLogin));
    }
    if (page == "brightness") {
        auto& b = addSection(GeneralSectionKind::brightness, "Brightness");
        addRow(
            b, GeneralRow::fineKeys,
            switchRow(
                "Use quarter steps for brightness and volume keys", [&m] { return m.fineKeys(); },
                [&m](bool on) { m.setFineKeys(on); }, GeneralRow::fineKeys));
        addRow(b, GeneralRow::osdStyle, osdRow());
        addRow(b, GeneralRow::autoBrightness,
               toggleRow(
                   "Auto Brightness", "External displays follow the built-in display's brightness",
                   [&a] { return a.isEnabled().get(); }, [&a](bool on) { a.setEnabled(on); },
                   GeneralRow::autoBrightness));
        addRow(b, GeneralRow::sensitivity, sensitivityRow());
        addRow(b, GeneralRow::relativeMode,
               toggleRow(
                   "Keep display offsets",
                   "External displays follow the built-in but keep the difference you set",
                   [&a] { return a.relativeMode().get(); },
                   [&a](bool on) { a.setRelativeMode(on); }, GeneralRow::relativeMode));
        auto [cg, cs] = setting(s.showCombinedBrightness);
        addRow(b, GeneralRow::showCombinedBrightness,
               switchRow("Show Combined Brightness", cg, cs, GeneralRow::showCombinedBrightness));
        auto [lg, ls] = setting(s.matchBrightnessByLuminance);
        addRow(b, GeneralRow::matchByLuminance,
               toggleRow("Match brightness by luminance", "Matched by each display's rated nits",
                         lg, ls, GeneralRow::matchByLuminance));
        addRow(b, GeneralRow::brightnessRatio, ratioBlock());
        auto [sg, ss] = setting(s.smoothBrightnessChanges);
        addRow(b, GeneralRow::smoothBrightness,
               toggleRow("Smooth brightness changes",
                         "External displays fade to a new brightness. Off, the change is instant.",
                         sg, ss, GeneralRow::smoothBrightness));
    }
    if (page == "volume") {
        auto& v = addSection(GeneralSectionKind::volume, "Volume");
        auto [vg, vs] = setting(s.showVolumeSliders);
        addRow(v, GeneralRow::showVolumeSliders,
               switchRow("Show Volume Sliders", vg, vs, GeneralRow::showVolumeSliders));
        auto [cg, cs] = setting(s.showCombinedVolume);
        addRow(v, GeneralRow::showCombinedVolume,
               switchRow("Show Combined Volume", cg, cs, GeneralRow::showCombinedVolume));
    }
    if (page == "displays") {
        // The setting's own observer (the composition root's) parks or releases the built-in.
        auto& d = addSection(GeneralSectionKind::displays, "Displays");
        auto [dg, ds] = setting(s.disconnectBuiltinWhenDocked);
        addRow(d, GeneralRow::autoDisconnectBuiltin,
               toggleRow("Auto-Disconnect Built-in",
                         "Turns the built-in display off while an external display is connected",
                         dg, ds, GeneralRow::autoDisconnectBuiltin));
    }
    if (page == "general") {
        auto& menu = addSection(GeneralSectionKind::menuBar, "Menu Bar");
        auto [wg, ws] = setting(s.showConnectionSwitches);
        addRow(menu, GeneralRow::connectionSwitches,
               toggleRow("Show Connection Switches",
                         "A switch on each display row that disconnects it", wg, ws,
                         GeneralRow::connectionSwitches));
        auto [kg, ks] = setting(s.showKeepAwakeInMenuBar);
        addRow(
            menu, GeneralRow::keepAwakeInMenuBar,
            toggleRow("Keep Awake in Menu Bar",
                      "Click the cup to turn Keep Awake on or off, right-click it for a time limit",
                      kg, ks, GeneralRow::keepAwakeInMenuBar));
    }
    if (page == "cli") {
        auto& automation = addSection(GeneralSectionKind::automation, "Automation");
        // The switch shows the link as it is; a change starts one task, and the row stays
        // disabled until that task has ended.
        addRow(automation, GeneralRow::commandLineTool,
               toggleRow(
                   "Command Line Tool", "Links lumarenctl into /usr/local/bin",
                   [&cli] { return cli.installed().get(); }, [&cli](bool on) { cli.request(on); },
                   GeneralRow::commandLineTool));
        // Pushed after the row's own refresher, so it runs once the switch has its theme and
        // value. The lookup with at() relies on the addRow() call just above; disabling the cell
        // also disables the label and switch inside it.
        refreshers_.push_back(
            [this, &cli] { rows_.at(GeneralRow::commandLineTool)->setEnabled(cli.isEnabled()); });
    }
}

// Applies the model's current list of sections and rows, then runs the refreshers. A section
// missing from the list is hidden with its rows. For example, if the model lists a section with
// two of its rows, the header, the box and those two cells show and the other cells are hidden.
void AdvancedGeneralTab::refresh() {
    const auto shown = model_->sections();
    for (auto& section : sections_) {
        const auto it = std::find_if(shown.begin(), shown.end(), [&](const GeneralSection& s) {
            return s.kind == section->kind;
        });
        section->frame->setVisible(it != shown.end());
        bool any = false;
        for (const auto row : section->rows) {
            const bool visible = it != shown.end() &&
                                 std::find(it->rows.begin(), it->rows.end(), row) != it->rows.end();
            rows_.at(row)->setVisible(visible);
            any = any || visible;
        }
        // A section whose rows are all hidden keeps its header, with no box under it.
        section->box->setVisible(any);
        section->box->update();
        // The header's colour is set here and not when the label is made, so that setTheme() needs
        // only to store the theme and refresh.
        if (section->headerLabel) setTextColour(section->headerLabel, theme_.groupHeader());
    }
    // Runs for hidden rows too, so a row that appears later already has the right value and
    // colours.
    for (const auto& r : refreshers_) r();
}

// theme_ must be stored before refresh(), because the refreshers read it. The boxes are themed
// here since refresh() does not do it.
void AdvancedGeneralTab::setTheme(const Theme& theme) {
    theme_ = theme;
    for (auto& section : sections_) section->box->setTheme(theme);
    refresh();
}

// Reports what the widgets show, not what the model asks for. isVisibleTo(this) ignores whether
// the tab itself is on screen, so the answer is right before the window opens. A section with a
// header and no visible rows is still listed, with empty rows, and header is the untranslated key.
std::vector<GeneralSection> AdvancedGeneralTab::shownSections() const {
    std::vector<GeneralSection> out;
    for (const auto& section : sections_) {
        if (!section->frame->isVisibleTo(this)) continue;
        GeneralSection s{section->kind, section->header, {}};
        for (const auto row : section->rows)
            if (rows_.at(row)->isVisibleTo(this)) s.rows.push_back(row);
        out.push_back(std::move(s));
    }
    return out;
}

// Gives the cell in the box, also when it is hidden; null means the row does not belong to this
// page.
QWidget* AdvancedGeneralTab::row(GeneralRow row) const {
    const auto it = rows_.find(row);
    return it == rows_.end() ? nullptr : it->second;
}

// Also null for rows that exist but have no switch: the on-screen display picker, the sensitivity
// slider and the brightness ratio.
SwitchControl* AdvancedGeneralTab::switchOf(GeneralRow row) const {
    const auto it = switches_.find(row);
    return it == switches_.end() ? nullptr : it->second;
}

// Spontaneous show events come from the window system, for instance when a minimised window is
// restored. Skipping them means appear() runs when the application shows the tab, and again at
// each later such showing.
void AdvancedGeneralTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) model_->appear();
}

// The tab is returned without a parent, so the caller must place it in a layout or delete it. The
// constructor has already refreshed once with the default theme, and setTheme() repeats that with
// the given one before the tab is shown.
QWidget* makeAdvancedGeneralTab(GeneralPageModel::Services services, const std::string& page,
                                std::function<std::string(const std::string&)> localize,
                                const Theme& theme) {
    auto* tab = new AdvancedGeneralTab(
        std::make_unique<GeneralPageModel>(std::move(services), page), std::move(localize));
    tab->setTheme(theme);
    return tab;
}

}  // namespace lumaren
