/*
 * Edits one virtual display's name, size, refresh rate and switches, for a stored record or, in
 * creating mode, with Cancel and Create below the form. User input goes to the shared editor
 * model, and refresh() writes the model's state back into the fields, so the model and not the
 * widgets holds the truth. The inputs listen to signals that only a user's action sends, which
 * keeps that way back from looping. Hiding or destroying the form reports disappeared() to the
 * model.
 */
#include "LumarenApp/views/virtual/VirtualDisplayEditor.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "LumarenApp/displays/RefreshRateFormat.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"

namespace lumaren {

namespace {
constexpr int kFieldWidth = 64;

// setText() moves the cursor to the end, so it is called only for a text that differs. A digit
// typed in the middle of "1920" comes back from the model unchanged and the cursor stays put; a
// text the model has altered does replace the field's.
void setTextKeepingCursor(QLineEdit* field, const std::string& text) {
    const auto q = QString::fromStdString(text);
    if (field->text() != q) field->setText(q);
}
}  // namespace

VirtualDisplayEditor::VirtualDisplayEditor(Options options,
                                           std::shared_ptr<VirtualDisplayEditorModel> model,
                                           QWidget* parent)
    : QWidget(parent), options_(std::move(options)), model_(std::move(model)) {
    setObjectName(QStringLiteral("VirtualDisplayEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("form"));
    // Its own height, its rows' (taller while the custom fields show): a height fixed for
    // taller rows left an empty band above the sheet's buttons.
    form->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* rows = new QFormLayout(form);
    rows->setContentsMargins(20, 12, 20, 12);
    rows->setHorizontalSpacing(12);
    rows->setVerticalSpacing(8);
    rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    rows->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    name_ = new QLineEdit(form);
    name_->setAccessibleName(text("Name"));
    rows->addRow(text("Name"), name_);

    resolution_ = new QComboBox(form);
    resolution_->setAccessibleName(text("Resolution"));
    // Each entry carries its index in kSizes, worked out from its address: 0 for the first, 1 for
    // the next. "Custom…" carries -1, and the code goes by these values, not by the entries'
    // places.
    for (const auto& size : virtualdisplays::kSizes)
        resolution_->addItem(QString::fromUtf8(size.name),
                             static_cast<int>(&size - virtualdisplays::kSizes.data()));
    resolution_->addItem(text("Custom\u2026"), -1);
    rows->addRow(text("Resolution"), resolution_);

    // Has to stay a direct child of form: refresh() finds the form layout through this widget's
    // parent to show or hide the row.
    customRow_ = new QWidget(form);
    auto* custom = new QHBoxLayout(customRow_);
    custom->setContentsMargins(0, 0, 0, 0);
    custom->setSpacing(6);
    width_ = new QLineEdit(customRow_);
    width_->setAccessibleName(text("Width"));
    width_->setFixedWidth(kFieldWidth);
    width_->setAlignment(Qt::AlignRight);
    height_ = new QLineEdit(customRow_);
    height_->setAccessibleName(text("Height"));
    height_->setFixedWidth(kFieldWidth);
    height_->setAlignment(Qt::AlignRight);
    auto* times = new QLabel(QStringLiteral("\u00D7"), customRow_);
    auto palette = times->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    times->setPalette(palette);
    custom->addWidget(width_);
    custom->addWidget(times);
    custom->addWidget(height_);
    custom->addStretch(1);
    auto* customLabel = new QLabel(text("Custom\u2026"), form);
    customLabel_ = customLabel;
    rows->addRow(customLabel, customRow_);

    // Left empty here; refresh() fills it, because the rates on offer come from the model and can
    // change.
    rate_ = new QComboBox(form);
    rate_->setAccessibleName(text("Refresh Rate"));
    rows->addRow(text("Refresh Rate"), rate_);

    // Adds a row with a switch at the trailing edge, pushed there by the stretch, and stores the
    // switch in the member passed as out.
    const auto switchField = [&](const std::string& label, SwitchControl*& out) {
        auto* holder = new QWidget(form);
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        line->addStretch(1);
        out = new SwitchControl(options_.loop, text(label), holder);
        out->setFixedSize(SwitchControl::kWidth, SwitchControl::kHeight);
        line->addWidget(out);
        rows->addRow(text(label), holder);
    };
    switchField("Start in HiDPI", startsHiDPI_);
    switchField("Create at launch", autoCreate_);
    column->addWidget(form);

    // Outside creating mode the error line, spinner and buttons are not made and their pointers
    // stay null, which is why setTheme() and refresh() test them.
    if (model_->creatingMode()) {
        sheetErrorLine_ = new QLabel(this);
        sheetErrorLine_->setObjectName(QStringLiteral("sheetError"));
        sheetErrorLine_->setFont(Theme::caption());
        sheetErrorLine_->setWordWrap(true);
        sheetErrorLine_->setContentsMargins(20, 0, 20, 8);
        sheetErrorLine_->hide();
        column->addWidget(sheetErrorLine_);

        auto* buttons = new QWidget(this);
        auto* line = new QHBoxLayout(buttons);
        line->setContentsMargins(20, 0, 20, 20);
        line->addStretch(1);
        spinner_ = new Spinner(options_.loop, text("Creating virtual display"), buttons);
        spinner_->hide();
        line->addWidget(spinner_);
        cancel_ = new QPushButton(text("Cancel"), buttons);
        // Push buttons in a dialog are auto-default, so a focused Cancel would take the Return
        // key; with this off, Return stays with Create.
        cancel_->setAutoDefault(false);
        create_ = new QPushButton(text("Create"), buttons);
        create_->setDefault(true);
        line->addWidget(cancel_);
        line->addWidget(create_);
        column->addWidget(buttons);
        connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancel(); });
        connect(create_, &QPushButton::clicked, this, [this] { model_->create(); });
        if (options_.sheetError)
            connections_.push_back(options_.sheetError->didChange.connect([this](const auto& t) {
                // An empty value clears the line and hides it, so it takes no room while there is
                // no failure.
                sheetErrorLine_->setText(t ? QString::fromStdString(*t) : QString());
                sheetErrorLine_->setVisible(t.has_value());
            }));
    }
    column->addStretch(1);

    // Every keystroke hands the raw text to the model, while Return commits it. textEdited stays
    // silent on setText(), so refresh() can write to the fields freely.
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_->setNameText(t.toStdString()); });
    connect(name_, &QLineEdit::returnPressed, this, [this] { model_->commitName(); });
    connect(width_, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_->setCustomWidthText(t.toStdString()); });
    connect(height_, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_->setCustomHeightText(t.toStdString()); });
    connect(width_, &QLineEdit::returnPressed, this, [this] { model_->commitCustomSize(); });
    connect(height_, &QLineEdit::returnPressed, this, [this] { model_->commitCustomSize(); });
    // activated comes only from a user's choice. The refresh() after it shows or hides the custom
    // row, and puts the picker back on the model's value should the model not have taken the
    // choice.
    connect(resolution_, &QComboBox::activated, this, [this](int index) {
        model_->chooseSize(resolution_->itemData(index).toInt());
        refresh();
    });
    // The entries were filled from shownRates_ in order, so the index leads to the exact number
    // and no label has to be parsed; an index outside the list is ignored.
    connect(rate_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(shownRates_.size()))
            model_->chooseRate(shownRates_[static_cast<std::size_t>(index)]);
        refresh();
    });
    // The switch has already flipped itself when this runs; refresh() then sets it to what the
    // model really holds.
    connect(startsHiDPI_, &QAbstractButton::clicked, this, [this](bool on) {
        model_->setStartsHiDPI(on);
        refresh();
    });
    connect(autoCreate_, &QAbstractButton::clicked, this, [this](bool on) {
        model_->setAutoCreate(on);
        refresh();
    });
    connections_.push_back(model_->changed.connect([this] { refresh(); }));
    setTheme(theme_);
    refresh();
}

void VirtualDisplayEditor::setTheme(const Theme& theme) {
    theme_ = theme;
    startsHiDPI_->setTheme(theme);
    autoCreate_->setTheme(theme);
    if (sheetErrorLine_) {
        auto red = sheetErrorLine_->palette();
        red.setColor(QPalette::WindowText, theme.tint(Theme::Tint::red));
        sheetErrorLine_->setPalette(red);
    }
}

VirtualDisplayEditor::~VirtualDisplayEditor() {
    // Dropped first because disappeared() may change the model, whose signal would run refresh()
    // on a form being destroyed.
    connections_.clear();
    // Going away counts as leaving the form; a second commit of the same name stores nothing.
    model_->disappeared();
}

// Also runs when a parent is hidden, so it can come several times in one editor's life and once
// more through the destructor: disappeared() has to bear repeated calls.
void VirtualDisplayEditor::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_->disappeared();
}

QString VirtualDisplayEditor::text(const std::string& key) const {
    return QString::fromStdString(options_.localize ? options_.localize(key) : key);
}

// Copies the model into the fields, never the other way. It runs after nearly every input, so each
// step leaves alone what already matches or sets it with signals blocked.
void VirtualDisplayEditor::refresh() {
    const auto& m = *model_;
    setTextKeepingCursor(name_, m.name());
    setTextKeepingCursor(width_, m.customWidth());
    setTextKeepingCursor(height_, m.customHeight());
    {
        const QSignalBlocker quiet(resolution_);
        // findData() gives -1 for a value no entry carries, which leaves the picker without a
        // choice.
        resolution_->setCurrentIndex(resolution_->findData(m.pickerIndex()));
    }
    // The whole row comes and goes, its spacing with it: a hidden row left an empty band
    // above the sheet's buttons.
    if (auto* rows = qobject_cast<QFormLayout*>(customRow_->parentWidget()->layout()))
        rows->setRowVisible(customRow_, m.custom());
    else
        customRow_->setVisible(m.custom());
    // Needed for the fallback above, which hides only the field; setRowVisible() already takes the
    // label along.
    customLabel_->setVisible(m.custom());

    const auto rates = m.rateOptions();
    {
        const QSignalBlocker quiet(rate_);
        // Refilled only when the list differs, so a keystroke in another field does not rebuild
        // the picker.
        if (rates != shownRates_) {
            shownRates_ = rates;
            rate_->clear();
            for (double r : shownRates_)
                rate_->addItem(QString::fromStdString(RefreshRateFormat::label(r)), r);
        }
        // Found by exact equality: with rates 60 and 120, a draft at 120 selects entry 1, while
        // one at 75 gives -1 and shows no choice.
        const auto at = std::find(shownRates_.begin(), shownRates_.end(), m.draft().refreshRate);
        rate_->setCurrentIndex(
            at == shownRates_.end() ? -1 : static_cast<int>(at - shownRates_.begin()));
    }
    {
        const QSignalBlocker quiet(startsHiDPI_);
        startsHiDPI_->setChecked(m.startsHiDPI());
    }
    // Separate from the checked state: a switch that cannot be used still shows its value.
    startsHiDPI_->setEnabled(m.startsHiDPIEnabled());
    {
        const QSignalBlocker quiet(autoCreate_);
        autoCreate_->setChecked(m.draft().autoCreate);
    }
    if (create_) create_->setEnabled(m.createEnabled());
    if (spinner_) spinner_->setVisible(m.isCreating());
}

}  // namespace lumaren
