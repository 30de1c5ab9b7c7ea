/*
 * Builds the two panel blocks for a display's colour profile, a head row and a body list, from the
 * state of a DisplayProfileController. Published changes in the controller lead to rebuild(),
 * which clears the layout and makes the widgets again. Showing the head, opening the panel or
 * changing the screens only calls the controller, and the head follows through those published
 * values. Callbacks given to other objects hold the controller weakly.
 */
#include "LumarenApp/views/panel/details/ProfileBlocks.hpp"

#include <QShowEvent>
#include <QVBoxLayout>

namespace lumaren {

ProfileHeadBlock::ProfileHeadBlock(RowContext context,
                                   std::shared_ptr<DisplayProfileController> controller,
                                   PanelSectionState& state,
                                   platform::NotificationCenter* notifications,
                                   platform::Screens* screens, Theme theme, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      controller_(std::move(controller)),
      state_(state),
      theme_(theme) {
    setObjectName("ProfileHeadBlock");
    detailkit::column(this);
    const auto again = [this](const auto&) { rebuild(); };
    observed_.push_back(controller_->presetName.didChange.connect(again));
    observed_.push_back(controller_->activeProfileName.didChange.connect(again));
    // The row reads its open state through a binding, so a change there needs only a refresh of
    // the existing row, not a rebuild.
    observed_.push_back(state_.profileOpenIDs.didChange.connect([this](const auto&) {
        if (row_) row_->refresh();
    }));
    // Either source may be null; the head then goes without that trigger. Both callbacks reach the
    // controller alone, never this widget.
    if (notifications)
        observed_.push_back(notifications->addObserver(
            "lumaren.panelDidOpen",
            [c = std::weak_ptr(controller_)](const platform::Notification&) {
                if (auto controller = c.lock()) controller->reload();
            }));
    if (screens)
        observed_.push_back(
            screens->observeParameters(*context_.loop, [c = std::weak_ptr(controller_)] {
                if (auto controller = c.lock()) controller->screenParametersChanged();
            }));
    rebuild();
}

void ProfileHeadBlock::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window returns;
    // only a show made by the program reloads.
    if (event->spontaneous()) return;
    // A reload that changes a name makes rebuild() replace the row, so it is posted instead of run
    // inside the show event. If the block is destroyed first, alive_ expires and the reload is
    // skipped, even while the controller lives on.
    context_.loop->post([c = std::weak_ptr(controller_), alive = std::weak_ptr(alive_)] {
        if (auto controller = c.lock(); controller && !alive.expired()) controller->reload();
    });
}

void ProfileHeadBlock::rebuild() {
    detailkit::clear(layout());
    const auto head = controller_->head();
    // Every rebuild must store the new row here, because the profileOpenIDs observer refreshes
    // through this pointer.
    row_ = new ExpandableRow(
        context_,
        {.icon = head.icon,
         .iconColor = Theme::Tint::blue,
         .iconActive = false,
         .label = head.label,
         .subtitle = head.subtitle},
        state_.openBinding(&PanelSectionState::profileOpenIDs, controller_->display->displayID));
    row_->setTheme(theme_);
    layout()->addWidget(row_);
}

DisplayPresetView::DisplayPresetView(RowContext context,
                                     std::shared_ptr<DisplayProfileController> controller,
                                     const ChoiceRowFactory& choiceRow, Theme theme,
                                     QWidget* parent)
    : QWidget(parent) {
    setObjectName("DisplayPresetView");
    auto* column = detailkit::column(this);
    // Read once: this view observes nothing and relies on ProfileBodyBlock to replace it. The mark
    // goes by the preset's own index, not its place in the list.
    const auto active = controller->activePresetIndex.get();
    for (const auto& preset : controller->presets.get()) {
        QWidget* row = choiceRow
                           ? choiceRow(context, theme, preset.name, active == preset.index, false,
                                       [weak = std::weak_ptr(controller), preset] {
                                           if (auto c = weak.lock()) c->select(preset);
                                       })
                           : nullptr;
        // Without a factory no row is made and the list stays empty. A row's callback carries its
        // own copy of the preset, so it selects what it was made for.
        if (row) column->addWidget(row);
    }
}

ProfileBodyBlock::ProfileBodyBlock(RowContext context,
                                   std::shared_ptr<DisplayProfileController> controller,
                                   const PanelViews& views, PanelViewArgs args,
                                   ChoiceRowFactory choiceRow, Theme theme, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      controller_(std::move(controller)),
      views_(views),
      args_(std::move(args)),
      choiceRow_(std::move(choiceRow)),
      theme_(theme) {
    setObjectName("ProfileBodyBlock");
    detailkit::column(this);
    const auto again = [this](const auto&) { rebuild(); };
    observed_.push_back(controller_->presetName.didChange.connect(again));
    observed_.push_back(controller_->presets.didChange.connect(again));
    observed_.push_back(controller_->activePresetIndex.didChange.connect(again));
    rebuild();
}

void ProfileBodyBlock::rebuild() {
    const bool presets = controller_->showsPresets();
    // The profile list keeps its own state: it is made once and kept while it applies.
    if (!presets && showing_ == Showing::profiles) return;
    // Reached on every signal while presets apply, and once when they stop applying, since
    // showing_ then still says presets.
    detailkit::clear(layout());
    if (presets) {
        layout()->addWidget(new DisplayPresetView(context_, controller_, choiceRow_, theme_));
        showing_ = Showing::presets;
    } else {
        // The controller goes into a copy, which leaves args_ as it was given. views_ is only a
        // reference, so the registry must outlive this block.
        PanelViewArgs args = args_;
        args.controller = controller_;
        layout()->addWidget(views_.make("ColorProfileView", args));
        showing_ = Showing::profiles;
    }
}

}  // namespace lumaren
