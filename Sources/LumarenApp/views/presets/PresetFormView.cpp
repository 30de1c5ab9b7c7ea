/*
 * Builds the preset card out of Qt widgets and keeps it in step with a PresetFormModel that holds
 * the form's values. The constructor creates the model first and the widgets from it, then calls
 * setTheme() for the colours and refresh() for the contents. From then on a change runs one way
 * round: a control writes its value to the model, and where other widgets depend on that value
 * refresh() reads the model back into them. Saving, cancelling and the failure line belong to the
 * model, whose published failure also triggers a refresh(). The makePresetForm() functions open
 * the card on a preset or an id, and presetShortcutRecorder() supplies the factory for its
 * shortcut row.
 */
#include "LumarenApp/views/presets/PresetFormView.hpp"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "LumarenApp/presets/PresetService.hpp"
#include "LumarenApp/views/foundation/QtText.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/presets/PresetColors.hpp"
#include "LumarenApp/views/presets/PresetFormControls.hpp"
#include "LumarenApp/views/settings/ShortcutRecorderRow.hpp"
#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren {

namespace {

constexpr int kPadding = 12;

// The name field's rounded backdrop, whose fill and ring follow the field's focus.
class NameBox final : public QWidget {
public:
    // `field` is an out-parameter: the form passes its own pointer, which this constructor fills,
    // so the form and the box share one line edit. The box owns it as its Qt parent.
    NameBox(QLineEdit*& field, QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(9, 7, 9, 7);
        field = new QLineEdit(this);
        field->setFrame(false);
        field->setFont(Theme::body());
        field->setAttribute(Qt::WA_MacShowFocusRect, false);
        field->setAutoFillBackground(false);
        auto palette = field->palette();
        // With a transparent base the line edit paints no background of its own, and the rounded
        // fill drawn in paintEvent() shows through.
        palette.setColor(QPalette::Base, Qt::transparent);
        field->setPalette(palette);
        // The focus belongs to the line edit but the ring is drawn by the box, so the box has to
        // watch the field's events to know when to repaint.
        field->installEventFilter(this);
        layout->addWidget(field);
        field_ = field;
    }
    void setTheme(const Theme& theme) {
        theme_ = theme;
        // Starts from the field's present palette, so the transparent base set in the constructor
        // survives a change of theme.
        auto palette = field_->palette();
        palette.setColor(QPalette::Text, theme.primary());
        palette.setColor(QPalette::PlaceholderText, theme.secondary());
        field_->setPalette(palette);
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_ &&
            (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        // Focus events are only observed; passing the base class's answer on lets the line edit
        // handle them as usual.
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool focused = field_->hasFocus();
        const QRectF box = QRectF(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(theme_.primary(focused ? 0.1 : 0.07));
        p.drawRoundedRect(box, 8, 8);
        if (focused) {
            auto accent = theme_.accent();
            accent.setAlphaF(0.85f);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(accent, 2));
            // A 2-point pen straddles its path, so the ring is inset by 1 to stay inside the box,
            // and its radius drops from 8 to 7 to remain concentric with the fill.
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 7, 7);
        }
    }

private:
    QLineEdit* field_ = nullptr;
    Theme theme_;
};

// One colour of the picker: a 16-point disc, ringed in white while it is the chosen one.
class Swatch final : public QAbstractButton {
public:
    Swatch(Theme::Tint tint, QWidget* parent) : QAbstractButton(parent), tint_(tint) {
        setFixedSize(16, 16);
        setCheckable(true);  // the selected trait
        // Tab reaches a swatch, but a click does not move the keyboard onto it.
        setFocusPolicy(Qt::TabFocus);
    }
    void setTheme(const Theme& theme) {
        theme_ = theme;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme_.tint(tint_));
        p.drawEllipse(QRectF(rect()));
        if (isChecked()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(Theme::white(1.0, 0.9), 2));
            // Inset by half the pen's width, so the ring lies within the 16-point disc and is not
            // cut off at the widget's edge.
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }
    // A checkable button would otherwise flip on each click. The check comes from refresh(), which
    // compares the swatch with the model's selectedColor, so clicking the chosen swatch again
    // leaves it chosen.
    void nextCheckState() override {}  // the form decides
    // The whole square takes the click, including the corners outside the disc.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    Theme::Tint tint_;
    Theme theme_;
};

// The dark tray behind the picker.
class PickerTray final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::black(0.18));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// Plain text keeps markup-like characters in a translated string from being read as rich text.
QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Sets the one palette role a label draws its text with and keeps the rest of its palette.
void paint(QLabel* label, const QColor& color) {
    auto palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace

// The loop, presets and notifications pointers are dereferenced here without a test, so they must
// be set, and their objects must outlive the form because the model keeps references to them. The
// theme, localize, shortcutRow and thumbnail functions may be empty.
PresetFormView::PresetFormView(PresetFormDependencies dependencies,
                               std::optional<DisplayPreset> editing, std::function<void()> onClose,
                               QWidget* parent)
    : QWidget(parent), d_(std::move(dependencies)) {
    // A click anywhere in the card that lands on no field (a switch, the chip, the recorder row)
    // leaves the keyboard with the card, so that its Return still saves.
    setFocusPolicy(Qt::ClickFocus);
    // `editing` and `onClose` are moved into the model, so the code below asks model_->editing()
    // whether this is an edit.
    model_ = PresetFormModel::make({.loop = *d_.loop,
                                    .presets = *d_.presets,
                                    .notifications = *d_.notifications,
                                    .sources = d_.sources,
                                    .localize = d_.localize,
                                    .locale = d_.locale},
                                   std::move(editing), std::move(onClose));
    if (d_.theme) theme_ = d_.theme();
    setAccessibleName(qt(text(model_->editing() ? "Edit Preset" : "New Preset")));

    // The shortcut row reaches the card's edges; everything else keeps the card's padding.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, kPadding, 0, kPadding);
    outer->setSpacing(10);
    auto* card = new QVBoxLayout;
    card->setContentsMargins(kPadding, 0, kPadding, 0);
    card->setSpacing(10);
    outer->addLayout(card);

    // Header: the chip and the name field.
    auto* header = new QHBoxLayout;
    header->setSpacing(9);
    chip_ = new PresetIconButton(model_->selectedIcon, model_->selectedSwatch(),
                                 model_->showIdentityPicker, this);
    header->addWidget(chip_, 0, Qt::AlignVCenter);
    // This call sets name_, so nothing may use name_ before it.
    auto* box = new NameBox(name_, this);
    nameBox_ = box;
    name_->setPlaceholderText(qt(text("Preset name")));
    name_->setAccessibleName(qt(text("Preset name")));
    name_->setText(qt(model_->presetName));
    header->addWidget(box, 1);
    card->addLayout(header);
    connect(chip_, &QAbstractButton::clicked, this, [this] {
        model_->toggleIdentityPicker();
        refresh();
    });
    // textEdited fires for the user's typing only. The setText() calls here and in refresh()
    // therefore don't come back as edits.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& value) {
        model_->presetName = value.toStdString();
        refresh();
    });

    picker_ = buildPicker();
    card->addWidget(picker_);

    // Captures.
    captures_ = new QVBoxLayout;
    captures_->setSpacing(6);
    buildCaptures(captures_);
    card->addLayout(captures_);

    if (d_.shortcutRow) {
        // The binding shares ownership of the model, so it stays valid for as long as the recorder
        // row holds it. Its setter needs no refresh(), as nothing refresh() updates reads the
        // recorded shortcut directly.
        auto model = model_;
        shortcut_ = d_.shortcutRow(Binding<std::optional<KeyboardShortcut>>{
            [model] { return model->recordedShortcut; },
            [model](std::optional<KeyboardShortcut> value) {
                model->recordedShortcut = std::move(value);
            }});
        // The factory may return null, in which case the card has no shortcut row.
        if (shortcut_) {
            shortcut_->setParent(this);
            outer->addWidget(shortcut_);
        }
    }
    // A second padded column, needed because the full-width shortcut row sits between the captures
    // and what follows.
    card = new QVBoxLayout;
    card->setContentsMargins(kPadding, 0, kPadding, 0);
    card->setSpacing(10);
    outer->addLayout(card);

    // An edited preset may be captured anew.
    if (model_->editing()) {
        // Built for an edited preset only; for a new one recapture_ stays null, which is why
        // refresh() and setTheme() test it.
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = makeLabel(qt(text("Update to current values")), Theme::callout(), this);
        auto* note = makeLabel(
            qt(text("Replace the stored values above with this display's current settings")),
            Theme::font(Theme::kCaptionSize - 1), this);
        note->setWordWrap(true);
        secondaryLabels_.push_back(note);
        texts->addWidget(title);
        texts->addWidget(note);
        row->addLayout(texts, 1);
        recapture_ = new SwitchControl(*d_.loop, title->text(), this);
        row->addWidget(recapture_, 0, Qt::AlignVCenter);
        card->addLayout(row);
        connect(recapture_, &QAbstractButton::toggled, this,
                [this](bool on) { model_->recaptureValues = on; });
    }

    // The failure line, above the buttons.
    failure_ = makeLabel({}, Theme::caption(), this);
    failure_->setVisible(false);
    card->addWidget(failure_);
    // The published value is ignored: refresh() reads it from the model again, along with the
    // rest. This covers both the line appearing and its clearing.
    failureWatch_ =
        model_->failure.didChange.connect([this](const std::optional<std::string>&) { refresh(); });

    // Buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    cancel_ = new QPushButton(qt(text("Cancel")), this);
    // Without auto-default, a focused Cancel leaves Return unhandled, and the key travels up to
    // keyPressEvent(), which saves.
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_);
    spinner_ = new Spinner(*d_.loop, qt(text("Saving…")), this);
    spinner_->setFixedSize(12, 12);
    spinner_->setVisible(false);
    buttons->addWidget(spinner_);
    save_ = new QPushButton(this);
    save_->setDefault(true);
    buttons->addWidget(save_);
    card->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancel(); });
    connect(save_, &QPushButton::clicked, this, [this] { model_->save(); });

    // Must come after all the widgets exist, since setTheme() uses the chip, name box, spinner and
    // failure label without null tests.
    setTheme(theme_);
    refresh();
}

PresetFormView::~PresetFormView() = default;

// Only keys the focused child did not accept arrive here. A line edit passes Return on after
// handling it, so typing a name and pressing Return ends up in this method.
void PresetFormView::keyPressEvent(QKeyEvent* event) {
    // Save is the card's default action: Return saves from wherever in the card the keyboard is
    // (the name field, a switch, Cancel), as the Save button would; the model refuses what the
    // button would not take.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        modifiers == Qt::NoModifier) {
        model_->save();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

std::string PresetFormView::text(const std::string& key) const {
    return d_.localize ? d_.localize(key) : key;
}

// Fills icons_ and swatches_ while building, and returns the tray hidden; refresh() shows it when
// the model's showIdentityPicker is on.
QWidget* PresetFormView::buildPicker() {
    auto* tray = new PickerTray(this);
    auto* stack = new QVBoxLayout(tray);
    stack->setContentsMargins(9, 9, 9, 9);
    stack->setSpacing(8);

    auto* iconSection = new QVBoxLayout;
    iconSection->setSpacing(5);
    auto* iconTitle = makeLabel(qt(text("Icon")), Theme::caption(), tray);
    secondaryLabels_.push_back(iconTitle);
    iconSection->addWidget(iconTitle);
    auto* iconRow = new QHBoxLayout;
    iconRow->setSpacing(3);
    for (const auto& option : PresetFormModel::iconOptions()) {
        auto* button = new IconOptionButton(option.symbol, option.label, tray);
        icons_.push_back(button);
        iconRow->addWidget(button);
        connect(button, &QAbstractButton::clicked, this,
                [this, symbol = std::string(option.symbol)] {
                    model_->selectedIcon = symbol;
                    refresh();
                });
    }
    iconRow->addStretch(1);
    iconSection->addLayout(iconRow);
    stack->addLayout(iconSection);

    auto* colorSection = new QVBoxLayout;
    colorSection->setSpacing(5);
    auto* colorTitle = makeLabel(qt(text("Color")), Theme::caption(), tray);
    secondaryLabels_.push_back(colorTitle);
    colorSection->addWidget(colorTitle);
    auto* colorRow = new QHBoxLayout;
    colorRow->setSpacing(7);
    for (const auto& option : PresetColors::colorOptions()) {
        auto* swatch = new Swatch(option.color, tray);
        const auto readable = PresetColors::localizedColorName(option.name, d_.localize);
        // The phrase is translated with its %1 still in place and filled afterwards, so a
        // translation can put the colour's name where its grammar wants it.
        swatch->setAccessibleName(QString::fromStdString(text("%1 color")).arg(qt(readable)));
        // Swatches are stored in the order of colorOptions(), which refresh() relies on to match
        // them by index.
        swatches_.push_back(swatch);
        colorRow->addWidget(swatch);
        connect(swatch, &QAbstractButton::clicked, this, [this, name = std::string(option.name)] {
            model_->selectedColor = name;
            refresh();
        });
    }
    colorRow->addStretch(1);
    colorSection->addLayout(colorRow);
    stack->addLayout(colorSection);
    tray->setVisible(false);
    return tray;
}

// The heading takes index 0 of the column and the rows follow in captureRows() order.
// rebuildThumbnail() inserts at a fixed index, so adding or moving an item here shifts where the
// thumbnail lands.
void PresetFormView::buildCaptures(QVBoxLayout* into) {
    auto* heading = makeLabel(qt(text("Captures")),
                              Theme::font(Theme::kCaptionSize - 1, QFont::DemiBold), this);
    secondaryLabels_.push_back(heading);
    into->addWidget(heading);
    auto model = model_;
    for (const auto& row : PresetFormModel::captureRows()) {
        auto* widget = new CaptureToggleRow(
            *d_.loop,
            {.icon = row.icon,
             .color = row.color,
             .label = text(row.label),
             .detail = model_->detail(row.capture)},
            Binding<bool>{[model, c = row.capture] { return model->includes(c); },
                          [this, model, c = row.capture](bool on) {
                              // include() returns a reference to the model's flag, so this
                              // assignment stores the choice. The refresh() is needed because one
                              // switch can affect the Save button and the thumbnail too.
                              model->include(c) = on;
                              refresh();
                          }},
            this);
        rows_.emplace_back(row.capture, widget);
        into->addWidget(widget);
    }
}

// Null when no row was built for the capture. A hidden HDR row is still returned.
CaptureToggleRow* PresetFormView::captureRow(PresetCapture capture) const {
    for (const auto& [c, row] : rows_)
        if (c == capture) return row;
    return nullptr;
}

// Replaces the arrangement thumbnail when its visibility or the two flags it was drawn with have
// changed. refresh() calls this on every keystroke in the name field, and the comparison keeps the
// tile from being rebuilt each time. Turning Brightness off while the thumbnail shows, for
// example, makes the stored flag differ and builds a new tile.
void PresetFormView::rebuildThumbnail() {
    const bool shows = d_.thumbnail && model_->showsThumbnail();
    if (shows == thumbnailShown_ && (!shows || (thumbnailResolution_ == model_->includeResolution &&
                                                thumbnailBrightness_ == model_->includeBrightness)))
        return;
    if (thumbnail_) {
        // deleteLater() waits for the event loop, so the old holder is hidden first to vanish and
        // give up its space at once.
        thumbnail_->hide();
        thumbnail_->deleteLater();
        thumbnail_ = nullptr;
    }
    // Recorded before the factory runs: if that returns null, it is not asked again until the
    // visibility or a flag changes.
    thumbnailShown_ = shows;
    if (!shows) return;
    thumbnailResolution_ = model_->includeResolution;
    thumbnailBrightness_ = model_->includeBrightness;
    // Dereferencing editing() relies on showsThumbnail() being true for an edited preset only.
    auto* tile = d_.thumbnail(*model_->editing(), thumbnailResolution_, thumbnailBrightness_);
    if (!tile) return;
    auto* holder = new QWidget(this);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(34, 18, 4, 0);
    // The holder becomes the tile's owner, so deleting the holder removes both.
    tile->setParent(holder);
    tile->setFixedHeight(72);
    layout->addWidget(tile);
    thumbnail_ = holder;
    // Between Arrangement and Connection: after the heading and three rows.
    captures_->insertWidget(4, holder);
}

// Copies the model's state into the widgets and may be called at any time after construction. Each
// change that affects more than its own control must end here, or the dependent widgets go stale.
void PresetFormView::refresh() {
    const auto& m = *model_;
    chip_->setState(m.selectedIcon, m.selectedSwatch(), m.showIdentityPicker);
    // setText() moves the cursor to the end and drops the undo history, so it is skipped when the
    // text already matches. Otherwise, inserting a letter in the middle of a name would throw the
    // cursor to its end.
    if (name_->text().toStdString() != m.presetName) name_->setText(qt(m.presetName));
    picker_->setVisible(m.showIdentityPicker);
    const auto swatch = m.selectedSwatch();
    for (auto* icon : icons_) icon->setState(icon->symbol() == m.selectedIcon, swatch);
    const auto& options = PresetColors::colorOptions();
    for (std::size_t i = 0; i < swatches_.size(); ++i) {
        // setChecked() emits toggled; blocking it keeps this update from looking like a user's
        // change.
        const QSignalBlocker quiet(swatches_[i]);
        swatches_[i]->setChecked(m.selectedColor == options[i].name);
        swatches_[i]->update();
    }
    for (const auto& [capture, row] : rows_) {
        row->refresh();
        row->setDetail(m.detail(capture));
        if (capture == PresetCapture::hdr) row->setVisible(m.showsHDRRow());
    }
    rebuildThumbnail();
    if (recapture_ && recapture_->isChecked() != m.recaptureValues) {
        // Keeps the toggled handler from writing the value straight back to the model.
        const QSignalBlocker quiet(recapture_);
        recapture_->setChecked(m.recaptureValues);
    }
    const auto& failure = m.failure.get();
    // With no failure the label is emptied and hidden, so it takes no room above the buttons.
    failure_->setText(failure ? qt(*failure) : QString());
    failure_->setVisible(failure.has_value());
    spinner_->setVisible(m.isSaving());
    save_->setText(qt(text(m.isSaving() ? "Saving…" : "Save")));
    save_->setEnabled(m.canSave());
    // The picker, HDR row, thumbnail and failure line change the card's height as they come and
    // go, so the surrounding layout is told to ask for its size again.
    updateGeometry();
}

void PresetFormView::focusName() {
    // With this reason the line edit takes focus without selecting its whole text, as it would on
    // a Tab.
    name_->setFocus(Qt::OtherFocusReason);
}

void PresetFormView::setTheme(const Theme& theme) {
    theme_ = theme;
    chip_->setTheme(theme);
    static_cast<NameBox*>(nameBox_)->setTheme(theme);
    for (auto* icon : icons_) icon->setTheme(theme);
    for (auto* swatch : swatches_) static_cast<Swatch*>(swatch)->setTheme(theme);
    for (const auto& [capture, row] : rows_) row->setTheme(theme);
    if (recapture_) recapture_->setTheme(theme);
    // The cast gives null both for an absent row and for a widget of another type, and either is
    // then left alone.
    if (auto* recorder = dynamic_cast<ShortcutRecorderRow*>(shortcut_)) recorder->setTheme(theme);
    spinner_->setTheme(theme);
    for (auto* label : secondaryLabels_) paint(label, theme.secondary());
    paint(failure_, theme.tint(Theme::Tint::red));
    // Direct children only, so labels inside nested widgets keep their own colours. Of the labels
    // the constructor makes, this leaves the "Update to current values" title, since the others
    // are secondary or the failure line.
    for (auto* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label != failure_ && std::find(secondaryLabels_.begin(), secondaryLabels_.end(),
                                           label) == secondaryLabels_.end())
            paint(label, theme.primary());
    update();
}

void PresetFormView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(theme_.primary(0.05));
    p.drawRoundedRect(card, 12, 12);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(theme_.primary(0.1), 1));
    // Insetting by half a point puts the 1-point outline wholly inside the card, and the radius
    // shrinks by the same half, from 12 to 11.5.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
}

// Opens the form for a stored preset by its id, or for a new preset when no id is given. If the id
// matches nothing, the form is still created and returned, as an empty new one, and onClose is
// then called from the loop.
PresetFormView* makePresetForm(PresetFormDependencies dependencies,
                               std::optional<std::string> presetID, std::function<void()> onClose,
                               QWidget* parent) {
    std::optional<DisplayPreset> editing;
    bool missing = false;
    if (presetID) {
        // An id that can't be normalized is compared as it stands.
        const auto wanted = normalizedUUID(*presetID).value_or(*presetID);
        for (const auto& preset : dependencies.presets->presets.get())
            if (preset.id == wanted) editing = preset;
        missing = !editing;
    }
    // Read before `dependencies` is moved into the view. onClose is copied rather than moved for a
    // like reason: the posted call below may still need it.
    auto* loop = dependencies.loop;
    auto* view = new PresetFormView(std::move(dependencies), std::move(editing), onClose, parent);
    if (missing && onClose)
        loop->post([view = QPointer<PresetFormView>(view), onClose] {
            if (view) onClose();
        });
    return view;
}

// Takes the preset itself, or an empty optional for a new one. The optional must be typed at the
// call, because a bare std::nullopt fits both overloads.
PresetFormView* makePresetForm(PresetFormDependencies dependencies,
                               std::optional<DisplayPreset> editing, std::function<void()> onClose,
                               QWidget* parent) {
    return new PresetFormView(std::move(dependencies), std::move(editing), std::move(onClose),
                              parent);
}

// The returned function keeps its own copy of the context but only references to the notification
// centre and the hotkey service, which must outlive it. Each call makes a new row without a
// parent; the form's constructor adopts it, and setTheme() recognizes it by its type.
std::function<QWidget*(Binding<std::optional<KeyboardShortcut>>)> presetShortcutRecorder(
    RowContext context, platform::NotificationCenter& notifications, HotkeyService& hotkeys) {
    return [context = std::move(context), &notifications,
            &hotkeys](Binding<std::optional<KeyboardShortcut>> shortcut) -> QWidget* {
        return new ShortcutRecorderRow(context, {notifications, hotkeys},
                                       {.label = "Shortcut",
                                        .shortcut = std::move(shortcut),
                                        .leadingInset = 0,
                                        .stopsOnPanelClose = true});
    };
}

}  // namespace lumaren
