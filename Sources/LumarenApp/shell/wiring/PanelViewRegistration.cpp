// The panel's views come from their own folders; the root hands each its services here, once,
// before the first block list is built.
#include "LumarenApp/color/ColorProfileService.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/brightness/BrightnessViews.hpp"
#include "LumarenApp/views/brightness/ColourViews.hpp"
#include "LumarenApp/views/foundation/SystemLook.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/modes/ArrangeViews.hpp"
#include "LumarenApp/views/modes/DisclosureSubRow.hpp"
#include "LumarenApp/views/modes/ModeListBlocks.hpp"
#include "LumarenApp/views/modes/ModeSliderViews.hpp"
#include "LumarenApp/views/panel/details/DetailViews.hpp"
#include "LumarenApp/views/panel/sections/SectionViews.hpp"
#include "LumarenApp/views/presets/PresetViews.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayViews.hpp"
#include "VyApp/Copybook.hpp"

namespace lumaren {

// Fills one shared view registry, panelViews_, group by group, and hands each group references,
// pointers and callbacks into the root's services. registerPanelViews() does this behind a
// run-once flag; settingsPageViews() also calls it before each lookup, so later calls cost only
// the flag test. displayProfileSources() gathers what the detail group needs for colour profiles
// and presets; it goes in as a callback, so a new bundle is built each time it is asked for. What
// is passed as a pointer is fixed at registration, while what is passed as a callback is read when
// a view calls it.
DisplayProfileSources CompositionRoot::displayProfileSources() {
    return DisplayProfileSources{
        .loop = loop_,
        .colorSpaceName =
            [this](platform::DisplayID d) { return colorProfiles().currentColorSpaceName(d); },
        .presets = &displayPresets(),
        .usage = usage_.get(),
        .demoMode = environment_.isDemo()};
}

void CompositionRoot::registerPanelViews() {
    // A second pass would register the groups again and replace sectionViewDependencies_, freeing
    // the object the section views already refer to. The flag is set before the work, so a nested
    // call returns at once, with the registry filled only as far as it has got.
    if (panelViewsRegistered_) return;
    panelViewsRegistered_ = true;
    // The machine must be open by now, as the pointer is dereferenced unchecked. Callbacks below
    // keep the reference m, so the machine has to stay in place as long as the registered views
    // can call them.
    auto& m = *machine_;
    auto& views = panelViews_;
    const auto look = SystemLook::from(m.systemInfo());
    // Each call reads the appearance afresh, so a view made after a change of appearance gets the
    // new theme without being registered again. The groups take copies of this function, and each
    // copy needs the root alive.
    std::function<Theme()> theme = [this] { return Theme::fromAppearance(appearance()); };
    // This is a reference into the services, so the lambdas that capture it with & bind to the
    // Copybook itself and not to a local. They stay valid after this method returns, as long as
    // the services keep that object.
    const auto& copy = services().copy();
    // The context is a local, but its pointers lead to members of the root. Callbacks that need it
    // later therefore capture it by value.
    const RowContext context{
        .loop = &loop_, .guard = &panelOpenGuard_, .localize = [&copy](const std::string& key) {
            return copy.text(key);
        }};

    // Resolutions and refresh rates, the looks-like slider, the notch row and rotation.
    registerModeController(views, displayManager(), displayModeServices());
    // usage_.get() is read here, once, and may be null. A usage object put in usage_ later would
    // not reach the views registered now.
    registerModeListViews(views, {.theme = theme,
                                  .notchRow = notchRowFactory({.loop = loop_,
                                                               .resolution = resolutionService(),
                                                               .usage = usage_.get(),
                                                               .tasks = &modeControllerTasks_},
                                                              theme)});
    // The slider views get their disclosure row and full list through these callbacks and see them
    // as plain QWidget pointers, so they need not know the concrete classes.
    registerModeSliderViews(
        views,
        {.displayManager = &displayManager(),
         .windowServer = &m.windowServer(),
         .hidpi = &hidpiService(),
         .theme = theme,
         .parts = {.disclosureRow = [theme](const RowContext& c, Binding<bool> open) -> QWidget* {
                       // The row is made without a parent and returned as a raw pointer, so the
                       // caller has to take ownership, for instance by placing it in a layout.
                       auto* row = new DisclosureSubRow(c, "Show all resolutions", std::move(open));
                       row->setTheme(theme());
                       return row;
                   },
                   .refreshDisclosure =
                       [](QWidget* w) {
                           // The cast gives null for a null pointer or for another kind of widget,
                           // and the refresh is then skipped.
                           if (auto* row = dynamic_cast<DisclosureSubRow*>(w)) row->refresh();
                       },
                   .fullList =
                       [context, theme](const std::shared_ptr<DisplayModeController>& c) {
                           return makeResolutionListView(context, c, theme());
                       }},
         .modeServices = std::nullopt});

    // Brightness, Extra Brightness, HDR and auto-brightness.
    brightnessViews_ = registerBrightnessViews(views, {.brightness = brightnessService(),
                                                       .settings = settings(),
                                                       .notifications = notifications_,
                                                       .screens = m.screens(),
                                                       .defaults = defaults_,
                                                       .look = look,
                                                       .boost = &brightnessBoost(),
                                                       .autoBrightness = autoBrightness_.get(),
                                                       .displays = &displayManager().displays,
                                                       .usage = usage_.get(),
                                                       .theme = theme});

    // Inputs, the detail groups, colour profiles and reference presets, volume.
    auto& manager = displayManager();
    // displayToggle() makes the service if it is not there yet, so registering the views also
    // brings it up. The callback below keeps this reference and does not ask the root again.
    auto& toggle = displayToggle();
    // The local hides the method of the same name even inside its own initializer, so the call
    // needs this->. Further down, a bare settings means the store.
    auto& settings = this->settings();
    // shared_from_this() gives the detail views a share in the input service, so it must already
    // be owned by a shared_ptr; otherwise the call throws. The raw pointers beside it give no such
    // hold.
    registerDetailViews(
        views,
        {.notifications = &notifications_,
         .screens = &m.screens(),
         .theme = theme,
         .choiceRow = {},
         .macOS27OrLater = look.isMacOS27OrLater(),
         .inputs = inputSwitch().shared_from_this(),
         .inputEnvironment =
             {.refreshDisplays = [&manager] { manager.refreshDisplays(); },
              .isActive = [&m](platform::DisplayID d) { return m.windowServer().isActive(d); },
              .viewableActiveCount = [&toggle] { return toggle.viewableActiveDisplays().size(); }},
         .profileSources = [this] { return displayProfileSources(); },
         .extraBrightnessEligible =
             [this](const DisplayInfo& d) { return brightnessBoost().isEligible(d); },
         .setVolume =
             [this](double v, const std::shared_ptr<DisplayInfo>& d) {
                 // The volume service is looked up when the volume is set, so this entry does not
                 // ask for it at registration.
                 volumeService().setVolume(v, d);
             },
         .usage = usage_.get(),
         .showCombinedVolume = [&settings] { return settings.showCombinedVolume.get(); },
         .showVolumeSliders = [&settings] { return settings.showVolumeSliders.get(); }});

    // Image adjustment, colour profiles, colour modes and the screen colour picker.
    registerColourViews(views,
                        {.loop = loop_,
                         .notifications = notifications_,
                         .gamma = &gammaService(),
                         .colorModes = &colorModeService(),
                         .profiles = &colorProfiles(),
                         .screens = &m.screens(),
                         .usage = usage_.get(),
                         .sampler = &m.colorSampler(),
                         .pasteboard = pasteboardWriter(),
                         .settings = &settings,
                         .colorModeTexts = colorModeService().texts(),
                         .theme = theme,
                         .localize = [&copy](const std::string& key) { return copy.text(key); }});

    // The arrangement editor, the main-display row and the edge-crossing row.
    registerArrangeViews(views, {.loop = loop_,
                                 .windowServer = m.windowServer(),
                                 .displayManager = manager,
                                 .arrangement = arrangement(),
                                 .settings = settings,
                                 .overlay = &identifierOverlay(),
                                 .wallpaper = &desktopWallpaper(),
                                 .tasks = &modeControllerTasks_,
                                 .theme = theme});

    // The display headers and the global rows.
    // The headers and rows read their dependencies where they are kept, for the registry's life.
    sectionViewDependencies_ = std::make_unique<SectionViewDependencies>(sectionViewDependencies());
    registerSectionViews(views, *sectionViewDependencies_);

    // The virtual-display switches.
    registerVirtualDisplayViews(views, {.loop = loop_,
                                        .service = virtualDisplayService(),
                                        .windowServer = m.windowServer(),
                                        .usage = usage_.get(),
                                        .theme = theme,
                                        .localize = context.localize,
                                        .tasks = &modeControllerTasks_});
    // The presets block with its inline form.
    registerPresetViews(views, presetViewDependencies(true));
}

}  // namespace lumaren
