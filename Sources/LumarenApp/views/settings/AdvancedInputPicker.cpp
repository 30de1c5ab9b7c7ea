/*
 * Builds one row for choosing a monitor's input and keeps it in step with its model. A change
 * signal from the model or its service, or a new theme, calls sync(), which reads the model's
 * state again and writes it to the widgets. The user's picks go the other way, posted to the loop
 * and then given to the model, and what they change comes back through those signals. shown_ and
 * appeared_ tie sync(), showEvent() and hideEvent() together, so that the model hears appeared()
 * once per showing.
 */
#include "LumarenApp/views/settings/AdvancedInputPicker.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/FormPicker.hpp"

namespace lumaren {

AdvancedInputPicker::AdvancedInputPicker(RowContext context,
                                         std::shared_ptr<InputPickerModel> model,
                                         const Theme& theme, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), model_(std::move(model)), theme_(theme) {
    setObjectName("AdvancedInputPicker");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    picker_ = new QComboBox;
    FormPicker::shape(*picker_);
    picker_->setAccessibleName(context_.text(InputPickerModel::kTitle));
    row_ = new CenteredRow(context_.text(InputPickerModel::kTitle), {}, picker_, this);
    layout->addWidget(row_);

    linkRow_ = new QWidget(this);
    auto* link = new QHBoxLayout(linkRow_);
    link->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(context_.text(InputPickerModel::kChooseAgain), linkRow_);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::body());
    button->setAccessibleName(context_.text(InputPickerModel::kChooseAgain));
    chooseAgain_ = button;
    link->addStretch(1);
    link->addWidget(button);
    layout->addWidget(linkRow_);

    // Picks go on from the loop: what they start rebuilds the menu.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        // An item without data stands for a row without a code and becomes nullopt; an item
        // holding 17 gives the code 17. The signal comes from the user's picks, not from
        // setCurrentIndex() in sync().
        const QVariant tag = picker_->itemData(index);
        const auto code = tag.isValid() ? std::optional<std::uint16_t>(tag.toUInt()) : std::nullopt;
        // The posted work keeps neither this widget nor the model alive: if the model is gone when
        // the loop gets to it, lock() gives null and the pick is dropped.
        std::weak_ptr<InputPickerModel> weak = model_;
        context_.loop->post([weak, code] {
            if (auto m = weak.lock()) m->choose(code);
        });
    });
    connect(button, &QPushButton::clicked, this, [this] {
        std::weak_ptr<InputPickerModel> weak = model_;
        context_.loop->post([weak] {
            if (auto m = weak.lock()) m->chooseAgain();
        });
    });

    auto& service = model_->service();
    connections_.push_back(model_->changed.connect([this] { sync(); }));
    connections_.push_back(service.macInput.didChange.connect([this](const auto&) { sync(); }));
    connections_.push_back(service.markedByUser.didChange.connect([this](const auto&) { sync(); }));
    connections_.push_back(service.reading.didChange.connect([this](const auto&) { sync(); }));
    connections_.push_back(service.readingInput.didChange.connect([this](const auto&) { sync(); }));
    connections_.push_back(service.listed.didChange.connect([this](const auto&) { sync(); }));
    // The verdict on the monitor's DDC/CI comes when it comes, mostly after the row was made.
    connections_.push_back(service.availabilityChanged.connect(
        [this, id = model_->display()->displayID](platform::DisplayID changed) {
            if (changed == id) sync();
        }));
    // The first sync() runs through setTheme(), so the child widgets it touches must exist by now.
    setTheme(theme_);
}

void AdvancedInputPicker::setTheme(const Theme& theme) {
    theme_ = theme;
    row_->setTheme(theme);
    QPalette link = chooseAgain_->palette();
    link.setColor(QPalette::ButtonText, theme_.accentText());
    chooseAgain_->setPalette(link);
    sync();
}

// While the model shows no row, appeared_ stays false here, and sync() makes the call once the row
// turns up.
void AdvancedInputPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once per showing: the monitor's input, then its list.
    if (!appeared_ && shown_) {
        appeared_ = true;
        model_->appeared();
    }
}

void AdvancedInputPicker::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising a window also sends a hide event while isVisible() stays true; the flag is then
    // kept, and restoring the window is no new showing.
    if (!isVisible()) appeared_ = false;
}

void AdvancedInputPicker::sync() {
    const bool wasShown = shown_;
    shown_ = model_->isShown();
    row_->setVisible(shown_);
    linkRow_->setVisible(shown_ && model_->showsChooseAgain());
    if (shown_) {
        row_->setDetail(QString::fromStdString(model_->detail()));
        if (auto* detail = row_->findChild<QLabel*>(QStringLiteral("detail"))) {
            QPalette pal = detail->palette();
            pal.setColor(QPalette::WindowText, model_->detailIsError()
                                                   ? theme_.tint(Theme::Tint::red)
                                                   : theme_.secondary());
            detail->setPalette(pal);
        }
        const auto rows = model_->rows();
        QStringList titles;
        for (const auto& r : rows) titles << QString::fromStdString(r.label);
        QStringList shownTitles;
        for (int i = 0; i < picker_->count(); ++i) shownTitles << picker_->itemText(i);
        const QSignalBlocker quiet(picker_);
        // The items are replaced only when the labels differ. If two inputs keep their labels and
        // their codes go from 1 and 2 to 3 and 4, only the data is rewritten and the menu stays as
        // it is.
        if (titles != shownTitles || picker_->count() != int(rows.size())) {
            picker_->clear();
            for (const auto& r : rows)
                picker_->addItem(QString::fromStdString(r.label),
                                 r.code ? QVariant(unsigned(*r.code)) : QVariant());
        } else {
            for (int i = 0; i < int(rows.size()); ++i)
                picker_->setItemData(i,
                                     rows[i].code ? QVariant(unsigned(*rows[i].code)) : QVariant());
        }
        // If no row has this value the index stays put; after a refill that is the first item,
        // which Qt selects by itself.
        const auto value = model_->value();
        for (int i = 0; i < int(rows.size()); ++i)
            if (rows[i].code == value) picker_->setCurrentIndex(i);
        picker_->setEnabled(model_->isEnabled());
    }
    // The row turned up on a widget that is already visible, so no show event will follow. The
    // flag is set first, so nothing the call sets off can repeat it.
    if (shown_ && !wasShown && isVisible() && !appeared_) {
        appeared_ = true;
        model_->appeared();
    }
    // The constructor's own sync() emits before anyone can be connected, so whoever makes the row
    // has to read isShown() once.
    if (shown_ != wasShown) visibilityChanged.emit();
    // A detail of another length changes the row's height for its width: every layout up the
    // chain drops the height it cached.
    for (QWidget* w = this; w; w = w->parentWidget())
        if (w->layout()) w->layout()->invalidate();
    updateGeometry();
}

}  // namespace lumaren
