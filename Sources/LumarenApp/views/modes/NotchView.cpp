/*
 * Shows one switch row over a notch model and keeps it in step with the display. A flip goes
 * through the binding to the model, which starts the mode change; the result comes back through
 * the display's current mode and the model's switching flag, and both lead to a refresh. Without a
 * notch the layout stays empty and nothing is connected.
 */
#include "LumarenApp/views/modes/NotchView.hpp"

#include <QVBoxLayout>

#include "LumarenApp/views/panel/SettingSwitchRow.hpp"

namespace lumaren {

namespace {

const char* icon(bool hidden) {
    return hidden ? "eye.slash" : "eye";
}

}  // namespace

NotchView::NotchView(RowContext context, std::shared_ptr<NotchViewModel> model, bool inForm,
                     const Theme& theme, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("NotchView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!model_->hasNotch()) return;

    // Weak, because the row is a child widget: the QWidget base deletes it after this view's own
    // model pointer is gone. With no model left the switch reads as off and a flip does nothing.
    std::weak_ptr<NotchViewModel> weak = model_;
    Binding<bool> hidden{[weak] {
                             auto m = weak.lock();
                             return m && m->isNotchHidden();
                         },
                         [weak](bool hide) {
                             if (auto m = weak.lock()) m->setNotchHidden(hide);
                         }};
    row_ = new SettingSwitchRow(std::move(context),
                                {.inForm = inForm,
                                 .icon = icon(model_->isNotchHidden()),
                                 .color = Theme::Tint::teal,
                                 .label = "Hide Notch Area",
                                 .disabled = model_->isSwitching.get()},
                                std::move(hidden), this);
    row_->setTheme(theme);
    layout->addWidget(row_);

    connections_.push_back(model_->display->currentDisplayMode.didChange.connect(
        [this](const std::optional<DisplayMode>&) { refresh(); }));
    // A failed switch leaves the current mode alone, so this refresh is the one that makes the row
    // read the unchanged state again.
    connections_.push_back(model_->isSwitching.didChange.connect([this](const bool& switching) {
        row_->setDisabled(switching);
        refresh();
    }));
}

void NotchView::setTheme(const Theme& theme) {
    if (row_) row_->setTheme(theme);
}

void NotchView::refresh() {
    if (!row_) return;
    row_->refresh();
    row_->setIcon(icon(model_->isNotchHidden()));
}

}  // namespace lumaren
