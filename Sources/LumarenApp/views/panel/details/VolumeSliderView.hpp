#pragma once

#include <QWidget>
#include <memory>

#include "LumarenApp/views/foundation/BrightnessStepButton.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ValueSlider.hpp"
#include "LumarenApp/views/panel/details/VolumeSliderModel.hpp"
#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren {

// A volume row: the quieter step button, the slider over 0…100 and the louder step button, 8
// points apart, 12 points in from the sides and 4 above and below. One widget serves the single
// display's row and the combined one; the model decides what each gesture does.
class VolumeSliderView final : public QWidget {
public:
    // The single display's row, also on settings pages.
    VolumeSliderView(platform::MainLoop& loop, std::shared_ptr<VolumeSliderModel> model,
                     bool macOS27OrLater, Theme theme, QWidget* parent = nullptr);
    // The combined row.
    VolumeSliderView(platform::MainLoop& loop, std::shared_ptr<CombinedVolumeModel> model,
                     bool macOS27OrLater, Theme theme, QWidget* parent = nullptr);

    ValueSlider* slider() const { return slider_; }
    BrightnessStepButton* down() const { return down_; }
    BrightnessStepButton* up() const { return up_; }

private:
    void build(platform::MainLoop& loop, VolumeSliderState& state, const char* label,
               std::function<void()> down, std::function<void()> up, bool macOS27OrLater,
               const Theme& theme);

    std::shared_ptr<void> model_;
    ValueSlider* slider_ = nullptr;
    BrightnessStepButton* down_ = nullptr;
    BrightnessStepButton* up_ = nullptr;
    platform::Connection follow_;
};

// Block "combinedVolume": the combined row over the displays that are not built in, with 4
// points below it.
QWidget* makeCombinedVolumeBlock(platform::MainLoop& loop, const DisplayList& displays,
                                 SetVolume setVolume, vy::UsageEvents* usage, bool macOS27OrLater,
                                 const Theme& theme);

}  // namespace lumaren
