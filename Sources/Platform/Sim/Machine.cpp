/*
 * Runs a simulated machine: one world of displays held by a shared core, the platform facets built
 * over that core, and the outside events that change the world, such as plugging, sleep, wake,
 * logout and fault switches. The events here edit the world inside a commit callback, which also
 * fills in a Change saying whether to save, what to record and what to run afterwards. A refusal
 * leaves the callback through a captured result, with saving turned off. Opening takes the world
 * lock before the file is read, and catches the world up before the facets and the server exist.
 * Destruction first ends waits and threads, then drops the facets, and the core last.
 */
#include "Platform/Sim/Machine.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/Faults.hpp"
#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/Monitor.hpp"
#include "Platform/Sim/ProfileFiles.hpp"
#include "Platform/Sim/SimAVService.hpp"
#include "Platform/Sim/SimAdminShell.hpp"
#include "Platform/Sim/SimAudio.hpp"
#include "Platform/Sim/SimBackdropEffects.hpp"
#include "Platform/Sim/SimColorModes.hpp"
#include "Platform/Sim/SimColorSampler.hpp"
#include "Platform/Sim/SimDesktopPictures.hpp"
#include "Platform/Sim/SimEdr.hpp"
#include "Platform/Sim/SimHotKeys.hpp"
#include "Platform/Sim/SimI2C.hpp"
#include "Platform/Sim/SimInput.hpp"
#include "Platform/Sim/SimOsd.hpp"
#include "Platform/Sim/SimPasteboard.hpp"
#include "Platform/Sim/SimPower.hpp"
#include "Platform/Sim/SimScreenEffects.hpp"
#include "Platform/Sim/SimShortcuts.hpp"
#include "Platform/Sim/SimSocket.hpp"
#include "Platform/Sim/SimStatusItems.hpp"
#include "Platform/Sim/SimSystemInfo.hpp"
#include "Platform/Sim/SimWindowList.hpp"

namespace lumaren::sim {

namespace {

// Built on the first call, so nothing depends on the order in which statics of different files are
// initialised.
const platform::Log& machineLog() {
    static const platform::Log l("sim");
    return l;
}

// A display named by key, or by number in decimal or 0x-hex.
DisplayRecord* select(World& w, const std::string& name) {
    // A key wins over a number: a display whose key is "2" is found before the display numbered 2.
    if (auto* rec = w.findKey(name)) return rec;
    unsigned long number = 0;
    // std::from_chars doesn't accept a "0x" prefix, so it is skipped here and only picks the base:
    // "0x1f" is read as "1f" in base 16, which gives 31.
    const bool hex = name.starts_with("0x") || name.starts_with("0X");
    const char* first = name.data() + (hex ? 2 : 0);
    const char* last = name.data() + name.size();
    auto [p, ec] = std::from_chars(first, last, number, hex ? 16 : 10);
    // The whole text has to be the number. "2b" stops at the "b" and finds nothing, and so does a
    // bare "0x", which leaves no digits to read.
    if (ec != std::errc() || p != last || first == last) return nullptr;
    return w.find(static_cast<platform::DisplayID>(number));
}

const DisplayRecord* select(const World& w, const std::string& name) {
    // The other overload only looks things up, so casting const away changes nothing, and the
    // return type puts const back on the record.
    return select(const_cast<World&>(w), name);
}

// One above the highest physical number in the world, never a gap further down: 1, 2 and 5 give 6.
// Unplugged displays count too, since they keep their record and may come back with their number.
// Virtual displays don't count, and a world without physical displays gives 1.
platform::DisplayID nextPhysicalNumber(const World& w) {
    platform::DisplayID next = 1;
    for (const auto& d : w.displays)
        if (!d.isVirtual()) next = std::max(next, d.number + 1);
    return next;
}

// What a display that leaves the layout forgets: its session and app-only state (it returns
// with its permanent state), a pending late mode, and its gamma table.
void forgetTransientState(DisplayRecord& d) {
    d.config.session = {};
    d.config.appOnly.clear();
    d.holdMode.reset();
    d.gamma.reset();
}

// The running program, as the system would start it again.
std::filesystem::path currentProgram() {
    std::error_code ec;
    // The Linux link to this process's executable. With the error code a failure doesn't throw,
    // and the caller gets an empty path.
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : program;
}

}  // namespace

std::string MachineError::description() const {
    switch (kind) {
        case Kind::stateFolder:
            return "the simulated machine's state folder is unusable: " + detail;
        case Kind::busy:
            return "the simulated machine is in use by another process: " + detail;
        case Kind::world:
            return "the simulated machine's world can't be loaded: " + detail;
    }
    // Each case above returns, so this is reached only with a value outside the enumeration.
    return detail;
}

// A machine in memory only: the core gets no files, so saveWorld() has nothing to write, the
// facets start without system folders, and neither a world lock nor a server is set up.
Machine::Machine(platform::Clock& clock, World world, ProcessIdentity process)
    : Machine(std::make_shared<Core>(clock, std::move(world), process, std::nullopt),
              currentProgram()) {}

Machine::Machine(std::shared_ptr<Core> core, std::filesystem::path program)
    : core_(std::move(core)) {
    // The facets are constructed with core_, so it has to be set before this runs.
    makeFacets(std::move(program));
}

void Machine::prepareForAbruptExit() {
    // What the monitors and the window server took within the last save window is written
    // now: it outlives the process, however the process ends.
    core_->flush();
    // Null when the machine was not asked to serve or its server could not start.
    if (server_) server_->removeSocketFile();
}

// Waits are held in two places, the core and the window list, and both have to let go. The
// destructor relies on this too, before it ends the server whose requests may be among those
// waiting.
void Machine::releaseAppWaits() {
    core_->releaseAppWaits();
    windowList_->releaseWaits();
}

Machine::~Machine() {
    // Nothing calls in from lumaren-sim any more, and the machine's own threads end before the
    // facets they call into (through the app's callbacks) go. A lumaren-sim request waiting on
    // a Shortcuts action is let go first, so its thread can end, and so is one blocked on a
    // fault switch (a hung profile assignment would otherwise keep the way out for 30 s).
    core_->releaseBlocked();
    releaseAppWaits();
    shortcuts_->close();
    server_.reset();
    // Routing waits on the apps' loops; it ends before anything it calls goes.
    inputHub_->stop();
    // A prompt still open is cancelled: its caller does not wait on a machine that is gone.
    adminPrompts_->close();
    // Last of the stops, while the facets still exist. What follows only destroys objects, in an
    // order written out here rather than left to the order of the members.
    core_->close();
    windowServer_.reset();
    screens_.reset();
    registry_.reset();
    workspace_.reset();
    nativeBrightness_.reset();
    i2c_.reset();
    avServices_.reset();
    loginItems_.reset();
    systemInfo_.reset();
    screenEffects_.reset();
    panelPrefs_.reset();
    edrSurface_.reset();
    colorModes_.reset();
    colorProfiles_.reset();
    input_.reset();
    hotKeys_.reset();
    power_.reset();
    audio_.reset();
    // input_ and hotKeys_ were built with this hub and are gone by now, so the machine gives up
    // its own hold after them.
    inputHub_.reset();
    osd_.reset();
    // SimSpaces was handed *windowList_ when it was built, so it goes before the window list does.
    spaces_.reset();
    statusItems_.reset();
    windowList_.reset();
    backdropEffects_.reset();
    pasteboard_.reset();
    colorSampler_.reset();
    // The last save was written before the world lock goes.
    core_.reset();
}

// Builds the facets in the order they need each other: the folders before the facets that work on
// files, the input hub before input and hot keys, the window list before spaces. A facet added
// here also needs its place in the destructor's sequence if something else depends on it.
void Machine::makeFacets(std::filesystem::path program) {
    // This one speaks for the machine's own process. windowServerFor() makes others over the same
    // core for other processes.
    windowServer_ = std::make_unique<SimWindowServer>(core_, core_->self);
    screens_ = std::make_unique<SimScreens>(core_);
    registry_ = std::make_unique<SimRegistry>(core_);
    workspace_ = std::make_unique<SimWorkspace>(core_);
    nativeBrightness_ = std::make_unique<SimNativeBrightness>(core_);
    i2c_ = std::make_unique<SimI2C>(core_);
    avServices_ = std::make_unique<SimAVServices>(core_);
    loginItems_ = std::make_unique<SimLoginItems>(core_, std::move(program));
    systemInfo_ = std::make_unique<SimSystemInfo>(core_);
    screenEffects_ = std::make_unique<SimScreenEffects>(core_);
    panelPrefs_ = std::make_unique<SimPanelPrefs>(core_);
    edrSurface_ = std::make_unique<SimEdrSurface>(core_, core_->edr, core_->self);
    colorModes_ = std::make_unique<SimColorModes>(core_);
    // Stays empty when the core has no files. Otherwise the simulated system root is "root" inside
    // the state folder, the same place open() seeds with profiles.
    std::optional<SystemFolders> folders;
    if (core_->files) folders.emplace(core_->files->folder / "root", platform::Paths::home());
    // Shared between the admin shell and the machine, which is how answerAdminPrompt() reaches a
    // prompt the shell has opened.
    adminPrompts_ = std::make_shared<AdminPrompts>();
    adminShell_ = std::make_unique<SimAdminShell>(core_, adminPrompts_, folders);
    systemFiles_ = std::make_unique<SimSystemFiles>(core_, folders);
    osd_ = std::make_unique<SimOsd>(core_);
    windowList_ = std::make_unique<SimWindowList>(core_);
    backdropEffects_ = std::make_unique<SimBackdropEffects>(core_);
    // The registry is built before the folders are known, so it is told about them here. The cast
    // holds because this function puts a SimRegistry there.
    static_cast<SimRegistry&>(*registry_).useFolders(folders);
    desktopPictures_ = std::make_unique<SimDesktopPictures>(core_, folders);
    // The last use of folders, hence the move. A new facet that needs them has to be built above
    // this line.
    colorProfiles_ = std::make_unique<SimColorProfiles>(core_, std::move(folders));
    inputHub_ = std::make_shared<InputHub>(core_);
    audio_ = std::make_unique<SimAudio>(core_);
    input_ = std::make_unique<SimInput>(core_, inputHub_);
    hotKeys_ = std::make_unique<SimHotKeys>(core_, inputHub_);
    // Shared with idle(), which looks here to see whether something is holding off display sleep.
    powerAssertions_ = std::make_shared<PowerAssertions>();
    power_ = std::make_unique<SimPower>(core_, powerAssertions_);
    statusItems_ = std::make_unique<SimStatusItems>(core_);
    // Dereferences windowList_, so the window list must have been built by now.
    spaces_ = std::make_unique<SimSpaces>(core_, *windowList_);
    routeInputToApp();
    shortcuts_ = std::make_shared<SimShortcutsHost>();
    pasteboard_ = std::make_unique<SimPasteboard>(
        core_, core_->files ? std::optional(core_->files->pasteboard()) : std::nullopt);
    colorSampler_ = std::make_unique<SimColorSampler>(core_);
}

// Works in stages: resolve the paths, prepare the folder, take the lock, load the world, catch it
// up, seed the profile folders, build the machine, and then serve. An unusable folder, a lock that
// can't be had or a world that won't load ends it with a MachineError. A server that can't start
// is only logged.
tl::expected<std::unique_ptr<Machine>, MachineError> Machine::open(platform::Clock& clock,
                                                                   Options options) {
    auto files = WorldFiles::resolve();
    // Made absolute now, so a later change of working directory can't make the path mean another
    // file.
    if (options.worldFile) files.world = std::filesystem::absolute(*options.worldFile);
    if (auto ok = platform::Paths::ensurePrivateDirectory(files.folder); !ok)
        return tl::unexpected(
            MachineError{MachineError::Kind::stateFolder, ok.error().description()});
    if (files.world.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(files.world.parent_path(), ec);
    }
    // Taken before the world is read. Two processes that loaded the same file and then each saved
    // it would overwrite one another's changes.
    auto lock = WorldLock::acquire(files.lock(), options.lockWait);
    // Only a lock held elsewhere is reported as busy. Any other failure to lock counts as a
    // problem with the state folder.
    if (!lock)
        return tl::unexpected(MachineError{lock.error().failure == WorldLock::Failure::busy
                                               ? MachineError::Kind::busy
                                               : MachineError::Kind::stateFolder,
                                           lock.error().detail});
    // Temporary files of writers killed mid-save; the world lock keeps live ones out of here.
    platform::FileIO::sweepLeftovers(files.folder);
    auto loaded = loadWorldFile(files.world);
    if (!loaded) return tl::unexpected(MachineError{MachineError::Kind::world, loaded.error()});

    // Only the world is moved out of loaded. Its movedAside and created members are still read
    // further down.
    auto core = std::make_shared<Core>(clock, std::move(loaded->world), options.process, files);
    if (loaded->movedAside)
        core->events.record("world.movedAside", {{"file", loaded->movedAside->string()}});
    // What the OS did while nobody served the world: processes that died took their things
    // with them, late mode switches landed, displays away for sleep came back after the wake,
    // a monitor switched to another input left the layout (or came back to this machine's).
    core->commit([&](World& w, Core::Change& c) {
        // Owners are gathered first and dropped in a second loop, because dropOwner() is free to
        // edit the very displays this loop walks. The set makes each owner come up once, however
        // many displays it has something on.
        std::set<ProcessIdentity> owners;
        for (const auto& d : w.displays) {
            for (const auto& a : d.config.appOnly) owners.insert(a.owner);
            if (d.gamma) owners.insert(d.gamma->owner);
            if (d.virtualDisplay) owners.insert(d.virtualDisplay->owner);
        }
        bool dropped = false;
        for (const auto& owner : owners)
            if (!(owner == core->self) && !owner.isAlive()) {
                core->dropOwner(w, c, owner);
                dropped = true;
            }
        bool changed = false;
        for (auto& d : w.displays) {
            // computeLayout() shows holdMode in place of the configured mode while it is set, so
            // clearing it is what lets the late switch land. Whether there was one has to be noted
            // before the reset.
            changed |= d.holdMode.has_value();
            d.holdMode.reset();
            // Only in a world that is awake. If it was saved asleep, its dropped displays stay
            // away until wake() brings them back.
            if (!w.asleep && d.droppedBySleep) {
                d.droppedBySleep = false;
                changed = true;
                c.record("display.return", {{"display", d.number}, {"key", d.key}});
            }
            // The timer that would have lit a display after a late wake ended with the process
            // that set it, so the display is lit here instead.
            if (!w.asleep && d.asleep) {
                d.asleep = false;
                changed = true;
            }
        }
        // With |= the call is made even when changed is already true; a short-circuiting || would
        // skip landing the input effects.
        changed |= landInputEffects(w, c.events);
        // On disk at once: a new world file exists from the start, and what was dropped stays
        // dropped whatever happens next. A file that holds the world as it is stays as it is:
        // rewriting it would hold every start up for a write and its syncs.
        c.flush = loaded->created || dropped;
        // A flush implies a save, but not the other way round. A world where only a late mode
        // landed is saved without being forced to disk at once.
        c.save = c.flush || changed;
    });

    // A fresh machine's system folders start with the standard profiles; later ones only get
    // the factory profiles of displays that came since.
    {
        const SystemFolders folders(files.folder / "root", platform::Paths::home());
        std::error_code ec;
        // Asked before either kind of seeding, since both write under this root and would make it
        // look as if it had been there already.
        const bool fresh = !std::filesystem::exists(folders.root(), ec);
        // A copy, so the profile files are written after read() has returned and not from inside
        // its callback.
        const auto world = core->read([](const World& w, const Layout&) { return w; });
        if (fresh)
            seedSystemFolders(folders, world);
        else
            seedFactoryProfiles(folders, world);
    }

    // The path ends up with the login items: the caller's choice if there is one, otherwise the
    // executable now running.
    std::unique_ptr<Machine> machine(
        new Machine(core, options.program ? *options.program : currentProgram()));
    // Until here the lock belonged to this call, so an early return gave it up. From now on it is
    // held for as long as the machine lives.
    machine->lock_ = std::move(*lock);
    if (options.serve) {
        // Started last, because a request can arrive at once and run() needs the facets in place.
        // The plain machine pointer in the handler stays good because the destructor ends the
        // server before it drops the facets.
        auto server = SimSocketServer::start(
            files.socket(), [m = machine.get()](const auto& args) { return m->run(args); });
        if (server)
            machine->server_ = std::move(*server);
        else
            machineLog().error("lumaren-sim can't reach this machine: ", server.error());
    }
    return machine;
}

// Like the accessors below, this hands out a reference to something the machine owns. It is good
// only until the machine is destroyed.
platform::WindowServer& Machine::windowServer() {
    return *windowServer_;
}
platform::Screens& Machine::screens() {
    return *screens_;
}
platform::Registry& Machine::registry() {
    return *registry_;
}
platform::Workspace& Machine::workspace() {
    return *workspace_;
}
platform::NativeBrightness& Machine::nativeBrightness() {
    return *nativeBrightness_;
}
platform::I2C& Machine::i2c() {
    return *i2c_;
}
platform::AVServices& Machine::avServices() {
    return *avServices_;
}
platform::LoginItems& Machine::loginItems() {
    return *loginItems_;
}
platform::Osd& Machine::osd() {
    return *osd_;
}

platform::Input& Machine::input() {
    return *input_;
}

platform::Audio& Machine::audio() {
    return *audio_;
}

platform::Power& Machine::power() {
    return *power_;
}

platform::HotKeys& Machine::hotKeys() {
    return *hotKeys_;
}

platform::Pasteboard& Machine::pasteboard() {
    return *pasteboard_;
}

platform::ColorSampler& Machine::colorSampler() {
    return *colorSampler_;
}

tl::expected<void, std::string> Machine::answerSampler(const std::optional<std::string>& hex) {
    // The cast holds because makeFacets() puts a SimColorSampler in this member.
    return static_cast<SimColorSampler&>(*colorSampler_).answer(hex);
}

platform::StatusItems& Machine::statusItems() {
    return *statusItems_;
}

platform::Spaces& Machine::spaces() {
    return *spaces_;
}

platform::WindowList& Machine::windowList() {
    return *windowList_;
}

void Machine::setReduceTransparency(bool on) {
    windowList_->setReduceTransparency(on);
}

tl::expected<void, std::string> Machine::setFullScreen(const std::string& display, bool on) {
    // Compares with the key and the decimal number only, and the first match in world order wins.
    // Number 2 is found as "2" but not as "0x2", which select() would accept.
    const auto number = core_->read([&](const World& w, const Layout&) -> platform::DisplayID {
        for (const auto& d : w.displays)
            if (d.key == display || std::to_string(d.number) == display) return d.number;
        return platform::kNullDisplay;
    });
    if (number == platform::kNullDisplay) return tl::unexpected("no display " + display);
    // Asked for once read() has returned, so the window server, which works on the same core, is
    // not called from inside the callback.
    const auto b = windowServer_->bounds(number);
    windowList_->setFullScreen(number, b, on);
    core_->events.record("window.fullscreen", {{"display", number}, {"on", on}});
    return {};
}

platform::SystemInfo& Machine::systemInfo() {
    return *systemInfo_;
}
platform::ScreenEffects& Machine::screenEffects() {
    return *screenEffects_;
}
platform::PanelPrefs& Machine::panelPrefs() {
    return *panelPrefs_;
}

platform::EdrSurface& Machine::edrSurface() {
    return *edrSurface_;
}

tl::expected<void, std::string> Machine::screenEffect(const std::string& effect, bool on) {
    // Names have to match exactly, upper and lower case included. Anything else is refused before
    // an effect is touched.
    if (effect == "nightShift")
        setScreenEffect(*core_, ScreenEffect::nightShift, on, "os");
    else if (effect == "trueTone")
        setScreenEffect(*core_, ScreenEffect::trueTone, on, "os");
    else if (effect == "dark")
        setScreenEffect(*core_, ScreenEffect::dark, on, "os");
    else
        return tl::unexpected("no screen effect named \"" + effect + "\"");
    return {};
}

tl::expected<void, std::string> Machine::selectPreset(const std::string& display,
                                                      std::int64_t index) {
    // Only the key leaves the callback. A pointer to the record could go stale as soon as another
    // change to the world gets in.
    auto key = core_->read([&](const World& w, const Layout&) -> std::optional<std::string> {
        const auto* rec = select(w, display);
        if (!rec) return std::nullopt;
        return rec->key;
    });
    if (!key) return tl::unexpected("no display named \"" + display + "\"");
    return selectPanelPreset(*core_, *key, index);
}

tl::expected<void, std::string> Machine::switchHDR(const std::string& display, bool on) {
    auto key = core_->read([&](const World& w, const Layout&) -> std::optional<std::string> {
        const auto* rec = select(w, display);
        if (!rec) return std::nullopt;
        return rec->key;
    });
    if (!key) return tl::unexpected("no display named \"" + display + "\"");
    return setPanelHDR(*core_, *key, on, "os");
}

nlohmann::json Machine::edrJson() {
    nlohmann::json out{{"surfaces", nlohmann::json::array()},
                       {"headroom", nlohmann::json::object()}};
    // Collected before the surface lock is taken, so screens() is never called from here with that
    // lock held.
    std::map<platform::DisplayID, double> headroom;
    for (const auto& s : screens_->screens()) {
        headroom[s.displayNumber] = s.edrCurrent;
        out["headroom"][std::to_string(s.displayNumber)] = s.edrCurrent;
    }
    std::lock_guard lock(core_->edr->mutex);
    for (const auto& [id, s] : core_->edr->surfaces) {
        // The light the screen shows: the factor as far as the headroom allows.
        const auto h = headroom.find(s.display);
        // A factor of 2.0 under a headroom of 1.6 shows 1.6, and a factor of 1.2 shows 1.2. A
        // surface with alpha 0, or one on a display that is not among the screens, adds nothing
        // and counts as 1.0.
        const double light =
            s.alpha > 0 && h != headroom.end() ? std::min(s.factor, h->second) : 1.0;
        out["surfaces"].push_back(
            {{"display", s.display}, {"alpha", s.alpha}, {"factor", s.factor}, {"light", light}});
    }
    return out;
}

platform::ColorModes& Machine::colorModes() {
    return *colorModes_;
}
platform::ColorProfiles& Machine::colorProfiles() {
    return *colorProfiles_;
}
// Covers the same five facets that makeFacets() gives the folders to. One left out would go on
// working in the old root while the others used the new one.
void Machine::useSystemFolders(SystemFolders folders) {
    static_cast<SimAdminShell&>(*adminShell_).useFolders(folders);
    static_cast<SimRegistry&>(*registry_).useFolders(folders);
    static_cast<SimSystemFiles&>(*systemFiles_).useFolders(folders);
    desktopPictures_->useFolders(folders);
    static_cast<SimColorProfiles&>(*colorProfiles_).useFolders(std::move(folders));
}

tl::expected<void, std::string> Machine::assignProfile(const std::string& display,
                                                       const std::string& path) {
    if (!path.starts_with("/")) return tl::unexpected("not an absolute path: " + path);
    // rec points into this copy, so the copy has to live as long as rec is used.
    auto w = world();
    const auto* rec = select(w, display);
    // An unknown display, one without profiles and one without a uuid all come out empty here and
    // share the message below.
    const auto uuid = rec && rec->profiles ? rec->identity.uuid : std::nullopt;
    if (!uuid) return tl::unexpected("no display with colour profiles named \"" + display + "\"");
    if (!colorProfiles_->setCustomProfiles(*uuid, {{"1", path}}))
        return tl::unexpected(std::string("the colour system refused the profile"));
    return {};
}

platform::AdminShell& Machine::adminShell() {
    return *adminShell_;
}
platform::SystemFiles& Machine::systemFiles() {
    return *systemFiles_;
}
platform::ShortcutsHost& Machine::shortcutsHost() {
    return *shortcuts_;
}
tl::expected<void, std::string> Machine::answerAdminPrompt(const AdminAnswer& answer) {
    return adminPrompts_->answer(answer);
}

std::unique_ptr<platform::WindowServer> Machine::windowServerFor(const ProcessIdentity& process) {
    // The same core and so the same world, but acting under the given process's identity, which is
    // what processEnded() later goes by when it drops what that process owned.
    return std::make_unique<SimWindowServer>(core_, process);
}

// Plugs a display in by one of two ways: a record the world already has is marked as plugged, and
// a template name without a record adds a new one. The number returned is the one the display has
// afterwards, which may differ from its old one.
tl::expected<platform::DisplayID, std::string> Machine::plug(const std::string& name) {
    // Starts as an error with no text; each way out of the callback below replaces it.
    tl::expected<platform::DisplayID, std::string> result = tl::unexpected(std::string());
    // A display comes with its factory profile: the file is there before anyone hears of the
    // display (so within the change, a small file once per plug).
    auto& colorProfiles = static_cast<SimColorProfiles&>(*colorProfiles_);
    core_->commit([&](World& w, Core::Change& c) {
        // Off until something has really changed, so a refusal doesn't cause a save.
        c.save = false;
        const auto templates = displayTemplates();
        const bool isTemplate =
            std::find(templates.begin(), templates.end(), name) != templates.end();
        // One rule for every name: a display the world has (a template's first display
        // included) is plugged back in, and refused while it is in.
        auto* rec = select(w, name);
        if (rec) {
            if (rec->isVirtual()) {
                result = tl::unexpected(rec->key + " is a virtual display: its owner creates it");
                return;
            }
            if (rec->plugged) {
                result = tl::unexpected(rec->key + " is plugged in already");
                return;
            }
            // Worked out before plugged is set, so the display is not measured against itself.
            // Beside a single display 1512 wide at (0, 0) it goes to (1512, 0). A display with a
            // configured origin keeps it.
            if (!configuredOrigin(*rec))
                rec->config.permanent.origin = originRightOfRightmost(computeLayout(w));
            rec->plugged = true;
            // A return that wake() scheduled checks this flag, so it finds nothing left to do once
            // the display has been plugged back in.
            rec->droppedBySleep = false;
            // The record's own old number counts as taken: with physical displays 1 and 2, display
            // 2 comes back as 3. The event and the result below use the new number.
            if (auto hit = core_->fault(w, c, "ws.renumber", rec); hit && hit->value.isOn())
                rec->number = nextPhysicalNumber(w);
            colorProfiles.seedFactoryProfiles(*rec);
            c.record("display.plug", {{"display", rec->number}, {"key", rec->key}});
            c.save = true;
            result = rec->number;
            return;
        }
        if (!isTemplate) {
            result = tl::unexpected("no display or template named \"" + name + "\"");
            return;
        }
        std::string key = name;
        for (int n = 2; w.findKey(key); ++n) key = name + "-" + std::to_string(n);
        const auto number = nextPhysicalNumber(w);
        // Follows from the number, so displays added under different numbers get different
        // serials: number 3 gives 0x5103.
        std::uint32_t serial = 0x5100 + number;
        auto added = displayFromTemplate(name, key, number, serial);
        // It sits right of the rightmost display, and remembers that place.
        added->config.permanent.origin = originRightOfRightmost(computeLayout(w));
        colorProfiles.seedFactoryProfiles(*added);
        // Physical displays come before virtual ones in the world's order.
        auto at = std::find_if(w.displays.begin(), w.displays.end(),
                               [](const DisplayRecord& d) { return d.isVirtual(); });
        // Without virtual displays the position is the end of the list. The record is moved away
        // here, so the event below is written from the local values.
        w.displays.insert(at, std::move(*added));
        c.record("display.plug", {{"display", number}, {"key", key}, {"template", name}});
        c.save = true;
        result = number;
    });
    return result;
}

// The record stays in the world, only marked as unplugged and without its transient state. That is
// how plug() can later find the display again with its permanent settings.
tl::expected<void, std::string> Machine::unplug(const std::string& name) {
    tl::expected<void, std::string> result;
    core_->commit([&](World& w, Core::Change& c) {
        c.save = false;
        auto* rec = select(w, name);
        if (!rec) {
            result = tl::unexpected("no display named \"" + name + "\"");
            return;
        }
        if (rec->isVirtual()) {
            result = tl::unexpected(rec->key + " is a virtual display: it leaves when released");
            return;
        }
        if (!rec->plugged) {
            result = tl::unexpected(rec->key + " is not plugged in");
            return;
        }
        rec->plugged = false;
        // Also stops a return that wake() has scheduled: its timer gives up when this flag is
        // clear.
        rec->droppedBySleep = false;
        rec->heldOut = false;  // plugged in again, it joins the layout like any new display
        rec->asleep = false;
        forgetTransientState(*rec);
        c.record("display.unplug", {{"display", rec->number}, {"key", rec->key}});
        c.save = true;
    });
    return result;
}

tl::expected<void, std::string> Machine::sleep() {
    tl::expected<void, std::string> result;
    core_->commit([&](World& w, Core::Change& c) {
        if (w.asleep) {
            c.save = false;
            result = tl::unexpected(std::string("the machine is asleep already"));
            return;
        }
        w.asleep = true;
        c.record("screens.sleep");
        // Consulted only after the sleep has been accepted, so a refused call doesn't use up a
        // switch set with a count. A display still away from an earlier sleep is passed over,
        // which keeps it from being recorded as leaving twice.
        if (auto hit = core_->fault(w, c, "sleep.dropsExternals", nullptr);
            hit && hit->value.isOn())
            for (auto& d : w.displays)
                if (d.kind == DisplayKind::external && d.plugged && !d.droppedBySleep) {
                    d.droppedBySleep = true;
                    forgetTransientState(d);
                    c.record("display.leave", {{"display", d.number}, {"key", d.key}});
                }
        c.record("power.sleep");
        Core* core = core_.get();
        // The screens are reported before the system, the reverse of wake, where the system comes
        // first.
        c.after.push_back([core] {
            core->postWorkspace(platform::WorkspaceEvent::screensDidSleep);
            core->postWorkspace(platform::WorkspaceEvent::willSleep);
        });
    });
    return result;
}

tl::expected<void, std::string> Machine::wake(const WakeOptions& options) {
    return applyWake(options);
}

// Checks every option before it touches the world, so one bad name or delay leaves the machine
// asleep and unchanged. Only then does it wake the world, reset gamma and modes, and arrange the
// late returns.
tl::expected<void, std::string> Machine::applyWake(const WakeOptions& options) {
    tl::expected<void, std::string> result;
    // The callbacks get a plain pointer. The core runs them itself, and the destructor closes the
    // core before letting go of it.
    Core* core = core_.get();
    core_->commit([&](World& w, Core::Change& c) {
        c.save = false;
        if (!w.asleep) {
            result = tl::unexpected(std::string("the machine is awake"));
            return;
        }
        // Filed under the record's key, because the caller may name a display by number as well. A
        // display named twice keeps the value read last.
        std::map<std::string, double> late;
        for (const auto& [name, seconds] : options.late) {
            auto* rec = select(w, name);
            if (!rec || rec->isVirtual()) {
                result = tl::unexpected("no physical display named \"" + name + "\"");
                return;
            }
            // Written as a negated range so that NaN is refused too: every comparison with NaN is
            // false, which "seconds < 0 || seconds > limit" would let through.
            if (!(seconds >= 0 && seconds <= kLongestFaultSeconds)) {
                result = tl::unexpected("--late needs seconds from 0 to " +
                                        std::to_string(static_cast<int>(kLongestFaultSeconds)));
                return;
            }
            late[rec->key] = seconds;
        }
        // Virtual displays are accepted here, unlike for the late list above.
        std::set<std::string> modeReset;
        for (const auto& name : options.modeReset) {
            auto* rec = select(w, name);
            if (!rec) {
                result = tl::unexpected("no display named \"" + name + "\"");
                return;
            }
            modeReset.insert(rec->key);
        }
        c.save = true;
        w.asleep = false;
        c.record("power.wake");
        markTrueToneStaleAfterWake(*core, w, c);
        // Without the switch a wake does reset gamma. When it is set its value decides, so "off"
        // keeps the tables.
        bool resetGamma = true;
        if (auto hit = core->fault(w, c, "wake.resetsGamma", nullptr))
            resetGamma = hit->value.isOn();
        for (auto& d : w.displays) {
            if (resetGamma && d.gamma) {
                d.gamma.reset();
                c.record("ws.gamma", {{"display", d.number}, {"reset", true}});
            }
            if (modeReset.count(d.key)) {
                // Back in its permanent (or default) mode.
                d.config.session.mode.reset();
                for (auto& a : d.config.appOnly) a.fields.mode.reset();
                // An entry that held nothing but a mode is empty by now and goes; one with other
                // fields stays with those.
                std::erase_if(d.config.appOnly, [](const auto& a) { return a.fields.empty(); });
                // A held mode would be shown ahead of the configured one, so the reset would not
                // be seen while it remained.
                d.holdMode.reset();
            }
            const bool isLate = late.count(d.key) > 0;
            if (d.droppedBySleep) {
                // Externals that left at sleep rejoin a second after the wake, or when told.
                const double after = isLate ? late[d.key] : 1.0;
                // Taken by value, because d refers to a record that may have moved or gone by the
                // time the timer fires.
                const std::string key = d.key;
                c.after.push_back([core, key, after] {
                    core->scheduler().after(after, [core, key] {
                        core->commit([&](World& w2, Core::Change& c2) {
                            auto* rec = w2.findKey(key);
                            // Does nothing if the display is gone, has been plugged in or out
                            // meanwhile, or the machine sleeps again. In that last case the flag
                            // stays set, and the next wake schedules a new return.
                            if (!rec || !rec->droppedBySleep || w2.asleep) return;
                            rec->droppedBySleep = false;
                            c2.record("display.return", {{"display", rec->number}, {"key", key}});
                        });
                    });
                });
            } else if (isLate) {
                // This display never left the layout, so being late means staying dark in it
                // rather than being absent.
                d.asleep = true;
                const std::string key = d.key;
                const double after = late[d.key];
                c.after.push_back([core, key, after] {
                    core->scheduler().after(after, [core, key] {
                        core->commit([&](World& w2, Core::Change&) {
                            // If the machine has gone back to sleep, clearing this lights nothing:
                            // computeLayout() treats a display as asleep while the world is,
                            // whatever its own flag says.
                            if (auto* rec = w2.findKey(key)) rec->asleep = false;
                        });
                    });
                });
            }
        }
        c.after.push_back([core] {
            core->postWorkspace(platform::WorkspaceEvent::didWake);
            // The screens follow the system by half a second, ahead of externals dropped by sleep,
            // which take a second unless told otherwise.
            core->scheduler().after(0.5, [core] {
                core->events.record("screens.wake");
                core->postWorkspace(platform::WorkspaceEvent::screensDidWake);
            });
        });
    });
    return result;
}

tl::expected<void, std::string> Machine::screensSleep() {
    return setScreensAsleep(true);
}

tl::expected<void, std::string> Machine::screensWake() {
    return setScreensAsleep(false);
}

// The screens alone: every display in the layout goes dark (or lights) while the system runs on.
tl::expected<void, std::string> Machine::setScreensAsleep(bool asleep) {
    tl::expected<void, std::string> result;
    Core* core = core_.get();
    core_->commit([&](World& w, Core::Change& c) {
        c.save = false;
        if (w.asleep) {
            result = tl::unexpected(std::string("the machine is asleep"));
            return;
        }
        bool any = false;
        // One lit screen makes this false, so a mixed set can still be put to sleep, while waking
        // goes through only when each screen in the layout is dark. Virtual displays have no say.
        bool allAsleep = true;
        for (const auto& d : w.displays)
            if (!d.isVirtual() && d.inLayout()) {
                any = true;
                allAsleep = allAsleep && d.asleep;
            }
        if (!any) {
            result = tl::unexpected(std::string("no screen is in the layout"));
            return;
        }
        if (asleep == allAsleep) {
            result = tl::unexpected(
                std::string(asleep ? "the screens are asleep already" : "the screens are awake"));
            return;
        }
        for (auto& d : w.displays)
            if (!d.isVirtual() && d.inLayout()) d.asleep = asleep;
        c.save = true;
        c.record(asleep ? "screens.sleep" : "screens.wake");
        c.after.push_back([core, asleep] {
            core->postWorkspace(asleep ? platform::WorkspaceEvent::screensDidSleep
                                       : platform::WorkspaceEvent::screensDidWake);
        });
    });
    return result;
}

tl::expected<bool, std::string> Machine::idle(double seconds) {
    // The negated form refuses NaN along with negative values.
    if (!(seconds >= 0)) return tl::unexpected(std::string("idle needs seconds of 0 or more"));
    const double after =
        core_->read([](const World& w, const Layout&) { return w.system.displaySleepAfter; });
    const bool held = powerAssertions_->holds(platform::kAssertionPreventUserIdleDisplaySleep);
    // Recorded before the decision, so the log also explains the calls that led to no sleep.
    core_->events.record("power.idle",
                         {{"seconds", seconds}, {"displaySleepAfter", after}, {"held", held}});
    // Reaching the limit is enough: with a limit of 600, 599 does nothing and 600 sleeps, unless
    // an assertion holds it off. True means this call put the screens to sleep; screens already
    // asleep give an error instead.
    if (seconds < after || held) return false;
    if (auto slept = screensSleep(); !slept) return tl::unexpected(slept.error());
    return true;
}

void Machine::logout() {
    // Applies to every record, unplugged ones included, and leaves the permanent settings as what
    // remains. Gamma tables stay, unlike when a display leaves the layout.
    core_->commit([](World& w, Core::Change& c) {
        for (auto& d : w.displays) {
            d.config.session = {};
            d.config.appOnly.clear();
            d.holdMode.reset();
        }
        c.record("ws.scopeExpired", {{"scope", "session"}});
    });
}

void Machine::processEnded(const ProcessIdentity& process) {
    // The same cleanup that open() does for owners it finds dead, here for a process whose end is
    // reported while the machine runs.
    core_->commit([&](World& w, Core::Change& c) { core_->dropOwner(w, c, process); });
}

tl::expected<void, std::string> Machine::setFault(const std::string& setting,
                                                  const std::string& count) {
    // Parsed before the commit, so a switch that isn't understood changes nothing. The parsed name
    // is in the form the machine matches, with "@0x2" turned into "@2".
    auto parsed = parseFaultSwitch(setting, count);
    if (!parsed) return tl::unexpected(parsed.error());
    core_->commit([&](World& w, Core::Change& c) {
        // Replaces an earlier setting of the same switch as a whole, whatever was left of its
        // count.
        w.faults[parsed->name] = parsed->setting;
        c.record("fault.set", {{"switch", parsed->name}, {"value", parsed->setting.value}});
    });
    // A call hanging on a switch looks again.
    core_->clock.notifyWaiters();
    return {};
}

void Machine::clearFault(const std::string& name) {
    core_->commit([&](World& w, Core::Change& c) {
        // The name has to be in the form it is kept in, as it is not normalised here. Clearing a
        // switch that isn't set is no error: the event is recorded, but nothing is saved.
        if (name == "all")
            w.faults.clear();
        else if (!w.faults.erase(name))
            c.save = false;
        c.record("fault.clear", {{"switch", name}});
    });
    // A call hanging on the cleared switch has to look again, or it would sit out its full wait.
    core_->clock.notifyWaiters();
}

std::map<std::string, FaultSetting> Machine::faults() const {
    return core_->read([](const World& w, const Layout&) { return w.faults; });
}

World Machine::world() const {
    // A copy of the whole world at one moment; later changes don't show in it.
    return core_->read([](const World& w, const Layout&) { return w; });
}

nlohmann::json Machine::worldJson() const {
    return core_->worldJson();
}
SimEventLog& Machine::events() {
    return core_->events;
}
std::size_t Machine::pendingEffects() const {
    return core_->pendingEffects();
}
const std::optional<WorldFiles>& Machine::files() const {
    return core_->files;
}
tl::expected<void, std::string> Machine::saveWorld() {
    // A machine in memory has nowhere to write, and that counts as success.
    if (!core_->files) return {};
    // flush() gives back the reason when the write failed and nothing when it went through.
    if (const auto unwritten = core_->flush())
        return tl::unexpected("the world could not be written to " + core_->files->world.string() +
                              " (" + *unwritten + ")");
    return {};
}

platform::BackdropEffects& Machine::backdropEffects() {
    return *backdropEffects_;
}

nlohmann::json Machine::backdropJson() {
    return backdropEffects_->liveJson();
}

}  // namespace lumaren::sim

namespace lumaren::sim {

platform::DesktopPictures& Machine::desktopPictures() {
    return *desktopPictures_;
}

tl::expected<void, std::string> Machine::setWallpaper(const std::string& display,
                                                      const std::filesystem::path& file) {
    std::error_code ec;
    // With the error code a missing or unreadable path gives the message below instead of an
    // exception. The contents are not examined.
    if (!std::filesystem::is_regular_file(file, ec))
        return tl::unexpected("not a picture file: " + file.string());
    const auto key = core_->read([&](const World& w, const Layout&) -> std::optional<std::string> {
        const auto* rec = select(w, display);
        return rec ? std::optional(rec->key) : std::nullopt;
    });
    if (!key) return tl::unexpected("no display named \"" + display + "\"");
    const auto dir = desktopPictures_->folder();
    // Empty for a machine in memory that was never given folders.
    if (!dir) return tl::unexpected(std::string("this machine has no system folders"));
    // A name of the machine's own, so the user's file name can't reach outside the folder.
    const auto name = *key + "-picked" + file.extension().string();
    std::filesystem::create_directories(*dir, ec);
    // The copy is made under a hidden name in the same folder and then renamed, so the final name
    // never refers to a half-written picture. For key "left" and a file "cat.jpg" that is
    // ".left-picked.jpg.part", then "left-picked.jpg".
    const auto staged = *dir / ("." + name + ".part");
    std::filesystem::copy_file(file, staged, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return tl::unexpected("can't copy " + file.string() + ": " + ec.message());
    std::filesystem::rename(staged, *dir / name, ec);
    if (ec) return tl::unexpected("can't place the picture: " + ec.message());
    core_->commit([&](World& w, Core::Change&) {
        // Set only once the file is in place, and looked up again because the display may have
        // gone since the key was read. The world keeps the bare file name, not a path.
        if (auto* rec = w.findKey(*key)) rec->wallpaper = name;
    });
    return {};
}

}  // namespace lumaren::sim
