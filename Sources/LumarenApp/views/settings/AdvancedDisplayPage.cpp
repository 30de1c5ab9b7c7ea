/*
 * Builds one display's settings page as a column of sections, each a stack of form rows, and keeps
 * those rows in step with a shared DisplayPageModel. The constructor asks the model once which
 * sections and rows exist, builds just those, connects the signals and gets its first fill through
 * setTheme(), which ends in sync(). Model signals then run the sync methods, which rewrite the
 * controls, while choices made in the pop-ups are posted to the main loop and reach the model
 * through weak pointers. Rows that do not apply at the moment are hidden, not destroyed.
 */
#include "LumarenApp/views/settings/AdvancedDisplayPage.hpp"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "LumarenApp/views/brightness/BrightnessViews.hpp"
#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/FormPicker.hpp"
#include "LumarenApp/views/foundation/QtText.hpp"
#include "LumarenApp/views/modes/NotchView.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "LumarenApp/views/panel/SettingSwitchRow.hpp"
#include "LumarenApp/views/panel/sections/ConnectionErrors.hpp"
#include "LumarenApp/views/panel/sections/GlobalRowViews.hpp"
#include "LumarenApp/views/panel/sections/SectionModels.hpp"
#include "LumarenApp/views/settings/AdvancedInputPicker.hpp"

namespace lumaren {

using displaypage::Section;

namespace {

// FormRow and the section headers share this side padding, so a header lines up with the rows
// below it.
constexpr int kDisplayRowPaddingH = 10;
constexpr int kDisplayRowPaddingV = 6;
constexpr int kDisplaySectionSpacing = 10;
// The brightness slider's frame, and how far the slider reaches past it on each side.
constexpr int kSliderFrame = 300;
constexpr int kSliderOverhang = 12;

// The box starts without a parent and is adopted by the row it is laid out in. Its title is drawn
// by a separate label, so the accessible name has to be set on the box itself.
QComboBox* makePopUp(const QString& title) {
    auto* box = new QComboBox;
    FormPicker::shape(*box);
    box->setAccessibleName(title);
    return box;
}

// A form row: the title on the leading side, the control at the trailing edge.
QWidget* pickerRow(const QString& title, QWidget* control) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(CenteredRow::kSpacing);
    auto* label = new QLabel(title, row);
    // setTheme() finds the label by this name to colour it.
    label->setObjectName(QStringLiteral("title"));
    label->setFont(Theme::body());
    h->addWidget(label);
    // The stretch takes all the spare width, which keeps the control at its own size on the
    // trailing edge.
    h->addStretch(1);
    h->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

// The item titles a pop-up shows now.
QStringList titlesOf(const QComboBox* box) {
    // The sync methods compare this with the titles they are about to show, and clear the pop-up
    // only when the two differ.
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Selects the item whose data equals `value`; none matching selects nothing.
void selectData(QComboBox* box, const QVariant& value) {
    // Moving the index from code must not look like a change to anyone listening to the box.
    // findData() gives -1 for no match, and index -1 is the empty selection.
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(box->findData(value));
}

// A row of the form: the content with the row padding around it. A content that draws nothing
// (0 high, as embedded views are where their display has no such control) takes no padding
// either, so it leaves no gap.
class FormRow final : public QWidget {
public:
    // `padsItself`: the content keeps its own side padding (a panel row), so the row adds none.
    FormRow(QWidget* content, bool padsItself) : content_(content), padsItself_(padsItself) {
        layout_ = new QVBoxLayout(this);
        layout_->setSpacing(0);
        layout_->addWidget(content);
        content->setParent(this);
        // The content can change height, appear or vanish long after it was placed, and it does
        // not tell the row. Watching its events is how the row finds out.
        content->installEventFilter(this);
        fit();
    }

protected:
    // Reacts to a possible new size hint (LayoutRequest) and to the content coming or going. The
    // event is only observed: the base result is returned, so the content still handles it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == content_ && (event->type() == QEvent::LayoutRequest ||
                                    event->type() == QEvent::Show || event->type() == QEvent::Hide))
            fit();
        return QWidget::eventFilter(watched, event);
    }

private:
    void fit() {
        // isHidden() looks at the content's own flag. isVisible() would also be false while the
        // section or the window is not on screen, and the padding would be lost for content that
        // does have something to draw.
        const bool empty = content_->isHidden() || content_->sizeHint().height() <= 0;
        // With a content 22 high the row becomes 6 + 22 + 6 = 34 high; with one 0 high it becomes
        // 0. A content that pads itself loses only the side padding and keeps the 6 above and
        // below.
        if (empty)
            layout_->setContentsMargins(0, 0, 0, 0);
        else
            layout_->setContentsMargins(padsItself_ ? 0 : kDisplayRowPaddingH, kDisplayRowPaddingV,
                                        padsItself_ ? 0 : kDisplayRowPaddingH, kDisplayRowPaddingV);
    }

    QWidget* content_;
    bool padsItself_;
    QVBoxLayout* layout_;
};

}  // namespace

// The order of steps matters: the context and the model come first, then the row flags read from
// the model, then the sections those flags allow. Signals and the first sync come last, because
// sync() reaches into the controls of several sections.
AdvancedDisplayPage::AdvancedDisplayPage(std::shared_ptr<DisplayInfo> display, std::string page,
                                         DisplayPageViewServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    setObjectName("AdvancedDisplayPage");
    // Read from the member services_, since the parameter of nearly the same name has already been
    // moved from.
    context_ = {
        .loop = &services_.model.loop, .guard = nullptr, .localize = services_.model.localize};
    theme_ = services_.theme ? services_.theme() : Theme{};
    // The page identifier and the display are moved into the model, so from here on they are read
    // as model_->page and model_->display.
    model_ = DisplayPageModel::make(std::move(page), std::move(display), services_.model);
    // Taken once. A row left out here is not added later; later changes only show, hide, fill or
    // disable what was built.
    rows_ = model_->rows();

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kDisplaySectionSpacing);
    // The model's order of sections is their order from top to bottom.
    for (const auto s : rows_.sections) {
        auto* section = addSection(s);
        switch (s) {
            case Section::resolution:
                buildResolution(section);
                break;
            case Section::color:
                buildColor(section);
                break;
            case Section::brightness:
                buildBrightness(section);
                break;
            case Section::extraBrightness:
                if (services_.brightness)
                    extra_ = services_.brightness->extraBrightness(context_, model_->display, true);
                // A null view adds no row, while the section itself stays registered.
                if (extra_) addRow(section, extra_);
                break;
            case Section::connection:
                buildConnection(section);
                break;
        }
    }

    connections_.push_back(model_->changed.connect([this] { sync(); }));
    connections_.push_back(model_->errorText().didChange.connect([this](const auto&) { sync(); }));
    // Besides the colours this gives the controls their first contents, as setTheme() finishes
    // with sync().
    setTheme(theme_);
}

AdvancedDisplayPage::~AdvancedDisplayPage() {
    // The rows go before the model and controllers they observe.
    connections_.clear();
    // Left to the QWidget base, the children would be deleted only after this class's members,
    // model_ included, were destroyed. The direct children are enough, as each of them deletes its
    // own.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// Makes the section, adds its header if it has one, and records it for section() and isEmpty().
// The caller fills it with addRow().
QWidget* AdvancedDisplayPage::addSection(Section s) {
    auto* section = new QWidget(this);
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    const auto header = displaypage::header(s);
    if (!header.empty()) {
        auto* title = new QLabel(text(header), section);
        // The name by which setTheme() finds the headers, which take the secondary colour where
        // row titles take the primary one.
        title->setObjectName(QStringLiteral("sectionHeader"));
        title->setFont(Theme::callout(QFont::DemiBold));
        title->setAccessibleName(text(header));
        title->setContentsMargins(kDisplayRowPaddingH, 2, kDisplayRowPaddingH, 2);
        v->addWidget(title);
    }
    layout_->addWidget(section);
    sections_[s] = section;
    return section;
}

// After this call row->parentWidget() is the FormRow. The sync methods hide that parent, not the
// row's content, so the padding goes away together with the control.
void AdvancedDisplayPage::addRow(QWidget* section, QWidget* row, bool padsItself) {
    // The cast holds because addSection() gives each section a QVBoxLayout.
    static_cast<QVBoxLayout*>(section->layout())->addWidget(new FormRow(row, padsItself));
}

QWidget* AdvancedDisplayPage::section(Section s) const {
    // find() rather than operator[], which would insert a null entry and make isEmpty() wrong.
    const auto it = sections_.find(s);
    return it == sections_.end() ? nullptr : it->second;
}

bool AdvancedDisplayPage::isEmpty() const {
    // Counts the sections built, not what is visible, so a page whose rows are all hidden is still
    // not empty.
    return sections_.empty();
}

// ---- Resolution section ----

void AdvancedDisplayPage::buildResolution(QWidget* section) {
    const auto& display = model_->display;
    const auto& modes = model_->modes();
    if (rows_.scalingBlock && services_.views) {
        // Both embedded views get the same mode controller as the pickers below and the page's own
        // section state, so a mode chosen in one shows in the others.
        PanelViewArgs args;
        args.context = context_;
        args.state = &sectionState_;
        args.display = display;
        args.controller = modes;
        scaling_ = services_.views->make("ResolutionSliderBlock", args);
        addRow(section, scaling_);
        fullList_ = services_.views->make("ResolutionFullListBlock", args);
        addRow(section, fullList_);
        // The page's own open state: opening the list here leaves the panel's closed.
        connections_.push_back(sectionState_.allResolutionsOpenIDs.didChange.connect(
            [this](const auto&) { syncResolution(); }));
    }

    resolution_ = makePopUp(text("Resolution"));
    addRow(section, pickerRow(text("Resolution"), resolution_));
    // activated is sent for a choice by the user and not for setCurrentIndex(), so a sync cannot
    // start a mode change by itself.
    connect(resolution_, &QComboBox::activated, this, [this](int index) {
        // The id is read now, because the list may have been rebuilt by the time the posted call
        // runs and the index could then mean another mode.
        const auto id = resolution_->itemData(index).toString().toStdString();
        std::weak_ptr<DisplayPageModel> weak = model_;
        // Posting lets the box finish handling the click first: the choice can come back as a
        // change signal that clears this very box. The weak pointer turns the call into nothing if
        // the page has gone meanwhile.
        context_.loop->post([weak, id] {
            if (auto m = weak.lock()) m->chooseResolution(id);
        });
    });

    refresh_ = makePopUp(text("Refresh Rate"));
    // The whole row is kept as well as its pop-up, because syncResolution() hides the title and
    // the control together.
    refreshRow_ = pickerRow(text("Refresh Rate"), refresh_);
    addRow(section, refreshRow_);
    connect(refresh_, &QComboBox::activated, this, [this](int index) {
        const auto id = refresh_->itemData(index).toInt();
        std::weak_ptr<DisplayPageModel> weak = model_;
        context_.loop->post([weak, id] {
            if (auto m = weak.lock()) m->chooseRefresh(id);
        });
    });

    if (rows_.rotationPicker) {
        rotation_ = makePopUp(text("Rotation"));
        // The rotations are a fixed list, so they are filled in once; syncResolution() only moves
        // the selection and enables or disables the box.
        for (const auto& r : displaypage::rotationRows())
            rotation_->addItem(text(r.label), rawValue(r.rotation));
        addRow(section, pickerRow(text("Rotation"), rotation_));
        connect(rotation_, &QComboBox::activated, this, [this](int index) {
            // A raw value that matches no rotation gives an empty optional, and then nothing is
            // posted.
            const auto r = rotationFromRawValue(rotation_->itemData(index).toInt());
            std::weak_ptr<DisplayPageModel> weak = model_;
            if (r)
                context_.loop->post([weak, r] {
                    if (auto m = weak.lock()) m->chooseRotation(*r);
                });
        });
        // These two connections rely on the model having a rotation controller whenever
        // rotationPicker is set.
        connections_.push_back(model_->rotation()->current.didChange.connect(
            [this](const auto&) { syncResolution(); }));
        connections_.push_back(model_->rotation()->errorMessage.didChange.connect(
            [this](const auto&) { syncResolution(); }));
    }

    const auto& m = services_.model.modes;
    // The notch row has its own view model over the same resolution, usage and task services as
    // the page's modes, and it is added whatever the display. FormRow drops the padding while the
    // view has no height.
    notch_ = new NotchView(
        context_,
        NotchViewModel::make(
            display,
            {.loop = m.loop, .resolution = m.resolution, .usage = m.usage, .tasks = m.tasks}),
        true, theme_);
    addRow(section, notch_);

    error_ = new QLabel;
    error_->setObjectName(QStringLiteral("errorLine"));
    error_->setFont(Theme::caption());
    // Plain text keeps an error message that happens to contain angle brackets from being read as
    // markup.
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    addRow(section, error_);

    // These changes touch the modes alone, so they refresh this section and leave the rest of the
    // page as it is.
    connections_.push_back(modes->changed.connect([this] { syncResolution(); }));
    connections_.push_back(
        modes->errorMessage.didChange.connect([this](const auto&) { syncResolution(); }));
    connections_.push_back(
        display->currentDisplayMode.didChange.connect([this](const auto&) { syncResolution(); }));
}

void AdvancedDisplayPage::syncResolution() {
    // Without a resolution section there is nothing to update. The refresh row and the error line
    // are built together with resolution_, so this one test covers them too.
    if (!resolution_) return;
    if (fullList_)
        fullList_->parentWidget()->setVisible(
            sectionState_.allResolutionsOpenIDs->count(model_->display->displayID) > 0);

    // The picker: rebuilt only when its entries change.
    const auto blocks = model_->resolutionBlocks();
    // A flat fingerprint of the list: "#" and the title for each block, then id and label for each
    // row. A block "Low" with one row "m1" labelled "1280 × 720" gives "#Low" and "m1\n1280 ×
    // 720", so a change of grouping, order, id or label is noticed.
    std::vector<std::string> keys;
    for (const auto& b : blocks) {
        keys.push_back("#" + b.title);
        for (const auto& r : b.rows) keys.push_back(r.id + "\n" + r.label);
    }
    if (keys != resolutionKeys_) {
        resolutionKeys_ = keys;
        // clear() and the first addItem() both move the current index, which must not be announced
        // as a choice.
        const QSignalBlocker quiet(resolution_);
        resolution_->clear();
        for (const auto& b : blocks) {
            if (!b.title.empty()) {
                // Separators go between blocks, so none is put above the first entry.
                if (resolution_->count() > 0) resolution_->insertSeparator(resolution_->count());
                resolution_->addItem(text(b.title));
                // A block's title: shown, never chosen.
                if (auto* items = qobject_cast<QStandardItemModel*>(resolution_->model()))
                    items->item(resolution_->count() - 1)->setEnabled(false);
            }
            for (const auto& r : b.rows) resolution_->addItem(qt(r.label), qt(r.id));
        }
    }
    // Selected after any rebuild, because clearing the box loses the selection.
    const auto selected = model_->selectedResolution();
    selectData(resolution_, selected.empty() ? QVariant() : QVariant(qt(selected)));
    // Headings and separators carry no data, so looking up an empty variant can land on one of
    // them. Setting -1 afterwards makes sure that nothing is shown as selected.
    if (selected.empty()) {
        const QSignalBlocker quiet(resolution_);
        resolution_->setCurrentIndex(-1);
    }

    const bool showsRefresh = model_->showsRefreshPicker();
    refreshRow_->parentWidget()->setVisible(showsRefresh);
    // A hidden picker is not refilled; it keeps its old items until the model wants it shown
    // again.
    if (showsRefresh) {
        const auto rows = model_->refreshRows();
        QStringList titles;
        for (const auto& r : rows) titles << qt(r.label);
        const QSignalBlocker quiet(refresh_);
        // Only the titles are compared, as the ids can change under the same labels when the
        // resolution changes. If "60 Hz" stays while its id goes from 5 to 9, the item is kept and
        // its data alone is rewritten, so the next choice sends 9.
        if (titles != titlesOf(refresh_)) {
            refresh_->clear();
            for (const auto& r : rows) refresh_->addItem(qt(r.label), r.id);
        } else {
            for (int i = 0; i < int(rows.size()); ++i) refresh_->setItemData(i, rows[i].id);
        }
        refresh_->setCurrentIndex(refresh_->findData(model_->selectedRefresh()));
    }

    if (rotation_) {
        // rotation_ is null on a page without the rotation picker, hence the test around this.
        selectData(rotation_, rawValue(model_->currentRotation()));
        // No further rotation can be chosen while the model reports one under way.
        rotation_->setEnabled(!model_->rotationBusy());
    }

    const auto line = model_->errorLine();
    // Without an error the whole row goes, padding included, and the label is emptied as well.
    error_->parentWidget()->setVisible(line.has_value());
    error_->setText(qt(line.value_or("")));
}

// ---- Colour section ----

void AdvancedDisplayPage::buildColor(QWidget* section) {
    const auto& display = model_->display;
    const auto& color = model_->color();

    // The preset and the profile rows are both built here; syncColor() shows one of them at a
    // time.
    preset_ = makePopUp(text("Preset"));
    presetRow_ = pickerRow(text("Preset"), preset_);
    addRow(section, presetRow_);
    connect(preset_, &QComboBox::activated, this, [this](int index) {
        const auto chosen = preset_->itemData(index).toLongLong();
        std::weak_ptr<DisplayPageModel> weak = model_;
        context_.loop->post([weak, chosen] {
            if (auto m = weak.lock()) m->choosePreset(chosen);
        });
    });

    profile_ = makePopUp(text("Color Profile"));
    profileRow_ = pickerRow(text("Color Profile"), profile_);
    addRow(section, profileRow_);
    connect(profile_, &QComboBox::activated, this, [this](int index) {
        const QVariant tag = profile_->itemData(index);
        // An item without data becomes "no path", which is kept apart from an empty path string.
        const auto path =
            tag.isValid() ? std::optional(tag.toString().toStdString()) : std::nullopt;
        std::weak_ptr<DisplayPageModel> weak = model_;
        context_.loop->post([weak, path] {
            if (auto m = weak.lock()) m->chooseProfile(path);
        });
    });

    if (rows_.colorModePicker && services_.views) {
        PanelViewArgs args;
        args.context = context_;
        args.display = display;
        colorMode_ = services_.views->make("AdvancedColorModePicker", args);
        addRow(section, colorMode_);
    }
    if (services_.brightness) hdr_ = services_.brightness->hdrToggle(context_, display, true);
    if (hdr_) addRow(section, hdr_);

    // A generic lambda, so one handler fits signals that carry different value types.
    auto again = [this](const auto&) { syncColor(); };
    connections_.push_back(color->presetName.didChange.connect(again));
    connections_.push_back(color->presets.didChange.connect(again));
    connections_.push_back(color->activePresetIndex.didChange.connect(again));
    connections_.push_back(model_->profiles().didChange.connect(again));
    connections_.push_back(model_->profilePath().didChange.connect(again));
}

void AdvancedDisplayPage::syncColor() {
    // A null preset_ means the page has no colour section.
    if (!preset_) return;
    const bool presets = model_->showsPresetPicker();
    // The two rows are opposites: a display that offers presets hides the profile list, and the
    // other way round.
    presetRow_->parentWidget()->setVisible(presets);
    profileRow_->parentWidget()->setVisible(!presets);
    if (presets) {
        const auto rows = model_->presetRows();
        QStringList titles;
        for (const auto& r : rows) titles << qt(r.name);
        const QSignalBlocker quiet(preset_);
        // As with the refresh rates, equal titles keep the items and only their indices are
        // rewritten.
        if (titles != titlesOf(preset_)) {
            preset_->clear();
            for (const auto& r : rows) preset_->addItem(qt(r.name), qlonglong(r.index));
        } else {
            for (int i = 0; i < int(rows.size()); ++i)
                preset_->setItemData(i, qlonglong(rows[i].index));
        }
        preset_->setCurrentIndex(preset_->findData(qlonglong(model_->selectedPreset())));
        // Forgotten while presets are showing, so the profile list is read afresh the next time it
        // takes their place.
        profilesRequested_ = false;
    } else {
        // The list is read when the picker comes into view, once per showing.
        if (!profilesRequested_ && appeared_) {
            // Set before the call: if the list changes during it, the signal runs syncColor()
            // again, and that run must not ask a second time.
            profilesRequested_ = true;
            model_->loadProfiles();
        }
        const auto& list = model_->profiles().get();
        QStringList titles;
        for (const auto& p : list) titles << qt(p.name);
        const QSignalBlocker quiet(profile_);
        if (titles != titlesOf(profile_)) {
            profile_->clear();
            for (const auto& p : list) profile_->addItem(qt(p.name), qt(p.path));
        } else {
            for (int i = 0; i < int(list.size()); ++i) profile_->setItemData(i, qt(list[i].path));
        }
        const auto& path = model_->profilePath().get();
        // Matched by path and not by name, so two profiles with the same name stay distinct. With
        // no path known, nothing is selected.
        profile_->setCurrentIndex(path ? profile_->findData(qt(*path)) : -1);
    }
}

// ---- Brightness section ----

void AdvancedDisplayPage::buildBrightness(QWidget* section) {
    const auto& display = model_->display;
    if (services_.brightness) {
        auto* slider =
            services_.brightness->sliderRow(context_, display, {.compact = true, .inForm = true});
        // The slider spans 324 points: a 300-point frame with 12 more on each side.
        auto* frame = new QWidget;
        frame->setFixedWidth(kSliderFrame + 2 * kSliderOverhang);
        auto* f = new QHBoxLayout(frame);
        f->setContentsMargins(0, 0, 0, 0);
        f->addWidget(slider);
        brightnessRow_ = pickerRow(text("Brightness"), frame);
        brightnessRow_->setObjectName(QStringLiteral("brightnessRow"));
        addRow(section, brightnessRow_);
        // Lies inside the factory test, so a page without brightness views has neither slider nor
        // route picker.
        if (rows_.routePicker) {
            route_ = services_.brightness->routePicker(context_, display);
            if (route_) addRow(section, route_);
        }
    }
    // The holder keeps the switch's place in the section, so that rebuildAutoBrightness() can
    // replace the view without moving other rows.
    autoBrightnessHolder_ = new QWidget;
    auto* v = new QVBoxLayout(autoBrightnessHolder_);
    v->setContentsMargins(0, 0, 0, 0);
    // The switch is the panel's row, which keeps its own side padding.
    addRow(section, autoBrightnessHolder_, true);
    rebuildAutoBrightness();
}

// Replaces the switch with a new one over a new model for the same display. It runs once while the
// section is built and again from sync() after screen changes. If a service is absent it does
// nothing; autoBrightness_ then stays null and sync() leaves it alone.
void AdvancedDisplayPage::rebuildAutoBrightness() {
    if (!autoBrightnessHolder_ || !services_.ambient || !services_.workspace) return;
    // Deleting the widget also takes it out of the holder's layout. On the first run the pointer
    // is null and this does nothing.
    delete autoBrightness_;
    autoBrightness_ = new SystemAutoBrightnessView(
        context_,
        std::make_shared<SystemAutoBrightnessModel>(*services_.ambient, model_->display->displayID),
        *services_.workspace);
    // The pointer is typed as a plain widget but is assigned only just above, so the cast holds.
    static_cast<SystemAutoBrightnessView*>(autoBrightness_)->setTheme(theme_);
    autoBrightnessHolder_->layout()->addWidget(autoBrightness_);
    ++autoBrightnessBuilds_;
    // Remembers the count this view was built for. If 2 was seen and the model reports 3, sync()
    // rebuilds once, 3 is stored, and the next sync leaves the switch alone.
    screenChangesSeen_ = model_->screenChanges();
}

// ---- Connection section ----

void AdvancedDisplayPage::buildConnection(QWidget* section) {
    const auto& display = model_->display;
    if (rows_.inputRow && services_.inputs) {
        input_ = new AdvancedInputPicker(context_,
                                         std::make_shared<InputPickerModel>(
                                             *context_.loop, services_.inputs, display,
                                             services_.inputEnvironment, services_.model.localize),
                                         theme_);
        addRow(section, input_);
        // The picker decides for itself whether it has anything to show, and that can decide
        // whether the whole section is shown.
        connections_.push_back(input_->visibilityChanged.connect([this] { syncConnection(); }));
    }
    if (rows_.mainDisplaySwitch) {
        // The binding holds the model weakly, so the switch does not keep it alive; once the model
        // is gone the switch reads as off and setting it has no effect.
        std::weak_ptr<DisplayPageModel> weak = model_;
        main_ = new SettingSwitchRow(context_, {.inForm = true, .label = "Main Display"},
                                     Binding<bool>{[weak] {
                                                       auto m = weak.lock();
                                                       return m && m->isMain();
                                                   },
                                                   [weak](bool on) {
                                                       if (auto m = weak.lock()) m->setMain(on);
                                                   }});
        addRow(section, main_);
        connections_.push_back(
            display->isMain.didChange.connect([this](bool) { syncConnection(); }));
    }
    if (rows_.volumeControl) {
        std::weak_ptr<DisplayPageModel> weak = model_;
        volume_ = new CenteredToggle(*context_.loop, text(displaypage::kVolumeTitle),
                                     text(displaypage::kVolumeDetail),
                                     Binding<bool>{[weak] {
                                                       auto m = weak.lock();
                                                       return m && m->volumeEnabled();
                                                   },
                                                   [weak](bool on) {
                                                       if (auto m = weak.lock())
                                                           m->setVolumeEnabled(on);
                                                   }});
        addRow(section, volume_);
        connections_.push_back(
            display->volumeSupported.didChange.connect([this](bool) { syncConnection(); }));
    }
    if (rows_.connectionButton) {
        connectionButton_ = new QPushButton;
        connectionButton_->setFont(Theme::body());
        connection_ = new CenteredRow(text(displaypage::kConnectionTitle), {}, connectionButton_);
        addRow(section, connection_);
        connect(connectionButton_, &QPushButton::clicked, this, [this] {
            // Posted for the same reasons as the pop-up choices: the click is finished first, and
            // the page may be gone before the call runs.
            std::weak_ptr<DisplayPageModel> weak = model_;
            context_.loop->post([weak] {
                if (auto m = weak.lock()) m->toggleConnection();
            });
        });
        // Connection errors come from a store outside the model and have their own signal; the
        // store is optional.
        if (auto* errors = services_.model.connectionErrors)
            connections_.push_back(
                errors->messages.didChange.connect([this](const auto&) { syncConnection(); }));
    }
}

void AdvancedDisplayPage::syncConnection() {
    if (auto* s = section(Section::connection)) {
        // "tools" shows the input row alone: without it the section is gone, header and all.
        const bool any = (input_ && input_->isShown()) || main_ || volume_ || connection_;
        // A main display, volume or connection row keeps the section in place; the input row
        // counts only while it is shown.
        s->setVisible(any);
    }
    if (main_) {
        // Reads the value again through the binding, which has no signal of its own.
        main_->refresh();
        // The switch is locked while this display is the main one, so it can be turned on here but
        // not off.
        main_->setDisabled(model_->isMain());
    }
    if (volume_) volume_->refresh();
    if (connection_) {
        const bool failed = model_->connectionError().has_value();
        connection_->setDetail(qt(model_->connectionDetail()));
        // The colour depends on state as well as on the theme. setTheme() themes the row first and
        // runs sync() last, so the red of a failed attempt is put back after a theme change.
        if (auto* detail = connection_->findChild<QLabel*>(QStringLiteral("detail"))) {
            QPalette pal = detail->palette();
            pal.setColor(QPalette::WindowText,
                         failed ? theme_.tint(Theme::Tint::red) : theme_.secondary());
            detail->setPalette(pal);
        }
        // The button's title follows the connection state, so the accessible name has to be
        // renewed with it.
        connectionButton_->setText(qt(model_->connectionTitle()));
        connectionButton_->setAccessibleName(qt(model_->connectionTitle()));
        connectionButton_->setEnabled(!model_->connectionBusy());
    }
}

// ---- The page ----

void AdvancedDisplayPage::sync() {
    syncResolution();
    syncColor();
    syncConnection();
    // Only a changed screen count rebuilds the switch; otherwise each sync would throw away a live
    // view.
    if (autoBrightness_ && model_->screenChanges() != screenChangesSeen_) rebuildAutoBrightness();
}

// Stores the look, colours the labels, passes the theme to the embedded views and ends with
// sync(), because some colours depend on the current state too.
void AdvancedDisplayPage::setTheme(const Theme& theme) {
    theme_ = theme;
    // Changes one role in a copy of the widget's palette, so its other colours are kept.
    auto colour = [](QWidget* w, QPalette::ColorRole role, const QColor& c) {
        QPalette pal = w->palette();
        pal.setColor(role, c);
        w->setPalette(pal);
    };
    // The search goes through the whole tree and can reach labels of that name inside embedded
    // views. It runs before those views get the theme below, so their own colouring has the last
    // word.
    for (auto* title : findChildren<QLabel*>(QStringLiteral("title")))
        colour(title, QPalette::WindowText, theme_.primary());
    for (auto* header : findChildren<QLabel*>(QStringLiteral("sectionHeader")))
        colour(header, QPalette::WindowText, theme_.secondary());
    if (error_) colour(error_, QPalette::WindowText, theme_.secondary());
    // notch_ is held as a plain widget; the cast gives null for a null pointer, which covers a
    // page without the row.
    if (auto* n = dynamic_cast<NotchView*>(notch_)) n->setTheme(theme_);
    if (input_) input_->setTheme(theme_);
    if (main_) main_->setTheme(theme_);
    if (volume_) volume_->setTheme(theme_);
    if (connection_) connection_->setTheme(theme_);
    sync();
}

// Only the first showing counts; coming back to the page later does not report it again.
void AdvancedDisplayPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    // Must be set before sync(), since syncColor() reads the profile list only once the page has
    // appeared.
    appeared_ = true;
    model_->appeared();
    sync();
}

QWidget* makeDisplayPage(const DisplayPageViewServices& services, const std::string& page,
                         const std::shared_ptr<DisplayInfo>& display) {
    // Without a display there is no page, and the caller has to cope with null. Otherwise the page
    // is returned without a parent, for the caller to place.
    if (!display) return nullptr;
    return new AdvancedDisplayPage(display, page, services);
}

}  // namespace lumaren
