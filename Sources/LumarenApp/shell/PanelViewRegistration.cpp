// The panel's views come from their own folders; the root hands each its services here, once,
// before the first block list is built.
#include "BrightnessViews.hpp"
#include "CompositionRoot.hpp"
#include "Copybook.hpp"
#include "DetailViews.hpp"
#include "DisclosureSubRow.hpp"
#include "ModeListBlocks.hpp"
#include "ModeSliderViews.hpp"
#include "SystemLook.hpp"
#include "Theme.hpp"

namespace lumaren {

// Fills panelViews_ group by group, tying each group to services reached through the root. Many
// callbacks capture the root itself or references to the machine, the copy, the display manager
// and the settings, so these must live for as long as a registered view can call back.
void CompositionRoot::registerPanelViews() {
    // The flag is set before any work is done, so a later call, even one made during a
    // registration, returns at once and nothing is registered twice.
    if (panelViewsRegistered_) return;
    panelViewsRegistered_ = true;
    auto& m = *machine_;
    auto& views = panelViews_;
    // The look is worked out once, at registration. The theme below is a function instead: it
    // reads the screen effects at each call, so a view that asks again gets the appearance of that
    // moment.
    const auto look = SystemLook::from(m.systemInfo());
    std::function<Theme()> theme = [&m] { return Theme::fromAppearance(m.screenEffects()); };
    const auto& copy = services().copy();
    const RowContext context{.loop = &loop_,
                             .guard = &panelOpenGuard_,
                             .localize = [&copy](const std::string& key) { return copy.text(key); }};

    // Resolutions and refresh rates, the looks-like slider, the notch row and rotation.
    registerModeController(views, displayManager(), displayModeServices());
    // The theme function goes in twice, once for the lists and once for the notch row's factory,
    // so both follow the same appearance.
    registerModeListViews(
        views, {.theme = theme,
                .notchRow = notchRowFactory({.loop = loop_,
                                             .resolution = resolutionService(),
                                             .usage = usage_.get(),
                                             .tasks = &modeControllerTasks_},
                                            theme)});
    registerModeSliderViews(
        views,
        {.displayManager = &displayManager(),
         .windowServer = &m.windowServer(),
         .hidpi = &hidpiService(),
         .theme = theme,
         .parts = {.disclosureRow =
                       [](const RowContext& c, Binding<bool> open) -> QWidget* {
                           // No parent is passed, and a raw pointer goes back: the caller has to
                           // place the row or delete it.
                           return new DisclosureSubRow(c, "Show all resolutions", std::move(open));
                       },
                   .refreshDisclosure =
                       [](QWidget* w) {
                           // The row comes back as a plain QWidget, so its type is checked first.
                           // A null pointer or another kind of widget is left alone.
                           if (auto* row = dynamic_cast<DisclosureSubRow*>(w)) row->refresh();
                       },
                   .fullList =
                       [context, theme](const std::shared_ptr<DisplayModeController>& c) {
                           // Context and theme are captured by value because both are locals here
                           // and the callback is kept past this function. The theme is evaluated
                           // when the list is made, not at registration.
                           return makeResolutionListView(context, c, theme());
                       }},
         .modeServices = std::nullopt});

    // Brightness, Extra Brightness, HDR and auto-brightness.
    brightnessViews_ = registerBrightnessViews(
        views, {.brightness = brightnessService(),
                .settings = settings(),
                .notifications = notifications_,
                .screens = m.screens(),
                .defaults = defaults_,
                .look = look,
                .boost = &brightnessBoost(),
                .autoBrightness = autoBrightness_.get(),
                .displays = &displayManager().displays,
                .usage = usage_.get()});

    // Inputs, the detail groups, colour profiles and reference presets, volume.
    auto& manager = displayManager();
    // Bound as references so the callbacks below reach the service itself and not a local copy of
    // it.
    auto& toggle = displayToggle();
    auto& settings = this->settings();
    registerDetailViews(
        views,
        {.notifications = &notifications_,
         .screens = &m.screens(),
         .theme = theme,
         .choiceRow = {},
         .macOS27OrLater = look.isMacOS27OrLater(),
         .inputs = inputSwitch().shared_from_this(),
         .inputEnvironment = {.refreshDisplays = [&manager] { manager.refreshDisplays(); },
                              .isActive = [&m](platform::DisplayID d) {
                                  // The window server is asked at each call, so a display that has
                                  // been switched off or on since registration is reported as it
                                  // is now.
                                  return m.windowServer().isActive(d);
                              },
                              .viewableActiveCount = [&toggle] {
                                  // Counted afresh at each call, for the same reason.
                                  return toggle.viewableActiveDisplays().size();
                              }},
         .profileSources =
             [this] {
                 // The bundle is built anew at each call, so the demo flag and the usage pointer
                 // are those of the moment the view asks.
                 return DisplayProfileSources{
                     .loop = loop_,
                     .colorSpaceName = [this](platform::DisplayID d) {
                         return colorProfileName(d);
                     },
                     .presets = &displayPresets(),
                     .usage = usage_.get(),
                     .demoMode = environment_.isDemo()};
             },
         .extraBrightnessEligible =
             [this](const DisplayInfo& d) { return brightnessBoost().isEligible(d); },
         .setVolume = [this](double v, const std::shared_ptr<DisplayInfo>& d) {
             volumeService().setVolume(v, d);
         },
         .usage = usage_.get(),
         .showCombinedVolume = [&settings] { return settings.showCombinedVolume.get(); },
         .showVolumeSliders = [&settings] { return settings.showVolumeSliders.get(); }});
}

}  // namespace lumaren
