/*
 * Builds the brightness widgets over one set of services and registers builders for them by name
 * in the panel's registry. The constructor wraps the services in call adapters once; the builders
 * then lend those adapters to the widgets they make and pass each new widget through themed()
 * before returning it. The registered lambdas share ownership of the factory, and with it of the
 * adapters. Where an optional service is absent, the builder that needs it returns null, so
 * callers must check.
 */
#include "LumarenApp/views/brightness/BrightnessViews.hpp"

#include "LumarenApp/brightness/AutoBrightnessService.hpp"
#include "LumarenApp/brightness/BrightnessBoostService.hpp"
#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "LumarenApp/views/brightness/BoostSwitchModels.hpp"
#include "LumarenApp/views/brightness/BrightnessSwitchViews.hpp"
#include "LumarenApp/views/brightness/BrightnessViewCalls.hpp"
#include "LumarenApp/views/brightness/CombinedBrightnessView.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Screens.hpp"

namespace lumaren {

// Widgets keep references to these adapters, so this struct must outlive them. An empty `boost` is
// how the builders know that there is no boost service.
struct BrightnessViewFactory::Calls {
    ServiceBrightnessViewCalls brightness;
    std::unique_ptr<ServiceBoostViewCalls> boost;
};

// The control-mode default is read once, here. look_ keeps that value for the factory's lifetime,
// so a later change of the default does not alter it.
BrightnessViewFactory::BrightnessViewFactory(BrightnessViewServices services)
    : services_(services),
      look_{services.look, services.defaults.boolForKey(kShowControlModeKey)},
      calls_(std::make_unique<Calls>(Calls{ServiceBrightnessViewCalls(services.brightness), {}})) {
    if (services_.boost) calls_->boost = std::make_unique<ServiceBoostViewCalls>(*services_.boost);
}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete Calls
// type, which only this file defines.
BrightnessViewFactory::~BrightnessViewFactory() = default;

// Works on the concrete view type, so sliderRow() can return its own type without a cast. The
// theme is fetched at the moment of the call; a view made earlier has to be given a new theme
// through its own setTheme().
template <class View>
View* BrightnessViewFactory::themed(View* view) const {
    if (view && services_.theme) view->setTheme(services_.theme());
    return view;
}

BrightnessSliderView* BrightnessViewFactory::sliderRow(
    const RowContext& context, const std::shared_ptr<DisplayInfo>& display,
    BrightnessSliderView::Options options) const {
    // The loop pointer is dereferenced here, so a context without a loop must not be passed in.
    return themed(new BrightnessSliderView(
        context, {*context.loop, calls_->brightness, services_.notifications, services_.usage},
        display, options, look_));
}

QWidget* BrightnessViewFactory::combinedHeader(const RowContext& context) const {
    return themed(new CombinedHeaderBlock(context));
}

QWidget* BrightnessViewFactory::combined(const RowContext& context,
                                         const DisplayList& displays) const {
    // The settings are read anew for each combined view, whereas look_ stays as the constructor
    // left it.
    return themed(new CombinedBrightnessView(
        context, {*context.loop, calls_->brightness, services_.notifications, services_.usage},
        displays, CombinedBrightnessSettings::from(services_.settings), look_));
}

QWidget* BrightnessViewFactory::routePicker(const RowContext& context,
                                            const std::shared_ptr<DisplayInfo>& display) const {
    // No parent is passed, so the picker belongs to the caller until it is placed under another
    // widget.
    return themed(
        new BrightnessControlPicker(context, calls_->brightness, services_.notifications, display));
}

QWidget* BrightnessViewFactory::autoBrightness(const RowContext& context) const {
    // The view takes both by reference, so a missing display list gives null just as a missing
    // service does.
    if (!services_.autoBrightness || !services_.displays) return nullptr;
    return themed(new AutoBrightnessView(context, *services_.autoBrightness, *services_.displays));
}

QWidget* BrightnessViewFactory::extraBrightness(const RowContext& context,
                                                const std::shared_ptr<DisplayInfo>& display,
                                                bool inForm) const {
    if (!calls_->boost) return nullptr;
    return themed(
        new ExtraBrightnessView(context, *calls_->boost, services_.notifications, display, inForm));
}

QWidget* BrightnessViewFactory::hdrToggle(const RowContext& context,
                                          const std::shared_ptr<DisplayInfo>& display,
                                          bool inForm) const {
    if (!calls_->boost) return nullptr;
    // Copied into locals so that the lambda captures two plain pointers. Capturing `context` by
    // reference would leave it dangling if the view subscribed after this call returned. The
    // screens and the loop must outlive the view.
    platform::Screens* screens = &services_.screens;
    platform::MainLoop* loop = context.loop;
    return themed(new HDRToggleView(
        context, *calls_->boost,
        [screens, loop](std::function<void()> f) {
            return screens->observeParameters(*loop, std::move(f));
        },
        display, inForm));
}

std::shared_ptr<BrightnessViewFactory> registerBrightnessViews(PanelViews& views,
                                                               BrightnessViewServices services) {
    auto factory = std::make_shared<BrightnessViewFactory>(services);
    // The registry keeps the factory alive as long as it can make views.
    views.registerView("CombinedHeaderBlock", [factory](const PanelViewArgs& args) {
        return factory->combinedHeader(args.context);
    });
    views.registerView("CombinedBrightnessView", [factory](const PanelViewArgs& args) {
        return factory->combined(args.context, args.displays);
    });
    // The return type is spelled out because `nullptr` and the builder's pointer would deduce to
    // two different types and fail to compile. The check itself matters too: these builders need
    // one display, and the arguments may carry none.
    views.registerView("BrightnessSliderView", [factory](const PanelViewArgs& args) -> QWidget* {
        if (!args.display) return nullptr;
        return factory->sliderRow(args.context, args.display, {true, false});
    });
    views.registerView("ExtraBrightnessView", [factory](const PanelViewArgs& args) -> QWidget* {
        if (!args.display) return nullptr;
        return factory->extraBrightness(args.context, args.display, false);
    });
    views.registerView("HDRToggleView", [factory](const PanelViewArgs& args) -> QWidget* {
        if (!args.display) return nullptr;
        return factory->hdrToggle(args.context, args.display, false);
    });
    views.registerView("AutoBrightnessView", [factory](const PanelViewArgs& args) {
        return factory->autoBrightness(args.context);
    });
    // The route picker has no registered name, so embedders reach it through this pointer.
    return factory;
}

}  // namespace lumaren
