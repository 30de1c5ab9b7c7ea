/*
 * Shows a display's colour profiles as a loading line, a list of rows and an error line, stacked
 * in one column. The state lives in ColorProfileModel: the view subscribes to its four published
 * values, and each subscription runs the same refresh(), which redraws all three parts from the
 * model. A click travels the other way, posted to the loop and then given to the model's select(),
 * whose changes return through refresh().
 */
#include "LumarenApp/views/brightness/ColorProfileView.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/modes/CheckmarkRow.hpp"

namespace lumaren {

ColorProfileView::ColorProfileView(RowContext context, Theme theme,
                                   std::shared_ptr<ColorProfileModel> model, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), theme_(theme), model_(std::move(model)) {
    setObjectName("ColorProfileView");
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    loading_ = new QWidget(this);
    auto* line = new QHBoxLayout(loading_);
    line->setContentsMargins(24, 6, 0, 6);
    line->setSpacing(6);
    auto* spinner = new Spinner(*context_.loop, context_.text("Loading profiles\u2026"), loading_);
    spinner->setFixedSize(14, 14);
    line->addWidget(spinner);
    auto* text = new QLabel(context_.text("Loading profiles\u2026"), loading_);
    text->setFont(Theme::caption());
    QPalette secondary = text->palette();
    secondary.setColor(QPalette::WindowText, theme_.secondary());
    text->setPalette(secondary);
    line->addWidget(text, 1);
    body->addWidget(loading_);

    list_ = new QWidget(this);
    auto* rows = new QVBoxLayout(list_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    body->addWidget(list_);

    error_ = new QLabel(this);
    error_->setFont(Theme::caption());
    error_->setContentsMargins(24, 0, 0, 4);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, theme_.tint(Theme::Tint::red));
    error_->setPalette(red);
    body->addWidget(error_);

    // The three parts must exist before this point, since refresh() dereferences them. The
    // handlers capture the bare `this`, so their connections are kept in the view and must not
    // outlast it.
    connections_.push_back(model_->isLoading.subscribe([this](bool) { refresh(); }));
    connections_.push_back(
        model_->profiles.subscribe([this](const std::vector<ICCProfile>&) { refresh(); }));
    connections_.push_back(
        model_->selectedPath.subscribe([this](const std::optional<std::string>&) { refresh(); }));
    connections_.push_back(
        model_->applyError.subscribe([this](const std::optional<std::string>&) { refresh(); }));
    // Comes last so that the subscriptions are in place when the load starts publishing.
    model_->load();
}

// The model sets the profiles, the selected path and the loading flag one after another, so this
// has to cope with any mix of old and new values.
void ColorProfileView::refresh() {
    loading_->setVisible(model_->isLoading.get());
    list_->setVisible(!model_->isLoading.get());
    const auto& profiles = model_->profiles.get();
    const auto& selected = model_->selectedPath.get();
    // A pick runs later on the loop: the row that was clicked is not changed under its click.
    std::weak_ptr<ColorProfileModel> weak = model_;
    // Copied so that the posted pick touches neither the view nor the row, either of which may be
    // gone by then; if the model is gone too, the pick does nothing.
    platform::MainLoop* loop = context_.loop;
    // An empty selection equals no path, so no row is marked then.
    const auto options = [&](const ICCProfile& profile) {
        return CheckmarkRow::Options{.label = profile.name,
                                     .isSelected = selected == profile.path,
                                     .isPending = false,
                                     .action = [weak, loop, profile] {
                                         loop->post([weak, profile] {
                                             if (auto m = weak.lock()) m->select(profile);
                                         });
                                     }};
    };
    // Rows are reused when count, names and order all match. Going from A, B to B, A or to A, B, C
    // rebuilds them; moving the mark from A to B does not. With unequal counts the loop never
    // starts, so profiles[i] stays in range.
    bool same = rows_.size() == profiles.size();
    for (std::size_t i = 0; same && i < rows_.size(); ++i)
        same = rows_[i]->label() == profiles[i].name;
    if (same) {
        // Paths are not compared above, so each reused row gets a fresh action and mark for the
        // profile now at its position.
        for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setOptions(options(profiles[i]));
    } else {
        // deleteLater() waits for the event loop, so the old rows are hidden and taken out of the
        // layout first, or they would show beside the new ones.
        for (auto* row : rows_) {
            row->hide();
            list_->layout()->removeWidget(row);
            row->deleteLater();
        }
        rows_.clear();
        for (const auto& profile : profiles) {
            auto* row = new CheckmarkRow(context_, options(profile), list_);
            row->setTheme(theme_);
            list_->layout()->addWidget(row);
            rows_.push_back(row);
        }
    }
    const auto& error = model_->applyError.get();
    // The model clears the error after 3 s or on the next pick, which hides the line again.
    error_->setVisible(error.has_value());
    error_->setText(QString::fromStdString(error.value_or("")));
}

}  // namespace lumaren
