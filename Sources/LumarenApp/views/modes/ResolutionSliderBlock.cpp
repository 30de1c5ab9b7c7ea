/*
 * Lays out a display's size slider with its step marks and labels, a smooth-scaling section for
 * external displays and a row that opens the full resolution list; with fewer than two sizes, the
 * list itself replaces the slider. The controller's slider index is the shared position: the knob
 * writes it through a binding, the block writes it to follow the display's mode, and its change
 * signal redraws knob and label. Releasing the knob applies the chosen size. A change in the size
 * list updates the slider in place, or rebuilds everything when the slider has to appear or
 * vanish.
 */
#include "LumarenApp/views/modes/ResolutionSliderBlock.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "LumarenApp/views/foundation/QtText.hpp"
#include "LumarenApp/views/modes/MagneticSlider.hpp"
#include "LumarenApp/views/modes/SliderStepMarks.hpp"
#include "LumarenApp/views/modes/SmoothScalingSection.hpp"
#include "LumarenApp/views/panel/ExpandableRow.hpp"

namespace lumaren {

namespace {

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::caption());
    return label;
}

// Weak, because child widgets are deleted by the QWidget base after this block's controller
// pointer is released. Without a controller the position reads 0 and writes are dropped.
Binding<double> positionBinding(const std::shared_ptr<DisplayModeController>& controller) {
    std::weak_ptr<DisplayModeController> weak = controller;
    return {[weak] {
                auto c = weak.lock();
                return c ? c->sliderIndex.get() : 0.0;
            },
            [weak](double v) {
                if (auto c = weak.lock()) c->sliderIndex = v;
            }};
}

std::function<void()> applyOnRelease(const std::shared_ptr<DisplayModeController>& controller) {
    std::weak_ptr<DisplayModeController> weak = controller;
    return [weak] {
        auto c = weak.lock();
        if (!c) return;
        // A copy: the switch may drop the controller's cached sizes.
        const auto modes = c->sliderModes();
        c->applySmooth(modes);
    };
}

}  // namespace

ResolutionSliderBlock::ResolutionSliderBlock(RowContext context,
                                             std::shared_ptr<DisplayModeController> controller,
                                             PanelSectionState& state, bool smoothSupported,
                                             Parts parts, const Theme& theme, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      controller_(std::move(controller)),
      state_(state),
      smoothSupported_(smoothSupported),
      parts_(std::move(parts)),
      theme_(theme) {
    setObjectName(QStringLiteral("ResolutionSliderBlock"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // Remembered so that currentModeChanged can tell a real change of mode from the same one being
    // published again.
    if (const auto& current = controller_->display->currentDisplayMode.get())
        currentID_ = current->id;
    // Runs before the signals are connected, so writes to the slider index made while building
    // don't reach syncSlider through them; build calls it directly.
    build();

    auto& c = *controller_;
    connections_.push_back(
        c.sliderIndex.didChange.connect([this](const double&) { syncSlider(); }));
    connections_.push_back(c.changed.connect([this] { modesChanged(); }));
    connections_.push_back(c.display->currentDisplayMode.didChange.connect(
        [this](const std::optional<DisplayMode>&) { currentModeChanged(); }));
    // The knob held still while the sizes changed under it: back on the display's own size.
    connections_.push_back(c.smoothBusy.didChange.connect([this](const bool& busy) {
        if (!busy) placeKnobOnCurrentMode();
    }));
}

ResolutionSliderBlock::~ResolutionSliderBlock() = default;

void ResolutionSliderBlock::clear() {
    // The relay's callback holds the raw pointer of the disclosure row, so it has to go before
    // that row is deleted.
    disclosureRelay_.disconnect();
    while (auto* item = layout_->takeAt(0)) {
        // takeAt hands over the layout item but not its widget, so both are deleted here. Deleting
        // the group takes the slider, marks and labels with it, which is why their pointers are
        // reset below.
        if (auto* w = item->widget()) delete w;
        delete item;
    }
    group_ = nullptr;
    slider_ = nullptr;
    marks_ = nullptr;
    larger_ = sizeLabel_ = moreSpace_ = nullptr;
    disclosure_ = fullList_ = nullptr;
    smooth_ = nullptr;
}

void ResolutionSliderBlock::build() {
    clear();
    const auto modes = controller_->sliderModes();
    const bool external = !controller_->display->isBuiltin.get();
    // A slider needs two stops. Keeping the answer lets modesChanged notice when the count crosses
    // that line.
    showsSlider_ = modes.size() >= 2;

    if (!showsSlider_) {
        // The list part is optional and may also return null; either way the block goes on without
        // it.
        if (parts_.fullList) {
            fullList_ = parts_.fullList(controller_);
            if (fullList_) layout_->addWidget(fullList_);
        }
        if (external) {
            smooth_ =
                new SmoothScalingSection(context_, controller_, smoothSupported_, theme_, this);
            layout_->addWidget(smooth_);
        }
        setTheme(theme_);
        return;
    }

    group_ = new QWidget(this);
    // Lets eventFilter see when the group is shown.
    group_->installEventFilter(this);
    auto* column = new QVBoxLayout(group_);
    column->setContentsMargins(12, 0, 12, 6);
    column->setSpacing(2);
    // The range runs from 0 to the last index: five sizes give 0 to 4. At least two sizes are
    // certain here, so the subtraction can't wrap.
    slider_ = new MagneticSlider(positionBinding(controller_), double(modes.size() - 1),
                                 applyOnRelease(controller_), group_);
    column->addWidget(slider_);
    marks_ = new SliderStepMarks(group_);
    marks_->setSteps(modes.size(), controller_->defaultSliderIndex(modes));
    column->addWidget(marks_);
    auto* labels = new QHBoxLayout;
    labels->setContentsMargins(0, 0, 0, 0);
    labels->setSpacing(0);
    larger_ = caption(context_.text("Larger Text"), group_);
    sizeLabel_ = caption({}, group_);
    moreSpace_ = caption(context_.text("More Space"), group_);
    labels->addWidget(larger_, 0, Qt::AlignVCenter);
    labels->addStretch(1);
    labels->addWidget(sizeLabel_, 0, Qt::AlignVCenter);
    labels->addStretch(1);
    labels->addWidget(moreSpace_, 0, Qt::AlignVCenter);
    column->addLayout(labels);
    layout_->addWidget(group_);

    if (external) {
        smooth_ = new SmoothScalingSection(context_, controller_, smoothSupported_, theme_, this);
        layout_->addWidget(smooth_);
    }

    // The open state is kept per display ID in the panel's state, not in the row, so it survives a
    // rebuild of this block. That state is held by reference and must outlive the block.
    auto open = state_.openBinding(&PanelSectionState::allResolutionsOpenIDs,
                                   controller_->display->displayID);
    std::function<void(QWidget*)> refresh = parts_.refreshDisclosure;
    if (parts_.disclosureRow) {
        disclosure_ = parts_.disclosureRow(context_, open);
    } else {
        disclosure_ = new ExpandableRow(context_,
                                        {.icon = "display",
                                         .iconColor = Theme::Tint::blue,
                                         .iconActive = false,
                                         .label = "Show all resolutions",
                                         .subtitle = std::nullopt},
                                        open);
        // Replaces any refresher passed in: this branch made the row itself, so the static cast is
        // right here and would not be for a row made by a part.
        refresh = [](QWidget* row) { static_cast<ExpandableRow*>(row)->refresh(); };
    }
    // A row made by a part without a refresher gets no relay and is not told here when the open
    // set changes.
    if (disclosure_ && refresh)
        disclosureRelay_ = state_.allResolutionsOpenIDs.didChange.connect(
            [row = disclosure_, refresh](const PanelSectionState::DisplaySet&) { refresh(row); });
    if (disclosure_) layout_->addWidget(disclosure_);
    setTheme(theme_);
    // The knob starts on the display's size, also in a view drawn without being shown.
    placeKnobOnCurrentMode();
    // Called even though placing the knob may already have signalled: during construction nothing
    // is connected yet, and the size label is still blank.
    syncSlider();
}

void ResolutionSliderBlock::setTheme(const Theme& theme) {
    theme_ = theme;
    // The three labels are created and cleared together, so one check covers them.
    if (larger_) {
        setTextColour(larger_, theme_.secondary());
        setTextColour(moreSpace_, theme_.secondary());
        setTextColour(sizeLabel_, theme_.primary());
    }
    if (marks_) marks_->setTheme(theme_);
    if (slider_) slider_->setTheme(theme_);
    if (smooth_) smooth_->setTheme(theme_);
    // A row made by a part may be of another type; the cast then gives null and the row is left as
    // it is.
    if (auto* row = dynamic_cast<ExpandableRow*>(disclosure_)) row->setTheme(theme_);
}

void ResolutionSliderBlock::syncSlider() {
    if (!slider_) return;
    const auto modes = controller_->sliderModes();
    slider_->updateControl(positionBinding(controller_), double(modes.size() - 1),
                           applyOnRelease(controller_));
    sizeLabel_->setText(QString::fromStdString(controller_->looksLikeLabel(modes)));
}

void ResolutionSliderBlock::modesChanged() {
    const auto modes = controller_->sliderModes();
    // Going from one size to two, or back, changes which widgets exist, so the block is rebuilt.
    // From five to four, the marks and knob are updated in place.
    if ((modes.size() >= 2) != showsSlider_) {
        build();
        return;
    }
    if (!slider_) return;
    marks_->setSteps(modes.size(), controller_->defaultSliderIndex(modes));
    // Sizes added or taken away move the display's own size in the list: an index kept from
    // the old list would name another size.
    placeKnobOnCurrentMode();
    syncSlider();
}

void ResolutionSliderBlock::placeKnobOnCurrentMode() {
    // A drag belongs to the user, and during a smooth-scaling change the size list is in flux. The
    // smoothBusy handler calls this again when that change ends.
    if (!slider_ || slider_->isDragging() || controller_->smoothBusy.get()) return;
    controller_->sliderIndex = controller_->currentSmoothIndex(controller_->sliderModes());
}

void ResolutionSliderBlock::currentModeChanged() {
    const auto& current = controller_->display->currentDisplayMode.get();
    const std::optional<std::int32_t> id =
        current ? std::optional<std::int32_t>(current->id) : std::nullopt;
    if (id == currentID_) return;
    // Recorded even if the knob can't be moved just now, so a repeat of the same mode doesn't move
    // it later.
    currentID_ = id;
    // A running smooth-scaling change keeps the knob where it is until it ends.
    placeKnobOnCurrentMode();
}

// Showing the group puts the knob back on the display's current size, dropping a position left
// from before. The event is still passed on, so normal handling goes ahead.
bool ResolutionSliderBlock::eventFilter(QObject* watched, QEvent* event) {
    if (watched == group_ && event->type() == QEvent::Show)
        controller_->sliderIndex = controller_->currentSmoothIndex(controller_->sliderModes());
    return QWidget::eventFilter(watched, event);
}

}  // namespace lumaren
