// What the settings window's general and displays pages are made with.
#include "LumarenApp/shell/wiring/RootWiring.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

// Makes the identifier overlay, the desktop wallpaper and the command-line tool switch on first
// use, and gathers the services of the general and displays pages. The three objects are kept in
// members and handed out by reference, so their callers share them. The two gathering methods
// build a new bundle on each call, and its references and callbacks need the root alive.
DisplayIdentifierOverlay& CompositionRoot::identifierOverlay() {
    if (identifierOverlay_) return *identifierOverlay_;
    auto& m = *machine_;
    DisplayIdentifierOverlay::WindowFactory makeWindow;
    // The cast fails when there is no application object or only a QCoreApplication. Widgets need
    // a QApplication, so the window factory then stays empty.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        makeWindow = [] { return makeIdentifierOverlayWindow(); };
    identifierOverlay_ = std::make_unique<DisplayIdentifierOverlay>(m.screens(), &m.windowList(),
                                                                    std::move(makeWindow));
    return *identifierOverlay_;
}

DesktopWallpaper& CompositionRoot::desktopWallpaper() {
    if (!desktopWallpaper_)
        desktopWallpaper_ = std::make_unique<DesktopWallpaper>(DesktopWallpaper::Dependencies{
            .loop = loop_,
            .screens = machine_->screens(),
            .pictures = machine_->desktopPictures(),
        });
    return *desktopWallpaper_;
}

CommandLineToolSwitch& CompositionRoot::commandLineToolSwitch() {
    if (!commandLineToolSwitch_)
        commandLineToolSwitch_ =
            std::make_unique<CommandLineToolSwitch>(CommandLineToolSwitch::Dependencies{
                .loop = loop_, .installer = lumarenctlInstaller(), .usage = usage_.get()});
    return *commandLineToolSwitch_;
}

GeneralPageModel::Services CompositionRoot::generalPageServices() {
    // Has to come before the bundle is built, as *launch_ is dereferenced there without a check.
    auto& store = settings();  // also makes the launch service
    return {.loop = loop_,
            .defaults = defaults_,
            .settings = store,
            .autoBrightness = autoBrightness(),
            .displayManager = displayManager(),
            .launch = *launch_,
            .commandLineTool = commandLineToolSwitch(),
            .isVirtualDisplay =
                [this](platform::DisplayID d) {
                    // Tests the member and does not make the service: without one, no display
                    // counts as virtual. The test runs at each call, so a service made later is
                    // found.
                    return virtualDisplays_ && virtualDisplays_->isVirtualDisplay(d);
                },
            .canDisconnectPhysically = [this] { return displayToggle().isSupported(); },
            .usage = usage_.get()};
}

DisplaysPageServices CompositionRoot::displaysPageServices() {
    const auto& copy = services().copy();
    return {.loop = loop_,
            .windowServer = machine_->windowServer(),
            .displayManager = displayManager(),
            .isVirtualDisplay =
                [this](platform::DisplayID d) {
                    // As on the general page, a question about a display must not bring the
                    // service into being.
                    return virtualDisplays_ && virtualDisplays_->isVirtualDisplay(d);
                },
            .wallpaper = &desktopWallpaper(),
            // The settings window's own slots fill these (registerGeneralPages).
            .makeDisplayPage = {},
            .makeArrangement = {},
            .localize = [&copy](const std::string& key) { return copy.text(key); },
            .theme = [this] { return Theme::fromAppearance(appearance()); }};
}

}  // namespace lumaren
