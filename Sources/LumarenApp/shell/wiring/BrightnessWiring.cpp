// Brightness with its DDC/CI channel, image adjustments, Extra Brightness, auto-brightness,
// inputs, volume, the brightness and volume keys and the on-screen display.
#include "LumarenApp/shell/wiring/RootWiring.hpp"

namespace lumaren {

// Builds the brightness, gamma and boost services together on the first call; brightness_ is the
// guard, so the other accessors call this one to be sure that ddc_, gamma_ and boost_ exist. It
// dereferences machine_ and presetLinks_ unchecked, so both must be set before the first call.
BrightnessService& CompositionRoot::brightnessService() {
    if (brightness_) return *brightness_;
    auto& m = *machine_;
    ddc_ = std::make_unique<DDCService>(DDCService::Platform{
        m.registry(), m.i2c(), m.windowServer(), m.nativeBrightness(), loop_.clock()});
    ddcAdapter_ = std::make_unique<DDCServiceAdapter>(*ddc_);
    // The services refer to each other in a circle. Each link object exists before the service
    // behind it: its address is handed out now and its `service` is filled in below, once that
    // service is built.
    gammaLinks_ = std::make_unique<GammaLinks>();
    boostLinks_ = std::make_unique<BoostLinks>();
    brightness_ = std::make_shared<BrightnessService>(BrightnessService::Dependencies{
        .loop = loop_,
        .windowServer = m.windowServer(),
        .registry = m.registry(),
        .nativeBrightness = m.nativeBrightness(),
        .defaults = defaults_,
        .notifications = notifications_,
        .ddc = *ddc_,
        .displays = displayAccessor_,
        .settings = &settings(),
        .neighbours = {.overlay = &boostLinks_->overlay,
                       .presets = &presetLinks_->manual,
                       .gamma = &gammaLinks_->gamma,
                       .usage = usage_.get()},
        .demoMode = environment_.isDemo(),
    });
    // Brightness exists now, so the dimmer link gets its target before gamma is given the link's
    // address.
    gammaLinks_->dimmer.service = brightness_.get();
    // Gamma writes through the queue that the brightness service supplies, so it can only be built
    // after it.
    gamma_ = std::make_shared<GammaService>(GammaService::Dependencies{
        .loop = loop_,
        .windowServer = m.windowServer(),
        .defaults = defaults_,
        .notifications = notifications_,
        .writer = brightness_->gammaWriteQueue(),
        .dimmer = &gammaLinks_->dimmer,
        .presets = &presetLinks_->manual,
        .usage = usage_.get(),
    });
    gammaLinks_->gamma.service = gamma_.get();
    // In demo mode overlays_ stays null, and the boost service below receives that null pointer.
    if (!environment_.isDemo()) {
        overlays_ = std::make_shared<EDROverlayManager>(EDROverlayManager::Dependencies{
            .loop = loop_, .surfaces = m.edrSurface(), .screens = m.screens()});
        overlays_->start();
    }
    boost_ = std::make_shared<BrightnessBoostService>(BrightnessBoostService::Dependencies{
        .loop = loop_,
        .screens = m.screens(),
        .windowServer = m.windowServer(),
        .panel = &m.panelPrefs(),
        .colorModes = &m.colorModes(),
        .defaults = defaults_,
        .displays = displayAccessor_,
        .overlays = overlays_.get(),
        .usage = usage_.get(),
        // Built first by the display list; without it the app's own vendor marks its displays.
        .virtualDisplays = virtualDisplays_.get(),
        .demoMode = environment_.isDemo(),
    });
    // Closes the circle in both directions: boost reaches brightness through one link, brightness
    // reaches boost through the other. Both are in place before boost starts.
    boostLinks_->brightness.service = brightness_.get();
    boost_->setBrightnessCalls(&boostLinks_->brightness);
    boostLinks_->overlay.service = boost_.get();
    boost_->start();
    // A display's new profile resets its gamma tables: build them again.
    gammaProfiles_ =
        m.colorProfiles().observe(platform::ProfileNotification::displayDeviceProfiles, loop_,
                                  [gamma = std::weak_ptr<GammaService>(gamma_)] {
                                      // The observer holds gamma weakly: it does not keep the
                                      // service alive, and a notification that arrives after its
                                      // end does nothing.
                                      if (auto service = gamma.lock()) service->profilesChanged();
                                  });
    return *brightness_;
}

// The call is made for its side effect: boost_ is filled in there, not here.
BrightnessBoostService& CompositionRoot::brightnessBoost() {
    brightnessService();
    return *boost_;
}

GammaService& CompositionRoot::gammaService() {
    brightnessService();
    return *gamma_;
}

AutoBrightnessService& CompositionRoot::autoBrightness() {
    if (autoBrightness_) return *autoBrightness_;
    auto& brightness = brightnessService();
    auto& m = *machine_;
    autoBrightness_ = AutoBrightnessService::create({
        .loop = loop_,
        .windowServer = m.windowServer(),
        .registry = m.registry(),
        .nativeBrightness = m.nativeBrightness(),
        .defaults = defaults_,
        .notifications = notifications_,
        .displays = displayAccessor_,
        .brightness = brightness,
        .settings = &settings(),
        .usage = usage_.get(),
        .demoMode = environment_.isDemo(),
    });
    return *autoBrightness_;
}

// brightnessService() has to run before the dependencies are put together, because *ddc_ is null
// until then.
InputSwitchService& CompositionRoot::inputSwitch() {
    if (inputSwitch_) return *inputSwitch_;
    auto& brightness = brightnessService();
    inputSwitch_ = std::make_shared<InputSwitchService>(InputSwitchService::Dependencies{
        .loop = loop_,
        .defaults = defaults_,
        .windowServer = machine_->windowServer(),
        .ddc = *ddc_,
        .displays = displayAccessor_,
        .brightness = &brightness,
        .toggle = &displayToggle(),
        .usage = usage_.get(),
        .demoMode = environment_.isDemo(),
    });
    return *inputSwitch_;
}

VolumeService& CompositionRoot::volumeService() {
    if (volume_) return *volume_;
    // The result is dropped on purpose: the call makes sure that ddc_ exists before it is
    // dereferenced below.
    brightnessService();
    volume_ = std::make_unique<VolumeService>(VolumeService::Dependencies{
        .loop = loop_,
        .ddc = *ddc_,
        .defaults = defaults_,
        .audio = &machine_->audio(),
        .settings = &settings(),
        .usage = usage_.get(),
    });
    return *volume_;
}

// Null in demo mode or without a machine, so callers must check the result. Nothing is stored in
// that case, and a later call tests the conditions again. Otherwise the first call also builds the
// brightness, volume and on-screen display services if they are not there yet.
BrightnessKeyService* CompositionRoot::brightnessKeys() {
    if (brightnessKeys_) return brightnessKeys_.get();
    if (environment_.isDemo() || !machine_) return nullptr;
    auto& m = *machine_;
    brightnessKeys_ = std::make_unique<BrightnessKeyService>(BrightnessKeyService::Dependencies{
        .loop = loop_,
        .input = m.input(),
        .screens = m.screens(),
        .workspace = m.workspace(),
        .brightness = brightnessService(),
        .volume = &volumeService(),
        .settings = &settings(),
        .defaults = defaults_,
        .displays = displayAccessor_,
        .osd = onScreenDisplay(),
    });
    return brightnessKeys_.get();
}

BrightnessHUDService* CompositionRoot::onScreenDisplay() {
    if (hud_) return hud_.get();
    if (environment_.isDemo() || !machine_) return nullptr;
    auto& m = *machine_;
    const auto look = SystemLook::from(m.systemInfo());
    // Banners are windows: only with a widget application (never in a process without one).
    BannerWindowFactory makeWindow;
    // The cast gives null both without an application object and with one that is not a
    // QApplication; makeWindow then stays empty.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        makeWindow = OSDBannerWindow::factory(loop_, &m.windowList());
    // The banner is built before hud_, so `suppressed` looks hud_ up each time it is called and
    // answers false until it exists.
    banner_ = std::make_unique<OSDBannerService>(OSDBannerService::Dependencies{
        .loop = loop_,
        .screens = m.screens(),
        .look = {look.isMacOS27OrLater(), look.isMacOS27Point2OrLater()},
        .windows = &m.windowList(),
        .suppressed = [this] { return hud_ && hud_->suppressed; },
        .dark = [this] { return appearance().dark(); },
        .makeWindow = std::move(makeWindow),
        .effects = &m.backdropEffects(),
    });
    bannerTheme_ = appearance().observeTheme(loop_, [this] {
        if (banner_) banner_->appearanceChanged();
    });
    // Handles a drag on the banner's slider. The banner knows only a display number, so the
    // display is looked up at each call, and a number no longer in the list is ignored.
    banner_->onSlide = [this](platform::DisplayID number, OSDImage image, double fraction) {
        std::shared_ptr<DisplayInfo> display;
        for (const auto& d : displayManager().displays.get())
            if (d->displayID == number) display = d;
        if (!display) return;
        if (image == OSDImage::brightness || image == OSDImage::brightnessAlt) {
            // The fraction is scaled to the display's own maximum: with a maximum of 1.5, a
            // fraction of 0.5 gives 0.75.
            const double value = fraction * display->maxBrightness.get();
            display->brightness.set(value);
            display->persistBrightnessIfNeeded();
            // The display's value is set and persisted at once, while the service call is posted
            // to the loop. The weak pointer lets a display that goes away in between be skipped.
            loop_.post([this, weak = std::weak_ptr<DisplayInfo>(display), value] {
                if (auto d = weak.lock()) brightnessService().setBrightness(value, d, false);
            });
        } else {
            // Volume is passed on a scale of 100: a fraction of 0.25 becomes 25.
            volumeService().setVolume(fraction * 100, display);
        }
    };
    // Comes last because it takes the raw pointer to banner_, which must already be built.
    hud_ = std::make_unique<BrightnessHUDService>(BrightnessHUDService::Dependencies{
        .loop = loop_,
        .defaults = defaults_,
        .screens = m.screens(),
        .osd = &m.osd(),
        .banner = banner_.get(),
        .bannerAvailable = look.isMacOS26OrLater(),
    });
    return hud_.get();
}

}  // namespace lumaren
