/*
 * Registers a factory for each named section of the panel, binding the section widgets to the
 * app's services and settings. A factory runs when its view is asked for: it checks the arguments
 * it needs, fills the widget's dependencies with values and callbacks, and returns the widget with
 * the current theme applied. Values are fixed at that moment, while callbacks read settings and
 * services anew on each call. The header blocks and the reconnect section share one reconnect
 * model, so an attempt started in one is seen as busy in the other.
 */
#include "LumarenApp/views/panel/sections/SectionViews.hpp"

#include "LumarenApp/color/CoreBrightnessService.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"
#include "LumarenApp/services/KeepAwakeService.hpp"
#include "LumarenApp/settings/SettingsNeighbours.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "LumarenApp/views/panel/sections/EffectsView.hpp"
#include "LumarenApp/views/panel/sections/GlobalRowViews.hpp"
#include "LumarenApp/views/panel/sections/HeaderViews.hpp"
#include "LumarenApp/views/panel/sections/ReconnectViews.hpp"

namespace lumaren {

namespace {

// Applies the theme before the widget is handed out; without a theme function it gets a default
// Theme. Returning W* lets the caller wrap a `new` expression directly.
template <class W>
W* themed(W* widget, const SectionViewDependencies& d) {
    widget->setTheme(d.theme ? d.theme() : Theme{});
    return widget;
}

// The hosted view of another part of the panel, or none when nobody registered it.
std::function<QWidget*()> hosted(const PanelViews& views, std::string name,
                                 const PanelViewArgs& args) {
    // Looked up when the hosting view is made, not when it is registered, so the parts may be
    // registered in any order as long as they are there by then. The empty function tells the host
    // that there is no such part.
    if (!views.hasView(name)) return {};
    // The arguments are copied because the host may call this after the factory's own reference to
    // them has ended. The registry is held by reference and must outlive the host.
    return [&views, name = std::move(name), args] { return views.make(name, args); };
}

// The factories that capture this keep the model alive for as long as one of them is registered.
struct Shared {
    std::shared_ptr<ReconnectModel> reconnect;
};

}  // namespace

void registerSectionViews(PanelViews& views, const SectionViewDependencies& deps) {
    // The factories and the callbacks they make keep this address, not a copy, so `deps` must stay
    // in place for as long as the registry or a view made from it is in use.
    const auto* d = &deps;
    auto shared = std::make_shared<Shared>();
    // The reconnect attempts outlive a rebuilt block list.
    shared->reconnect = std::make_shared<ReconnectModel>(ReconnectModel::Dependencies{
        deps.loop, deps.reconnect, [d] { d->displayManager.refreshDisplays(); },
        deps.connectionErrors, deps.disconnect});

    views.registerView(
        "DisplayHeaderBlock", [d, shared, &views](const PanelViewArgs& a) -> QWidget* {
            // Both are dereferenced below, so without either there is no block to make.
            if (!a.display || !a.state) return nullptr;
            auto display = a.display;
            // disconnectSupported is worked out once, as the block is made; the setting, the busy
            // state and the tap guard are read on each call. The callbacks own the model and hold
            // the display themselves, so they do not depend on the arguments after the factory
            // returns.
            DisplayHeaderBlock::Dependencies hd{
                .context = a.context,
                .state = *a.state,
                .display = display,
                .errors = d->connectionErrors,
                .showVolumeSliders = [d] { return d->settings.showVolumeSliders.get(); },
                .observeSettings =
                    [d](std::function<void()> f) {
                        // The connections go back to the caller, which decides how long to listen.
                        // Each one holds its own copy of `f` and ignores the new value, as the
                        // view reads the settings again through its getters.
                        std::vector<platform::Connection> out;
                        for (auto* setting :
                             {&d->settings.showVolumeSliders, &d->settings.showConnectionSwitches})
                            out.push_back(setting->didChange().connect([f](const bool&) { f(); }));
                        return out;
                    },
                .disconnectSupported =
                    d->displayToggle.isSupported() && shared->reconnect->canDisconnect(),
                .showConnectionSwitches = [d] { return d->settings.showConnectionSwitches.get(); },
                .disconnect = [model = shared->reconnect, display,
                               context =
                                   a.context] { model->disconnect(display, context.tapAllowed()); },
                .disconnecting = [model = shared->reconnect,
                                  uuid = display->displayUUID()] { return model->busy(uuid); },
                .observeConnections =
                    [model = shared->reconnect](std::function<void()> f) {
                        return model->changed.connect(std::move(f));
                    },
                .openURL = [d](const std::string& url) { return d->workspace.openURL(url); },
                .pasteboard = d->pasteboard,
                .makeBrightnessSlider = hosted(views, "BrightnessSliderView", a),
                .makeVolumeSlider = hosted(views, "VolumeSliderView", a),
            };
            return themed(new DisplayHeaderBlock(std::move(hd)), *d);
        });

    // Without the service neither view is registered, so hasView() answers no for them. The
    // factories dereference the pointer without a further test and rely on it staying set.
    if (deps.keepAwake) {
        views.registerView("KeepAwakeRow", [d](const PanelViewArgs& a) -> QWidget* {
            if (!a.state) return nullptr;
            // The row and the times block each get a model of their own. They stay in step because
            // what they show lives in the service and the section state: a pick in the block
            // clears showKeepAwakeTimes, which the row's model reads too.
            auto model = std::make_shared<KeepAwakeModel>(a.context, *d->keepAwake, *a.state);
            return themed(new KeepAwakeRow(model), *d);
        });
        views.registerView("KeepAwakeTimesBlock", [d](const PanelViewArgs& a) -> QWidget* {
            if (!a.state) return nullptr;
            auto model = std::make_shared<KeepAwakeModel>(a.context, *d->keepAwake, *a.state);
            return themed(new KeepAwakeTimesBlock(model), *d);
        });
    }

    views.registerView("SettingsView", [d, &views](const PanelViewArgs& a) -> QWidget* {
        // Capturing `s` by reference in the callbacks binds them to the settings object, not to
        // this local name, so they stay valid after the factory returns.
        auto& s = d->settings;
        SettingsView::Dependencies sd{
            .context = a.context,
            // Read as the view is made, then on every opening and activation.
            .trust = std::make_shared<SettingsTrust>(
                SettingsTrust::Dependencies{d->loop, d->notifications, d->workspace, d->isTrusted,
                                            d->startKeys, d->stopKeys, d->requestAccess}),
            .displays =
                [d] {
                    // Built anew on each call. The braces follow the field order of
                    // SettingsDisplay: ownVirtual, builtin, volumeSupported. Without an
                    // isVirtualDisplay function no display counts as virtual, so settingsRows()
                    // counts them all as physical.
                    std::vector<SettingsDisplay> out;
                    for (const auto& info : d->displayManager.displays.get())
                        out.push_back({d->isVirtualDisplay && d->isVirtualDisplay(info->displayID),
                                       info->isBuiltin.get(), info->volumeSupported.get()});
                    return out;
                },
            .showVolumeSliders = [&s] { return s.showVolumeSliders.get(); },
            .showCombinedBrightness = {[&s] { return s.showCombinedBrightness.get(); },
                                       [&s](bool v) { s.showCombinedBrightness = v; }},
            .showCombinedVolume = {[&s] { return s.showCombinedVolume.get(); },
                                   [&s](bool v) { s.showCombinedVolume = v; }},
            .observe =
                [d](std::function<void()> f) {
                    // Listens to the display list and to the three settings the section reads. `f`
                    // is copied into each connection because several of them need it.
                    std::vector<platform::Connection> out;
                    out.push_back(
                        d->displayManager.displays.didChange.connect([f](const auto&) { f(); }));
                    for (auto* setting :
                         {&d->settings.showVolumeSliders, &d->settings.showCombinedBrightness,
                          &d->settings.showCombinedVolume})
                        out.push_back(setting->didChange().connect([f](const bool&) { f(); }));
                    return out;
                },
            .openAdvancedSettings =
                [open = a.openSettings] {
                    // No page is named here, while the footer passes one; an empty openSettings
                    // makes the click do nothing.
                    if (open) open(std::nullopt);
                },
            .version = d->update.currentVersion(),
            .makeAutoBrightness = hosted(views, "AutoBrightnessView", a),
        };
        return themed(new SettingsView(std::move(sd)), *d);
    });

    // Needs neither a display nor a section state, so there is no null result here.
    views.registerView("UpdateBlockView", [d](const PanelViewArgs& a) -> QWidget* {
        return themed(new UpdateBlockView(a.context, d->update), *d);
    });

    views.registerView("PanelFooterBlock", [d](const PanelViewArgs& a) -> QWidget* {
        return themed(new PanelFooterBlock(
                          a.context,
                          [open = a.openSettings](const std::string& page) {
                              // `open` is a copy taken from the arguments, since the click comes
                              // long after the factory has returned.
                              if (open) open(page);
                          },
                          d->terminate),
                      *d);
    });

    views.registerView("ReconnectDisplaysSection", [d, shared](const PanelViewArgs& a) -> QWidget* {
        // The error store is the same object the shared model writes to, so a failed attempt's
        // text reaches this section under the record's uuid.
        ReconnectDisplaysSection::Dependencies rd{
            .context = a.context,
            .model = shared->reconnect,
            .errors = d->connectionErrors,
            .reconnectable = [d] { return d->displayToggle.reconnectable(); },
            .showConnectionSwitches = [d] { return d->settings.showConnectionSwitches.get(); },
            .observe =
                [d](std::function<void()> f) {
                    // Three things can change the section: the disconnected records, the connected
                    // displays, and the setting that chooses between switches and plain rows.
                    std::vector<platform::Connection> out;
                    // The published list is read-only to everyone but its service; observing it is
                    // not a write.
                    out.push_back(
                        const_cast<platform::Published<std::vector<DisconnectedDisplay>>&>(
                            d->displayToggle.disconnectedList())
                            .didChange.connect([f](const auto&) { f(); }));
                    out.push_back(
                        d->displayManager.displays.didChange.connect([f](const auto&) { f(); }));
                    out.push_back(d->settings.showConnectionSwitches.didChange().connect(
                        [f](const bool&) { f(); }));
                    return out;
                },
        };
        return themed(new ReconnectDisplaysSection(std::move(rd)), *d);
    });

    // The service is shared by each view made here, so a rebuilt panel works on the same effects
    // rather than on a fresh set.
    views.registerView("ScreenEffectsView", [d](const PanelViewArgs& a) -> QWidget* {
        return themed(new ScreenEffectsView(a.context, d->effects, d->darkModeSwitchable), *d);
    });
}

}  // namespace lumaren
