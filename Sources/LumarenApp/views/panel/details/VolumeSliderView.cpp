/*
 * Lays out a volume row and connects it both ways with its model: the slider's edits go into the
 * VolumeSliderState, and the state's changed signal moves the slider. The two constructors differ
 * in model type, label and step callbacks, then share build(). The view keeps its model alive
 * through an untyped shared pointer, which must be set before build() runs.
 */
#include "LumarenApp/views/panel/details/VolumeSliderView.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lumaren {

VolumeSliderView::VolumeSliderView(platform::MainLoop& loop,
                                   std::shared_ptr<VolumeSliderModel> model, bool macOS27OrLater,
                                   Theme theme, QWidget* parent)
    : QWidget(parent) {
    setObjectName("VolumeSliderView");
    // build() makes its own shared pointer from model_, so this has to come first.
    model_ = model;
    std::weak_ptr<VolumeSliderModel> weak = model;
    build(
        loop, *model, VolumeSliderModel::kAccessibilityLabel,
        [weak] {
            // The step buttons hold the model weakly, so a step that arrives after the model is
            // gone does nothing.
            if (auto m = weak.lock()) m->stepDown();
        },
        [weak] {
            if (auto m = weak.lock()) m->stepUp();
        },
        macOS27OrLater, theme);
}

VolumeSliderView::VolumeSliderView(platform::MainLoop& loop,
                                   std::shared_ptr<CombinedVolumeModel> model, bool macOS27OrLater,
                                   Theme theme, QWidget* parent)
    : QWidget(parent) {
    setObjectName("CombinedVolumeSliderView");
    model_ = model;
    std::weak_ptr<CombinedVolumeModel> weak = model;
    build(
        loop, *model, CombinedVolumeModel::kAccessibilityLabel,
        [weak] {
            if (auto m = weak.lock()) m->stepDown();
        },
        [weak] {
            if (auto m = weak.lock()) m->stepUp();
        },
        macOS27OrLater, theme);
}

void VolumeSliderView::build(platform::MainLoop& loop, VolumeSliderState& state, const char* label,
                             std::function<void()> down, std::function<void()> up,
                             bool macOS27OrLater, const Theme& theme) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);
    down_ = new BrightnessStepButton(loop, "speaker.fill", std::move(down));
    slider_ = new ValueSlider(QString::fromUtf8(label));
    up_ = new BrightnessStepButton(loop, "speaker.wave.3.fill", std::move(up));
    down_->setTheme(theme);
    up_->setTheme(theme);
    slider_->setTheme(theme);
    slider_->setRange(0, 100);
    slider_->setControlSize(macOS27OrLater ? ValueSlider::ControlSize::regular
                                           : ValueSlider::ControlSize::small);
    // The slider's callbacks are not attached yet, so placing the first value does not come back
    // as an edit.
    slider_->setValue(state.localVolume());
    // The slider's callbacks keep the model: a slider that goes away mid-press still ends its
    // edit through them.
    std::shared_ptr<VolumeSliderState> s(model_, &state);
    // The accessible value is the model's: the whole part of the shown value and "%".
    slider_->setValueText([s](double) { return QString::fromStdString(s->accessibilityValue()); });
    row->addWidget(down_, 0, Qt::AlignVCenter);
    row->addWidget(slider_, 1, Qt::AlignVCenter);
    row->addWidget(up_, 0, Qt::AlignVCenter);

    // s shares ownership with model_ but points at the VolumeSliderState inside it, which lets the
    // same callbacks serve both kinds of model.
    slider_->onEditingChanged = [s](bool editing) {
        if (editing)
            s->beginEditing();
        else
            s->endEditing();
    };
    slider_->onValueChanged = [s](double value) { s->edit(value); };
    // Takes a raw pointer because the signal belongs to the state: a shared one would make the
    // model keep itself alive. While the user holds the slider its own position leads, and nothing
    // is written back to it.
    follow_ = state.changed.connect([this, raw = s.get()] {
        if (!slider_->isEditing()) slider_->setValue(raw->localVolume());
    });
}

QWidget* makeCombinedVolumeBlock(platform::MainLoop& loop, const DisplayList& displays,
                                 SetVolume setVolume, vy::UsageEvents* usage, bool macOS27OrLater,
                                 const Theme& theme) {
    // The model averages and sets every display with speakers that it is given, so the built-in
    // ones are left out here. The list is fixed for the life of the block.
    DisplayList externals;
    for (const auto& d : displays)
        if (!d->isBuiltin.get()) externals.push_back(d);
    auto model =
        std::make_shared<CombinedVolumeModel>(std::move(externals), std::move(setVolume), usage);
    // Made without a parent, so the caller must put it under one or delete it.
    auto* block = new QWidget;
    block->setObjectName("CombinedVolumeBlock");
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(0);
    column->addWidget(new VolumeSliderView(loop, std::move(model), macOS27OrLater, theme));
    return block;
}

}  // namespace lumaren
