// The settings window over the root's services: its content, the views its pages embed, the
// reset, and the demonstration's picture of a page.
#include <QObject>
#include <QVBoxLayout>

#include "LumarenApp/brightness/BrightnessKeyService.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/modes/NotchView.hpp"
#include "LumarenApp/views/modes/NotchViewModel.hpp"
#include "LumarenApp/views/presets/PresetViews.hpp"
#include "LumarenApp/views/settings/AdvancedAboutTab.hpp"
#include "LumarenApp/views/settings/AdvancedDisplayPage.hpp"
#include "LumarenApp/views/settings/AdvancedKeyboardTab.hpp"
#include "LumarenApp/views/settings/ServicesSettingsPageView.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayViews.hpp"
#include "VyApp/Copybook.hpp"

namespace lumaren {

namespace {

// The sidebar at full height on a fixed 920-wide page, with the selection it shows.
class SnapshotHost final : public QWidget {
public:
    // The page is set before a sidebar is attached, so the sidebar is built on a selection that
    // already points at it.
    SnapshotHost(platform::UserDefaults& defaults, const std::string& page) : selection(defaults) {
        selection.page.set(page);
    }
    // Members are destroyed before QWidget deletes its children, so a sidebar left to the base
    // class would outlive the selection it refers to. Deleting a child also takes it out of its
    // parent, so it is not deleted twice, and a null sidebar does no harm.
    ~SnapshotHost() override { delete sidebar; }  // before the selection it observes

    SettingsSelection selection;
    PreferencesSidebar* sidebar = nullptr;
};

// "settings_open" with the page, when there is a usage-data client.
void reportSettingsOpen(vy::AppDelegate* services, const std::string& page) {
    if (!services) return;
    if (auto telemetry = services->telemetry()) {
        // The inner pair of a string key and a value makes this a JSON object and not an array:
        // for page "displays" the payload is {"page":"displays"}.
        const nlohmann::json payload{{"page", page}};
        telemetry->event(vy::Events::settings_open, std::string(), payload,
                         std::vector<std::string>{});
    }
}

}  // namespace

// Builds a page as a widget that is never shown here: a host with its own selection, holding the
// same sidebar the settings window uses. The caller owns the result and must drop it before the
// root goes, as the sidebar's callbacks reach into the root.
struct CompositionRoot::SettingsPageSnapshot final : SettingsSnapshot {
    explicit SettingsPageSnapshot(CompositionRoot& root) : root(root) {}
    std::unique_ptr<QWidget> settingsSnapshotView(const std::string& page) override {
        // The sidebar's services need the machine, so before it is open there is no picture and
        // the caller gets null.
        if (!root.machine_) return nullptr;
        auto host = std::make_unique<SnapshotHost>(root.defaults_, page);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // release() gives up the unique_ptr's ownership. Adding the sidebar to the layout makes it
        // a child of the host, whose destructor deletes it.
        host->sidebar = root.makePreferencesSidebar(host->selection, true).release();
        layout->addWidget(host->sidebar);
        // Nothing has been shown yet, so the layout is run by hand before the size hint is read.
        layout->activate();
        // The larger height wins: a hint below kFullMinimumHeight is raised to it, and a taller
        // one is kept so that the page is not cut off.
        host->resize(AdvancedSettingsWindowController::kWidth,
                     std::max(host->sizeHint().height(), PreferencesSidebar::kFullMinimumHeight));
        return host;
    }
    CompositionRoot& root;
};

SettingsSnapshot* CompositionRoot::settingsSnapshot() {
    if (!settingsSnapshot_) settingsSnapshot_ = std::make_unique<SettingsPageSnapshot>(*this);
    return settingsSnapshot_.get();
}

// Makes the window controller on the first call and keeps it. The machine must be open, as it is
// dereferenced unchecked; SettingsOpener tests for that before it calls.
AdvancedSettingsWindowController& CompositionRoot::settingsWindow() {
    if (settingsWindow_) return *settingsWindow_;
    auto& m = *machine_;
    settingsWindow_ = std::make_unique<AdvancedSettingsWindowController>(
        AdvancedSettingsWindowController::Dependencies{
            .loop = loop_,
            .defaults = defaults_,
            .notifications = notifications_,
            .workspace = &m.workspace(),
            .windows = &m.windowList(),
            .screens = &m.screens(),
            .makeSidebar =
                [this](SettingsSelection& selection) {
                    // The window passes false for full height, where the snapshot passes true;
                    // otherwise both get their sidebar from the same method.
                    return makePreferencesSidebar(selection, false);
                },
            .reportOpen =
                [this](const std::string& page) { reportSettingsOpen(services_.get(), page); },
            .title = services().copy().text("Settings"),
            .theme = [&m] { return Theme::fromAppearance(m.screenEffects()); },
        });
    return *settingsWindow_;
}

// Makes a new sidebar on each call, with its own set of page factories, over the caller's
// selection. The selection is held by reference and must outlive the sidebar. The reset object is
// shared by the sidebars made here.
std::unique_ptr<PreferencesSidebar> CompositionRoot::makePreferencesSidebar(
    SettingsSelection& selection, bool fullHeight) {
    const auto& copy = services().copy();
    // Has to exist before a sidebar does, as the resetSettings callback below dereferences it
    // unchecked. It is a member because that callback runs long after this method has returned.
    if (!settingsReset_)
        settingsReset_ = std::make_unique<SettingsReset>(SettingsReset::Dependencies{
            .defaults = defaults_,
            .addConfirmedQuitStep =
                [this](std::function<void()> step) {
                    // The reset reaches the application's quit only through these two callbacks.
                    // The delegate is looked up when they run, not when the reset object is made.
                    appDelegate().addConfirmedQuitStep(std::move(step));
                },
            .terminate =
                [this](std::function<void()> declined) {
                    appDelegate().terminate(std::move(declined));
                },
        });
    return std::make_unique<PreferencesSidebar>(
        PreferencesSidebar::Dependencies{
            .loop = loop_,
            .defaults = defaults_,
            .selection = selection,
            .views = settingsPageViews(),
            .displays = displayManager().displays,
            .boostEligible =
                [this](const DisplayInfo& d) { return brightnessBoost().isEligible(d); },
            .inputAvailable = [this](const DisplayInfo& d) { return inputSwitch().isAvailable(d); },
            .observeInputAvailability =
                [this](std::function<void()> changed) {
                    // The signal's display number is dropped, so a change on one display calls
                    // changed() just as a change on another does. The connection is returned,
                    // which leaves its lifetime to the sidebar.
                    return inputSwitch().availabilityChanged.connect(
                        [changed = std::move(changed)](platform::DisplayID) { changed(); });
                },
            .isVirtualDisplay =
                [this](platform::DisplayID d) {
                    return virtualDisplays_ && virtualDisplays_->isVirtualDisplay(d);
                },
            .reportOpen =
                [this](const std::string& page) { reportSettingsOpen(services_.get(), page); },
            .setTelemetryEnabled =
                [this](bool on) {
                    // Both the services and the telemetry client may be missing; the switch then
                    // has nothing to pass on here.
                    if (!services_) return;
                    if (auto telemetry = services_->telemetry()) telemetry->setEnabled(on);
                },
            .recoverDisplays =
                [this] {
                    // The mirrors are recovered within this call, while the toggle service is left
                    // to a later turn of the loop.
                    mirroredModeService().recoverStrandedMirrors();
                    // Brings the display toggle service up if it is not there yet.
                    loop_.post([this] { displayToggle(); });
                },
            .resetSettings = [this] { settingsReset_->run(); },
            .localize = [&copy](const std::string& key) { return copy.text(key); },
            .theme = [this] { return Theme::fromAppearance(appearance()); },
            .observeTheme =
                [this](std::function<void()> changed) {
                    return appearance().observeTheme(loop_, std::move(changed));
                },
        },
        fullHeight);
}

// Returns a set of factories; the widgets are made only when a page calls its slot. Most panel
// views go through the panel lambda by name, while the notch row and the larger pages are built
// directly. The order of filling matters, since registerGeneralPages() copies slots set before it.
SettingsPageViews CompositionRoot::settingsPageViews() {
    SettingsPageViews v;
    const auto& copy = services().copy();
    const RowContext context{
        .loop = &loop_, .guard = &panelOpenGuard_, .localize = [&copy](const std::string& key) {
            return copy.text(key);
        }};
    // The panel's own views, as its registry makes them; none where it has none.
    auto state = std::make_shared<PanelSectionState>();
    // Each slot keeps a copy of this lambda and with it a share in state, so the common section
    // state lives as long as one of the slots does. A name the registry does not know gives null,
    // which the caller has to expect.
    auto panel = [this, context, state](const char* name, PanelSectionState* own,
                                        std::shared_ptr<DisplayInfo> display) -> QWidget* {
        // A page may come before the panel was ever made (the settings window opened first,
        // the demonstration's snapshot): the registry is filled on first use.
        registerPanelViews();
        if (!panelViews_.hasView(name)) return nullptr;
        PanelViewArgs args;
        args.context = context;
        // A caller's own state wins over the common one: KeepAwakeRow gets the s it was called
        // with, while VolumeSliderView passes null and gets the shared state.
        args.state = own ? own : state.get();
        args.display = std::move(display);
        // Takes the display list as it is when the view is made.
        args.displays = displayManager().displays.get();
        return panelViews_.make(name, args);
    };
    v.aboutTab = [this](bool diagnosticsOnly) -> QWidget* {
        return new AdvancedAboutTab(aboutPage(), diagnosticsOnly, services().bundle().resourcesDir);
    };
    v.servicesPage = [this](const std::string& page) -> QWidget* {
        auto model = services().servicesPage(page);
        // The services may have no model for this page; the slot then returns null and makes no
        // view.
        if (!model) return nullptr;
        // The view is given the model by dereference. The empty slot connected below holds its own
        // copy of the model pointer, and Qt drops that connection, and the copy with it, once the
        // view is destroyed.
        auto* view =
            new ServicesSettingsPageView(*model, Theme::fromAppearance(machine_->screenEffects()));
        // The page's model lives as long as its view.
        QObject::connect(view, &QObject::destroyed, [model] {});
        return view;
    };
    v.imageAdjustment = [panel](const auto& d) { return panel("ImageAdjustmentView", nullptr, d); };
    v.volumeSlider = [panel](const auto& d) { return panel("VolumeSliderView", nullptr, d); };
    v.screenEffects = [panel] { return panel("ScreenEffectsView", nullptr, nullptr); };
    v.systemColor = [panel] { return panel("SystemColorView", nullptr, nullptr); };
    // The address of s goes into the view's arguments, so the page must keep its state alive as
    // long as the row. Passing the same s to the times block lets the two work on one state.
    v.keepAwakeRow = [panel](PanelSectionState& s) { return panel("KeepAwakeRow", &s, nullptr); };
    v.keepAwakeTimes = [panel](PanelSectionState& s) {
        return panel("KeepAwakeTimesBlock", &s, nullptr);
    };
    v.arrangement = [panel] { return panel("ArrangementView", nullptr, nullptr); };
    v.edgeCrossing = [panel] { return panel("EdgeCrossingRow", nullptr, nullptr); };
    v.reconnectSection = [panel] { return panel("ReconnectDisplaysSection", nullptr, nullptr); };
    // The notch switch in the form's look.
    v.notch = [this, context](const std::shared_ptr<DisplayInfo>& display) -> QWidget* {
        // The row is about one display, so without one there is nothing to build.
        if (!display) return nullptr;
        auto model = NotchViewModel::make(display, {.loop = loop_,
                                                    .resolution = resolutionService(),
                                                    .usage = usage_.get(),
                                                    .tasks = &modeControllerTasks_});
        return new NotchView(context, std::move(model), true, Theme::fromAppearance(appearance()));
    };

    // The pages of their own.
    auto& m = *machine_;
    // The page's services are gathered at each call and not once when the slots are filled.
    v.displayPage = [this](const std::string& page, const std::shared_ptr<DisplayInfo>& display) {
        return makeDisplayPage(displayPageServices(), page, display);
    };
    // After the display page and arrangement slots: the displays page keeps copies of them.
    registerGeneralPages(v, generalPageServices(), displaysPageServices());
    // The tab gets a context of its own with a null guard, since it is not part of the panel; only
    // the localize function is taken over from the shared context.
    fillKeyboardTab(v, {.context = {.loop = &loop_, .guard = nullptr, .localize = context.localize},
                        .settings = settings(),
                        .displayManager = displayManager(),
                        .notifications = notifications_,
                        .hotkeys = hotkeys(),
                        .input = m.input(),
                        .workspace = m.workspace(),
                        .demo = environment_.isDemo(),
                        .requestAccess =
                            [this] {
                                // The key service is looked up at the moment of the request and
                                // may be absent; the request is then dropped.
                                if (auto* keys = brightnessKeys()) keys->requestAccess();
                            },
                        .theme = [this] { return Theme::fromAppearance(appearance()); }});
    // false picks the settings page's succession and a null panel guard, so this list and the
    // panel's do not take over each other's form. localize is copied into the lambda because
    // context ends with this method.
    v.presetList = [this, localize = context.localize] {
        return makePresetsPage(presetViewDependencies(false), localize);
    };
    // m refers to the machine object and not to a local, so the capture by reference holds after
    // this method returns, as long as the machine stays open.
    v.virtualDisplaysTab = [this, &m, localize = context.localize] {
        return makeAdvancedVirtualDisplaysTab(
            {.loop = loop_,
             .service = virtualDisplayService(),
             .windowServer = m.windowServer(),
             .usage = usage_.get(),
             .theme = [this] { return Theme::fromAppearance(appearance()); },
             .localize = localize,
             .tasks = &modeControllerTasks_});
    };
    return v;
}

}  // namespace lumaren
