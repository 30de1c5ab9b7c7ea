/*
 * Builds the blocks of a display's details by stacking captions, dividers and views asked for by
 * name in columns without spacing. Most blocks are fixed once made. The middle block instead
 * listens to its display and adds or removes its brightness group as eligibility changes, while
 * the image head row listens to the section state so that it follows changes made elsewhere.
 */
#include "LumarenApp/views/panel/details/DetailGroupBlocks.hpp"

#include <QVBoxLayout>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/panel/SectionDivider.hpp"
#include "LumarenApp/views/panel/SectionHeader.hpp"

namespace lumaren {

GroupHeaderBlock::GroupHeaderBlock(const RowContext& context, const std::string& title,
                                   bool divider, const Theme& theme, QWidget* parent)
    : QWidget(parent), divider_(divider) {
    setObjectName("GroupHeaderBlock");
    setAccessibleName(context.text(title));
    auto* column = detailkit::column(this);
    if (divider) {
        auto* line = new SectionDivider;
        line->setTheme(theme);
        column->addWidget(line);
    }
    auto* header = new SectionHeader(context, title);
    header->setTheme(theme);
    column->addWidget(header);
}

// The row's binding points into the section state, so the state must outlive this block.
ImageHeadBlock::ImageHeadBlock(RowContext context, std::shared_ptr<DisplayInfo> display,
                               PanelSectionState& state, Theme theme, QWidget* parent)
    : QWidget(parent) {
    setObjectName("ImageHeadBlock");
    detailkit::column(this)->addWidget(
        row_ = new ExpandableRow(
            context,
            {.icon = "slider.horizontal.3",
             .iconColor = Theme::Tint::blue,
             .iconActive = false,
             .label = "Image Adjustment"},
            state.openBinding(&PanelSectionState::imageOpenIDs, display->displayID)));
    row_->setTheme(theme);
    // Connected to didChange, because refresh() reads the set again and has to find the new value
    // there.
    observed_ = state.imageOpenIDs.didChange.connect([this](const auto&) { row_->refresh(); });
}

QWidget* makeImageBodyBlock(const PanelViews& views, const PanelViewArgs& args) {
    auto* block = new QWidget;
    block->setObjectName("ImageBodyBlock");
    auto* column = detailkit::column(block);
    // Replaces the zero margins that column() has just set.
    column->setContentsMargins(8, 0, 0, 0);
    column->addWidget(views.make("ImageAdjustmentView", args));
    return block;
}

// The view registry is kept by reference and used again whenever the brightness group is rebuilt,
// so it must outlive this block.
DetailMiddleBlock::DetailMiddleBlock(const PanelViews& views, PanelViewArgs args,
                                     std::function<bool(const DisplayInfo&)> eligible, Theme theme,
                                     QWidget* parent)
    : QWidget(parent),
      views_(views),
      args_(std::move(args)),
      eligible_(std::move(eligible)),
      theme_(theme) {
    setObjectName("DetailMiddleBlock");
    auto* column = detailkit::column(this);
    column->addWidget(views_.make("HDRToggleView", args_));
    column->addWidget(new GroupHeaderBlock(args_.context, "Connection", true, theme_));
    if (const auto& d = args_.display) {
        const auto again = [this](const auto&...) { update(); };
        observed_.push_back(d->objectWillChange.connect([this] {
            // Announced before the change: ask once it is made.
            args_.context.loop->post([this, alive = std::weak_ptr<int>(alive_)] {
                // A posted call stays queued even if the block is destroyed first. alive_ dies
                // with the block, so the expired weak pointer tells the call not to touch it.
                if (!alive.expired()) update();
            });
        }));
        observed_.push_back(d->isOnline.didChange.connect(again));
        observed_.push_back(d->isBuiltin.didChange.connect(again));
        observed_.push_back(d->bounds.didChange.connect(again));
        observed_.push_back(d->currentDisplayMode.didChange.connect(again));
        observed_.push_back(d->availableModes.didChange.connect(again));
    }
    // The first check runs once the HDR view and the "Connection" caption are in the column, since
    // the group's insertion index counts on them.
    update();
}

// brightness_ doubles as the record of what is shown: non-null means the group is in the column.
// Many announcements for one display change therefore cost only an eligibility check each, and the
// group is built or removed only when the answer differs. Without a display or a predicate the
// answer is no.
void DetailMiddleBlock::update() {
    const bool eligible = args_.display && eligible_ && eligible_(*args_.display);
    if (eligible == (brightness_ != nullptr)) return;
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (!eligible) {
        // The group leaves the column and the screen at once, but its deletion waits for the event
        // loop. Clearing the pointer lets a later update() build a fresh group.
        column->removeWidget(brightness_);
        brightness_->hide();
        brightness_->setParent(nullptr);
        brightness_->deleteLater();
        brightness_ = nullptr;
        return;
    }
    brightness_ = new QWidget;
    brightness_->setObjectName("brightnessGroup");
    auto* inner = detailkit::column(brightness_);
    inner->addWidget(new GroupHeaderBlock(args_.context, "Brightness", true, theme_));
    inner->addWidget(views_.make("ExtraBrightnessView", args_));
    // Index 0 is the HDR view and index 1 the "Connection" caption, so inserting at 1 puts the
    // group between them.
    column->insertWidget(1, brightness_);
}

QWidget* makeDetailTailBlock(const PanelViews& views, const PanelViewArgs& args) {
    auto* block = new QWidget;
    block->setObjectName("DetailTailBlock");
    auto* column = detailkit::column(block);
    column->addWidget(views.make("MainDisplayView", args));
    column->addWidget(views.make("DisconnectDisplayRow", args));
    return block;
}

}  // namespace lumaren
