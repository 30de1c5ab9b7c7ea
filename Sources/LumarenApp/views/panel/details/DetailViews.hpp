#pragma once

#include <functional>
#include <memory>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "LumarenApp/views/panel/details/DetailRowKit.hpp"
#include "LumarenApp/views/panel/details/DisplayProfileController.hpp"
#include "LumarenApp/views/panel/details/InputBlockModel.hpp"
#include "LumarenApp/views/panel/details/VolumeSliderModel.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Screens.hpp"

namespace lumaren {

class InputSwitchService;

// What the display details, input, profile and volume views are made with.
struct DetailViewDependencies {
    platform::NotificationCenter* notifications = nullptr;
    // The screens' parameter changes (the profile head's debounced name).
    platform::Screens* screens = nullptr;
    // The look the views draw in now.
    std::function<Theme()> theme;
    // The input and preset lists' rows; none: the panel's checkmark row.
    ChoiceRowFactory choiceRow;
    // The system's generation: the sliders' control size.
    bool macOS27OrLater = false;

    std::shared_ptr<InputSwitchService> inputs;
    InputListEnvironment inputEnvironment;

    // Where the colour group reads; its loop is the main loop.
    std::function<DisplayProfileSources()> profileSources;

    // Extra Brightness is offered for the display.
    std::function<bool(const DisplayInfo&)> extraBrightnessEligible;

    SetVolume setVolume;
    vy::UsageEvents* usage = nullptr;
    std::function<bool()> showCombinedVolume;
    std::function<bool()> showVolumeSliders;
};

// Registers the views "GroupHeaderBlock", "ImageHeadBlock", "ImageBodyBlock",
// "DetailMiddleBlock", "DetailTailBlock", "ProfileHeadBlock", "ProfileBodyBlock",
// "InputHeadBlock", "InputBodyBlock", "VolumeSliderView" (a display's volume row, for the
// header block), "CombinedVolumeBlock", the per-display controller "profile", and the rule that
// shows the combined volume block. The registry keeps what it is given; `views` must
// outlive the views it makes.
void registerDetailViews(PanelViews& views, DetailViewDependencies dependencies);

// The panel's checkmark row as a choice row.
ChoiceRowFactory checkmarkChoiceRow();

}  // namespace lumaren
