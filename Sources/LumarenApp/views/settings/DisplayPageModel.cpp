/*
 * Works out which sections and rows a settings page shows for one display and carries out the
 * choices made there. The functions in `displaypage` turn page names and resolution groups into
 * rows; the model creates its mode, colour and rotation controllers on first use and reads their
 * state. A choice goes to a controller or to a function in services_, and `changed` tells
 * listeners to read again. Slow work runs in coroutines that drop their hold on the model before
 * each co_await and lock it again afterwards, so the page may go away meanwhile.
 */
#include "LumarenApp/views/settings/DisplayPageModel.hpp"

#include "LumarenApp/views/panel/sections/ConnectionErrors.hpp"
#include "Platform/FileURL.hpp"
#include "Platform/Runtime/CGHelpers.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

namespace displaypage {

// The order of the tests is the order on the page: "displays" gives resolution, then connection.
// An unknown page name gives an empty list.
std::vector<Section> sections(const std::string& page) {
    std::vector<Section> out;
    if (page == "clear" || page == "resolution" || page == "displays")
        out.push_back(Section::resolution);
    if (page == "colors") out.push_back(Section::color);
    if (page == "brightness") out.push_back(Section::brightness);
    if (page == "xdr") out.push_back(Section::extraBrightness);
    if (page == "displays" || page == "tools" || page == "volume")
        out.push_back(Section::connection);
    return out;
}

std::string header(Section section) {
    switch (section) {
        case Section::color:
            return "Color";
        case Section::connection:
            return "Connection";
        default:
            return {};
    }
}

// Flags are set only for the sections the page has. For "displays" on a built-in display, with
// rotation offered and disconnecting not supported, rotationPicker, inputRow and mainDisplaySwitch
// are true, and the sections are resolution and connection.
Rows rows(const std::string& page, bool builtin, bool rotationOffered, bool disconnectSupported,
          bool virtualDisplay) {
    Rows r;
    for (const auto section : sections(page)) {
        switch (section) {
            case Section::resolution:
                r.scalingBlock = page == "clear" && !builtin;
                r.rotationPicker = rotationOffered;
                break;
            case Section::color:
                r.colorModePicker = !builtin;
                break;
            case Section::brightness:
                r.routePicker = !builtin;
                break;
            case Section::extraBrightness:
                break;
            case Section::connection:
                r.inputRow = page == "displays" || page == "tools";
                r.mainDisplaySwitch = page == "displays";
                // A speaker over DDC/CI needs a monitor: none on a virtual display.
                r.volumeControl = page == "volume" && !builtin && !virtualDisplay;
                r.connectionButton = page == "displays" && disconnectSupported;
                // "volume" on a built-in display has no row at all: no section either.
                if (!r.inputRow && !r.mainDisplaySwitch && !r.volumeControl && !r.connectionButton)
                    continue;
                break;
        }
        // A `break` above leads here, while the `continue` goes straight to the next section. So a
        // connection section without rows is left out, but a resolution section is listed even
        // when both its flags are false.
        r.sections.push_back(section);
    }
    return r;
}

// Sorts the groups into three blocks and keeps their order within each. The default test comes
// first, so a default group that is also HiDPI lands in the untitled first block and not under
// "HiDPI". Blocks without rows are dropped.
std::vector<ResolutionBlock> resolutionBlocks(const std::vector<ResolutionGroup>& groups,
                                              const ModeTexts& texts) {
    ResolutionBlock defaults, hidpi{"HiDPI", {}}, other{"Non-HiDPI", {}};
    for (const auto& g : groups) {
        if (g.isDefault) {
            defaults.rows.push_back({g.id(), g.menuLabel(texts)});
        } else if (g.isHiDPI) {
            // The bare size: no suffix, whatever the group's flags.
            hidpi.rows.push_back(
                {g.id(), std::to_string(g.width) + " \u00D7 " + std::to_string(g.height)});
        } else {
            other.rows.push_back({g.id(), g.menuLabel(texts)});
        }
    }
    std::vector<ResolutionBlock> out;
    for (auto* b : {&defaults, &hidpi, &other})
        if (!b->rows.empty()) out.push_back(std::move(*b));
    return out;
}

std::vector<RotationRow> rotationRows() {
    return {{DisplayRotation::standard, "Standard"},
            {DisplayRotation::quarter, "90\u00B0"},
            {DisplayRotation::half, "180\u00B0"},
            {DisplayRotation::threeQuarter, "270\u00B0"}};
}

std::vector<ICCProfile> demoProfiles() {
    const std::string folder = "/System/Library/ColorSync/Profiles/";
    const auto sample = [&](const char* name, const char* file, const char* deviceClass) {
        // The ID is built from the file name, as in "demo-AdobeRGB1998.icc", while make() finds
        // the active profile by its display name.
        return ICCProfile{.id = std::string("demo-") + file,
                          .name = name,
                          .path = folder + file,
                          .colorSpaceType = "RGB",
                          .deviceClass = deviceClass};
    };
    return {sample("Adobe RGB (1998)", "AdobeRGB1998.icc", "mntr"),
            sample("Display P3", "Display P3.icc", "mntr"),
            sample("ROMM RGB", "ROMM RGB.icc", "spac"),
            sample("sRGB IEC61966-2.1", "sRGB Profile.icc", "mntr")};
}

}  // namespace displaypage

// The subscriptions are made here and not in the constructor because they need a weak pointer,
// which exists only once a shared pointer owns the model. The model holds the connections, so a
// strong pointer in their callbacks would keep it alive for good.
std::shared_ptr<DisplayPageModel> DisplayPageModel::make(std::string page,
                                                         std::shared_ptr<DisplayInfo> display,
                                                         Services services) {
    auto model = std::make_shared<DisplayPageModel>(Passkey{}, std::move(page), std::move(display),
                                                    std::move(services));
    std::weak_ptr<DisplayPageModel> weak = model;
    // A turn swaps the display's bounds: the rotation picker reads the angle again.
    model->bounds_ = model->display->bounds.didChange.connect([weak](const auto&) {
        auto self = weak.lock();
        // Reads rotation_ directly: calling rotation() would create a controller nobody has asked
        // for yet.
        if (self && self->rotation_) self->rotation_->refresh();
    });
    if (model->services_.observeChangingConnections) {
        model->changingConnections_ = model->services_.observeChangingConnections([weak] {
            if (auto self = weak.lock()) self->changed.emit();
        });
    }
    if (model->services_.observeScreens) {
        model->screens_ = model->services_.observeScreens([weak] {
            if (auto self = weak.lock()) self->screensChanged();
        });
    }
    if (model->services_.demoMode) {
        // The sample list, with the profile the colour group names for the display (the
        // demonstration's controller has its sample name from the start).
        auto list = displaypage::demoProfiles();
        const auto& name = model->color()->activeProfileName.get();
        for (const auto& p : list)
            if (p.name == name) model->profilePath_ = p.path;
        // loadProfiles() returns at once in this mode, so the sample list stays. If no sample has
        // the active name, profilePath_ is left untouched.
        model->profiles_ = std::move(list);
    }
    return model;
}

// `this->display` is the member: the parameter of that name has already been moved from. The
// member must therefore be initialised before uuid_. The UUID is read once, so connection state
// and errors are looked up under one key for the model's whole life.
DisplayPageModel::DisplayPageModel(Passkey, std::string page, std::shared_ptr<DisplayInfo> display,
                                   Services services)
    : page(std::move(page)),
      display(std::move(display)),
      services_(std::move(services)),
      uuid_(this->display->displayUUID()) {}

DisplayPageModel::~DisplayPageModel() = default;

// Without an isVirtualDisplay function the display counts as a real one.
displaypage::Rows DisplayPageModel::rows() const {
    return displaypage::rows(
        page, display->isBuiltin.get(), services_.rotationOffered, services_.disconnectSupported,
        services_.isVirtualDisplay && services_.isVirtualDisplay(display->displayID));
}

const std::shared_ptr<DisplayModeController>& DisplayPageModel::modes() {
    if (!modes_)
        modes_ = DisplayModeController::make(display, services_.displayManager, services_.modes);
    return modes_;
}

// Without profile sources the controller still exists, with just the loop and an empty colour
// space function, so callers need no null check.
const std::shared_ptr<DisplayProfileController>& DisplayPageModel::color() {
    if (!color_) {
        if (services_.profileSources)
            color_ =
                std::make_shared<DisplayProfileController>(display, services_.profileSources());
        else
            color_ = std::make_shared<DisplayProfileController>(
                display, DisplayProfileSources{.loop = services_.loop, .colorSpaceName = {}});
    }
    return color_;
}

const std::shared_ptr<RotationController>& DisplayPageModel::rotation() {
    if (!rotation_)
        rotation_ = std::make_shared<RotationController>(display, services_.displayManager,
                                                         services_.windowServer);
    return rotation_;
}

void DisplayPageModel::appeared() {
    color()->reload();
    rotation()->refresh();
}

// A task in the services' set is not tied to this model's lifetime; ownTasks_ is a member and goes
// with the model.
void DisplayPageModel::start(platform::Task<void> task) {
    auto& set = services_.tasks ? *services_.tasks : ownTasks_;
    set.start(services_.loop, std::move(task));
}

// ---- Resolution section ----

const std::vector<ResolutionGroup>& DisplayPageModel::groups() {
    return modes()->resolutionGroups();
}

std::vector<displaypage::ResolutionBlock> DisplayPageModel::resolutionBlocks() {
    return displaypage::resolutionBlocks(groups(), modes()->texts());
}

// An empty ID means that no group is current.
std::string DisplayPageModel::selectedResolution() {
    const auto current = modes()->currentGroup();
    return current ? current->id() : std::string();
}

void DisplayPageModel::chooseResolution(const std::string& id) {
    // Copied: the pick may drop the controller's cache.
    const auto list = groups();
    for (const auto& g : list)
        if (g.id() == id) {
            modes()->selectResolution(g);
            break;
        }
    // A pick the controller ignores leaves the pickers showing what is in force.
    changed.emit();
}

bool DisplayPageModel::showsRefreshPicker() {
    const auto current = modes()->currentGroup();
    // With a single mode there is no rate to choose between.
    return current && current->modes.size() >= 2;
}

std::vector<DisplayPageModel::RefreshRow> DisplayPageModel::refreshRows() {
    std::vector<RefreshRow> out;
    const auto current = modes()->currentGroup();
    if (!current) return out;
    for (const auto& m : current->modes) out.push_back({m.id, modes()->refreshLabel(m)});
    return out;
}

std::int32_t DisplayPageModel::selectedRefresh() const {
    const auto& mode = display->currentDisplayMode.get();
    // 0 stands for no current mode.
    return mode ? mode->id : 0;
}

void DisplayPageModel::chooseRefresh(std::int32_t id) {
    const auto current = modes()->currentGroup();
    if (!current) return;
    // Only modes of the current group are accepted; another ID changes nothing, but the signal
    // below still makes listeners read the mode in force.
    for (const auto& m : current->modes)
        if (m.id == id) {
            modes()->selectRefresh(m);
            break;
        }
    changed.emit();
}

DisplayRotation DisplayPageModel::currentRotation() {
    return rotation()->current.get();
}

void DisplayPageModel::chooseRotation(DisplayRotation r) {
    // A pick made during a turn, or of the angle already in force, starts nothing. The signal lets
    // a picker that has moved go back.
    if (rotationBusy_ || r == currentRotation()) {
        changed.emit();
        return;
    }
    // The flag and the pending angle are set before the signal, so listeners already see the
    // requested angle while the turn runs.
    rotationBusy_ = true;
    rotation()->pending = r;
    changed.emit();
    start(runRotation(weak_from_this(), r));
}

platform::Task<void> DisplayPageModel::runRotation(std::weak_ptr<DisplayPageModel> weak,
                                                   DisplayRotation r) {
    auto self = weak.lock();
    if (!self) co_return;
    // The manager is kept by reference across the wait, so it must outlive the task. The display
    // is held by its own shared pointer.
    auto& manager = self->services_.displayManager;
    auto display = self->display;
    // From here to the next lock the model may be destroyed, so nothing of it may be used in
    // between.
    self.reset();
    const bool ok = co_await manager.rotate(display, r);
    self = weak.lock();
    if (!self) co_return;
    // The busy flag, the pending angle and any error text are settled before the signal, so
    // listeners never read a half-finished turn. refresh() reads the real angle, whether or not
    // the turn succeeded.
    self->rotationBusy_ = false;
    self->rotation()->pending = std::nullopt;
    self->rotation()->refresh();
    if (!ok) self->showRotationError(displaypage::kRotationFailed);
    self->changed.emit();
}

void DisplayPageModel::showRotationError(const std::string& message) {
    // This counter is separate from errorToken_, so a rotation failure and a failure of another
    // kind do not cancel each other's timers. If two turns fail with tokens 4 and 5, the timer of
    // 4 finds 5 and leaves the newer text alone.
    const auto token = ++rotationErrorToken_;
    rotation()->errorMessage = text(message);
    std::weak_ptr<DisplayPageModel> weak = weak_from_this();
    services_.loop.postAfter(kErrorDuration, [weak, token] {
        auto self = weak.lock();
        if (self && self->rotationErrorToken_ == token)
            self->rotation()->errorMessage = std::nullopt;
    });
}

std::optional<std::string> DisplayPageModel::errorLine() {
    // One line is shown at a time: a resolution error comes before a rotation error, and both come
    // before the text set by showError().
    if (auto e = modes()->errorMessage.get()) return e;
    if (auto e = rotation()->errorMessage.get()) return e;
    return errorText_.get();
}

void DisplayPageModel::showError(const std::string& message) {
    // Each failure carries its own token: an earlier failure's timer never clears a later one.
    const auto token = ++errorToken_;
    errorText_ = text(message);
    std::weak_ptr<DisplayPageModel> weak = weak_from_this();
    services_.loop.postAfter(kErrorDuration, [weak, token] {
        auto self = weak.lock();
        if (self && self->errorToken_ == token) self->errorText_ = std::nullopt;
    });
}

// ---- Colour section ----

bool DisplayPageModel::showsPresetPicker() {
    return !color()->presetName.get().empty();
}

std::vector<DisplayPageModel::PresetRow> DisplayPageModel::presetRows() {
    std::vector<PresetRow> out;
    for (const auto& p : color()->presets.get()) out.push_back({p.index, p.name});
    return out;
}

std::int64_t DisplayPageModel::selectedPreset() {
    // -1 tells the picker that no preset is active.
    return color()->activePresetIndex.get().value_or(-1);
}

void DisplayPageModel::choosePreset(std::int64_t index) {
    for (const auto& p : color()->presets.get())
        if (p.index == index) {
            color()->select(p);
            // Success or not, the picker shows the preset the display reports.
            color()->reload();
            // Leaves the loop at once, since reload() may have replaced the list being walked.
            break;
        }
    changed.emit();
}

void DisplayPageModel::loadProfiles() {
    if (services_.demoMode || !services_.enumerateProfiles) return;
    start(runLoadProfiles(weak_from_this()));
}

platform::Task<void> DisplayPageModel::runLoadProfiles(std::weak_ptr<DisplayPageModel> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    // The function is copied into the coroutine, so it and whatever it captured stay alive through
    // the wait even if the model goes.
    auto enumerate = self->services_.enumerateProfiles;
    const auto uuid = self->display->displayUUID();
    self.reset();
    auto list = co_await enumerate(uuid);
    self = weak.lock();
    if (!self) co_return;
    // Asked after the wait, so the answer is the profile in force when the list arrives, not the
    // one from when loading began.
    const auto current = self->services_.currentProfileURL
                             ? self->services_.currentProfileURL(self->display->displayID)
                             : std::nullopt;
    std::optional<std::string> path;
    if (current) {
        // The colour system may answer a file URL where the list holds paths.
        const auto currentPath = platform::pathFromFileURL(*current).value_or(*current);
        for (const auto& p : list)
            if (p.path == currentPath) {
                path = p.path;
                break;
            }
    }
    // The list is moved only after the search above has finished with it; `path` is a copy of its
    // own.
    self->profiles_ = std::move(list);
    self->profilePath_ = path;
    self->changed.emit();
}

void DisplayPageModel::chooseProfile(const std::optional<std::string>& path) {
    if (!path) {
        changed.emit();
        return;
    }
    // A copy, so the loop does not depend on profiles_ staying the same while a profile is being
    // applied.
    const auto list = profiles_.get();
    for (const auto& p : list) {
        if (p.path != *path) continue;
        const double since = services_.loop.uptime();
        // Both outcomes end here. The selected path changes only on success, so after a failure
        // the picker returns to the earlier profile. `since` is taken before the work starts, and
        // the usage report is skipped if the model has gone.
        const auto done = [weak = weak_from_this(), path = p.path, since](bool ok) {
            auto self = weak.lock();
            if (!self) return;
            if (self->services_.usage)
                self->services_.usage->action(vy::ActionName::iccProfile, ok, since);
            if (ok)
                self->profilePath_ = path;
            else
                self->showError(displaypage::kProfileFailed);
            self->changed.emit();
        };
        if (!services_.applyProfile) {
            done(false);
            return;
        }
        // The closure holds copies of the function, the profile and the display ID, so the work
        // itself uses nothing of the model. `done` gets the result and emits the signal, which is
        // why this branch returns without emitting.
        platform::CGHelpers::runWithTimeout<bool>(
            services_.loop, kProfileTimeout, false,
            [apply = services_.applyProfile, p, id = display->displayID] { return apply(p, id); },
            done);
        return;
    }
    changed.emit();
}

// ---- Connection section ----

void DisplayPageModel::setMain(bool on) {
    // The switch only turns on: the main display's own switch is disabled.
    if (!on || display->isMain.get()) return;
    start(runMakeMain(weak_from_this()));
}

platform::Task<void> DisplayPageModel::runMakeMain(std::weak_ptr<DisplayPageModel> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    if (!self->services_.setMainDisplay) {
        self->showError(displaypage::kMainDisplayFailed);
        co_return;
    }
    // The display list and the function are copied before the model is let go, since both are used
    // by the call that follows.
    const auto displays = self->services_.displayManager.displays.get();
    auto call = self->services_.setMainDisplay;
    const auto id = self->display->displayID;
    self.reset();
    // The call reports "main_display" itself.
    const bool ok = co_await call(id, displays);
    self = weak.lock();
    if (!self) co_return;
    if (!ok) self->showError(displaypage::kMainDisplayFailed);
    // The switch follows the display list; until it reports, it shows the display's state.
    self->changed.emit();
}

void DisplayPageModel::setVolumeEnabled(bool on) {
    if (services_.setVolumeEnabled) services_.setVolumeEnabled(on, display);
}

bool DisplayPageModel::isDisconnected() const {
    // Without the query function the display counts as connected, so the button offers to
    // disconnect it.
    return services_.isDisconnected && services_.isDisconnected(uuid_);
}

std::string DisplayPageModel::connectionTitle() const {
    return text(isDisconnected() ? displaypage::kConnect : displaypage::kDisconnect);
}

std::optional<std::string> DisplayPageModel::connectionError() const {
    if (!services_.connectionErrors) return std::nullopt;
    return services_.connectionErrors->message(uuid_);
}

std::string DisplayPageModel::connectionDetail() const {
    // A failure's text takes the place of the state's description until it is removed from
    // connectionErrors.
    if (auto e = connectionError()) return *e;
    return text(isDisconnected() ? displaypage::kDisconnectedDetail
                                 : displaypage::kConnectedDetail);
}

bool DisplayPageModel::connectionBusy() const {
    // The model's own flag covers the task it started; the services' query also covers a change to
    // the same display begun elsewhere.
    return connectionBusy_ ||
           (services_.isChangingConnection && services_.isChangingConnection(uuid_));
}

void DisplayPageModel::toggleConnection() {
    if (connectionBusy() || !services_.disconnectSupported) return;
    // The direction is fixed now and passed to the task, so a state that changes meanwhile cannot
    // turn a connect into a disconnect.
    const bool connect = isDisconnected();
    // Checked before the busy flag is set: returning later would leave the flag on with no task to
    // clear it.
    if (connect ? !services_.reconnect : !services_.disconnect) return;
    // The last failure's text goes first, so that the detail line describes the state again during
    // the new attempt.
    if (services_.connectionErrors) services_.connectionErrors->remove(uuid_);
    connectionBusy_ = true;
    changed.emit();
    start(runConnection(weak_from_this(), connect));
}

platform::Task<void> DisplayPageModel::runConnection(std::weak_ptr<DisplayPageModel> weak,
                                                     bool connect) {
    auto self = weak.lock();
    if (!self) co_return;
    auto display = self->display;
    const auto uuid = self->uuid_;
    auto disconnect = self->services_.disconnect;
    auto reconnect = self->services_.reconnect;
    // The error store and the display manager are used after the wait even if the model has gone,
    // so both must outlive the task.
    auto* errors = self->services_.connectionErrors;
    auto* manager = &self->services_.displayManager;
    self.reset();
    tl::expected<void, ToggleError> outcome;
    if (connect)
        outcome = co_await reconnect(uuid);
    else
        outcome = co_await disconnect(display);
    // The list and the failure's text whether or not this page is still there: one made again
    // meanwhile shows them.
    manager->refreshDisplays();
    // Filed under the UUID, which is how connectionError() finds it, also from a page made later
    // for the same display.
    if (!outcome && errors) errors->show(outcome.error().description(), uuid);
    self = weak.lock();
    if (!self) co_return;
    // The flag matters only to this model; when the model is gone there is nothing to clear.
    self->connectionBusy_ = false;
    self->changed.emit();
}

void DisplayPageModel::screensChanged() {
    std::weak_ptr<DisplayPageModel> weak = weak_from_this();
    // A new report puts its timer in the place of the earlier one, and the angle is read
    // kScreenDebounce after a report, not inside it.
    screenDebounce_ =
        platform::AnimationTimer(services_.loop, services_.loop.postAfter(kScreenDebounce, [weak] {
            auto self = weak.lock();
            if (!self) return;
            // The locked pointer keeps the model alive while its own timer is cleared from within
            // the callback. The count goes up before the signal, so listeners see the new value.
            self->screenDebounce_ = {};
            ++self->screenChanges_;
            self->rotation()->refresh();
            self->changed.emit();
        }));
}

}  // namespace lumaren
