/*
 * Shows a display's colour modes in a combo box with an error line below, and keeps no choice of
 * its own. A user's pick goes through the main loop to the controller, and changes in the
 * controller's published values come back through four subscriptions. Each of these runs the same
 * refresh, which rebuilds the whole menu from the controller's present state.
 */
#include "LumarenApp/views/brightness/AdvancedColorModePicker.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "LumarenApp/views/foundation/FormPicker.hpp"

namespace lumaren {

AdvancedColorModePicker::AdvancedColorModePicker(
    RowContext context, Theme theme, std::shared_ptr<DisplayColorModeController> controller,
    QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      theme_(theme),
      controller_(std::move(controller)) {
    setObjectName("AdvancedColorModePicker");
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(4);
    row_ = new QWidget(this);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(context_.text("Color Mode"), row_);
    label->setFont(Theme::body());
    row->addWidget(label);
    row->addStretch(1);
    menu_ = new QComboBox(row_);
    FormPicker::shape(*menu_);
    menu_->setAccessibleName(context_.text("Color Mode"));
    row->addWidget(menu_);
    body->addWidget(row_);
    error_ = new QLabel(this);
    error_->setFont(Theme::caption());
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, theme_.tint(Theme::Tint::red));
    error_->setPalette(red);
    body->addWidget(error_);

    // The choice goes on from the loop: the menu is rebuilt by what it starts.
    connect(menu_, &QComboBox::activated, this, [this](int index) {
        // An entry without a tag carries an invalid QVariant, which becomes nullopt here; a tagged
        // entry passes on its number.
        const QVariant tag = menu_->itemData(index);
        const auto choice = tag.isValid() ? std::optional(tag.toULongLong()) : std::nullopt;
        // The posted call holds neither the widget nor a strong reference, so it may run after
        // both are gone; the choice is then dropped.
        std::weak_ptr<DisplayColorModeController> weak = controller_;
        context_.loop->post([weak, choice] {
            if (auto c = weak.lock()) c->choose(choice);
        });
    });
    // The callbacks use this, so the widget holds their connections itself.
    connections_.push_back(controller_->snapshot.subscribe(
        [this](const std::optional<DisplayColorModeSnapshot>&) { refresh(); }));
    connections_.push_back(controller_->isAutomatic.subscribe([this](bool) { refresh(); }));
    connections_.push_back(controller_->isApplying.subscribe([this](bool) { refresh(); }));
    connections_.push_back(controller_->errorMessage.subscribe(
        [this](const std::optional<std::string>&) { refresh(); }));
}

void AdvancedColorModePicker::refresh() {
    const auto entries = controller_->menuEntries();
    row_->setVisible(!entries.empty());
    // Clearing, filling and selecting in code don't emit activated, which Qt sends only for a
    // user's action. That is why a refresh can't send a choice back to the controller.
    menu_->clear();
    for (const auto& entry : entries)
        menu_->addItem(QString::fromStdString(entry.text),
                       entry.tag ? QVariant::fromValue<qulonglong>(*entry.tag) : QVariant());
    const auto selection = controller_->selection();
    for (int i = 0; i < menu_->count(); ++i) {
        const QVariant tag = menu_->itemData(i);
        // No selection matches the entry without a tag, and a selection matches the entry with an
        // equal tag: 7 picks the one tagged 7. The validity test matters because an invalid
        // QVariant converts to 0 and would otherwise match a selection of 0.
        if ((!selection && !tag.isValid()) ||
            (selection && tag.isValid() && tag.toULongLong() == *selection))
            menu_->setCurrentIndex(i);
    }
    menu_->setEnabled(!controller_->isApplying.get());
    const auto& error = controller_->errorMessage.get();
    // The error line needs menu entries as well as a message, so it disappears together with the
    // row.
    error_->setVisible(!entries.empty() && error.has_value());
    error_->setText(QString::fromStdString(error.value_or("")));
}

}  // namespace lumaren
