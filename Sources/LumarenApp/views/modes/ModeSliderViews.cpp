/*
 * Teaches a panel's registry to build the rotation and resolution widgets by name. Controller
 * factories take a display and hand back a type-erased pointer; view factories cast it to the
 * concrete controller and return a new widget, or null when something they need is absent. The
 * dependencies live in one shared copy captured by the factories, so the objects its raw pointers
 * name must outlive them. The notch row comes from a separate factory with services of its own.
 */
#include "LumarenApp/views/modes/ModeSliderViews.hpp"

#include "LumarenApp/hidpi/HiDPIService.hpp"
#include "LumarenApp/views/modes/NotchView.hpp"
#include "LumarenApp/views/modes/RotationBlocks.hpp"

namespace lumaren {

void registerModeSliderViews(PanelViews& views, ModeSliderViewDependencies d) {
    const auto deps = std::make_shared<ModeSliderViewDependencies>(std::move(d));
    const auto theme = [deps] { return deps->theme ? deps->theme() : Theme{}; };

    // Both pointers are dereferenced when a controller is made, not here, so they must be set by
    // then.
    views.registerController("rotation", [deps](const std::shared_ptr<DisplayInfo>& display) {
        return std::static_pointer_cast<void>(std::make_shared<RotationController>(
            display, *deps->displayManager, *deps->windowServer));
    });
    if (deps->modeServices)
        views.registerController("mode", [deps](const std::shared_ptr<DisplayInfo>& display) {
            return std::static_pointer_cast<void>(
                DisplayModeController::make(display, *deps->displayManager, *deps->modeServices));
        });

    views.registerView(
        "ResolutionSliderBlock", [deps, theme](const PanelViewArgs& args) -> QWidget* {
            // The cast from void has no runtime check: this view must be paired with a
            // DisplayModeController, since another type would be misread rather than refused.
            auto controller = std::static_pointer_cast<DisplayModeController>(args.controller);
            if (!controller || !args.state) return nullptr;
            const bool supported = deps->hidpi && deps->hidpi->smoothScalingSupported();
            return new ResolutionSliderBlock(args.context, std::move(controller), *args.state,
                                             supported, deps->parts, theme());
        });
    views.registerView("RotationHeadBlock", [](const PanelViewArgs& args) -> QWidget* {
        auto controller = std::static_pointer_cast<RotationController>(args.controller);
        if (!controller || !args.state) return nullptr;
        return new RotationHeadBlock(std::move(controller), *args.state);
    });
    views.registerView("RotationListBlock", [](const PanelViewArgs& args) -> QWidget* {
        auto controller = std::static_pointer_cast<RotationController>(args.controller);
        if (!controller) return nullptr;
        return new RotationListBlock(std::move(controller));
    });
}

std::function<QWidget*(const PanelViewArgs&)> notchRowFactory(NotchViewModel::Services services,
                                                              std::function<Theme()> theme) {
    // The copy still holds references to the loop and the resolution service, so both must outlive
    // the returned factory.
    const auto shared = std::make_shared<NotchViewModel::Services>(services);
    return [shared, theme = std::move(theme)](const PanelViewArgs& args) -> QWidget* {
        if (!args.display) return nullptr;
        return new NotchView(args.context, NotchViewModel::make(args.display, *shared), false,
                             theme ? theme() : Theme{});
    };
}

}  // namespace lumaren
