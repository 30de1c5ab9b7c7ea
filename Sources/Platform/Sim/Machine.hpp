#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "Platform/AVService.hpp"
#include "Platform/AdminShell.hpp"
#include "Platform/Audio.hpp"
#include "Platform/BackdropEffects.hpp"
#include "Platform/ColorModes.hpp"
#include "Platform/ColorProfiles.hpp"
#include "Platform/ColorSampler.hpp"
#include "Platform/DesktopPictures.hpp"
#include "Platform/EdrSurface.hpp"
#include "Platform/HotKeys.hpp"
#include "Platform/I2C.hpp"
#include "Platform/Input.hpp"
#include "Platform/LoginItems.hpp"
#include "Platform/NativeBrightness.hpp"
#include "Platform/Osd.hpp"
#include "Platform/PanelPrefs.hpp"
#include "Platform/Pasteboard.hpp"
#include "Platform/Power.hpp"
#include "Platform/Registry.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/ScreenEffects.hpp"
#include "Platform/Screens.hpp"
#include "Platform/ShortcutsHost.hpp"
#include "Platform/Sim/CommandResult.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/ProcessIdentity.hpp"
#include "Platform/Sim/SimEventLog.hpp"
#include "Platform/Sim/SystemFolders.hpp"
#include "Platform/Sim/World.hpp"
#include "Platform/Sim/WorldStore.hpp"
#include "Platform/Spaces.hpp"
#include "Platform/StatusItems.hpp"
#include "Platform/SystemInfo.hpp"
#include "Platform/WindowList.hpp"
#include "Platform/WindowServer.hpp"
#include "Platform/Workspace.hpp"

namespace lumaren::sim {

class Core;
class SimSocketServer;
class InputHub;
class AdminPrompts;
class SimShortcutsHost;
struct AdminAnswer;
struct PowerAssertions;

// The help text of the lumaren-sim commands.
std::string commandUsage();

// The longest a lumaren-sim `wait` or `wait event` may be told to wait (`--timeout`), in
// seconds: an hour. The tests' own "however long the quit takes" is this hour, a whole test run
// takes less, and every clock holds a deadline that far off (1e308 s overflows them all).
inline constexpr double kLongestWaitSeconds = 3600;
// The refusal of a `--timeout` past that: "--timeout takes <seconds from 0 to 3600>, not "<text>"".
std::string timeoutPastItsBound(const std::string& text);

struct MachineError {
    enum class Kind { stateFolder, busy, world };
    Kind kind = Kind::world;
    std::string detail;
    std::string description() const;
};

// The simulated machine: the window server, screens, registry and workspace of an OS that is
// not there. Thread-safe; callbacks arrive on one notifier thread, main-loop notifications on
// the loop each observer names. Every simulated delay waits on the clock it was given.
class Machine {
public:
    struct Options {
        // Default: LUMAREN_SIM_WORLD, else world.json in the state folder.
        std::optional<std::filesystem::path> worldFile;
        // Answer lumaren-sim on sim.sock while this machine holds the world.
        bool serve = true;
        // Real seconds to wait for a lumaren-sim edit that holds the world lock.
        double lockWait = 2.0;
        ProcessIdentity process = ProcessIdentity::current();
        // What the login item starts; default: this process's program.
        std::optional<std::filesystem::path> program;
    };

    // Opens the persistent world: takes world.lock, sweeps what killed writers left in the
    // state folder, loads the world (the default one when there is no file), drops what belonged
    // to processes that died, and saves every durable change from then on: within a short
    // window (changes in bursts share one write), a completed configuration at once, and the
    // rest when the machine closes. `busy` when another process holds the world.
    static tl::expected<std::unique_ptr<Machine>, MachineError> open(platform::Clock& clock,
                                                                     Options options);
    static tl::expected<std::unique_ptr<Machine>, MachineError> open(platform::Clock& clock) {
        return open(clock, Options{});
    }

    // A machine in memory only: no file, lock, socket or event file.
    explicit Machine(platform::Clock& clock, World world = defaultWorld(),
                     ProcessIdentity process = ProcessIdentity::current());
    ~Machine();
    // The process is about to end without closing the machine (a way out that cannot wait):
    // the world is written as it stands, and what only closing would take away, the socket
    // file lumaren-sim reaches it by, goes now, so nobody finds a socket that no process
    // answers. The lock goes with the process.
    void prepareForAbruptExit();
    // The app's loop turns no more (its way out has begun tearing down): what a lumaren-sim
    // command waits for from the app ends now, and from now on at once. A `wait` answers that
    // the app quit; a click or key that waits for the app's handling, or for a verdict of its
    // taps, goes on without it; a held key goes up and repeats no more. Blocked platform calls
    // are not let go: they still run as they would.
    void releaseAppWaits();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The facets, as this process sees them; valid while the machine lives. The objects
    // windowServerFor() returns may outlive it, and then answer as failed.
    platform::WindowServer& windowServer();
    platform::Screens& screens();
    platform::Registry& registry();
    platform::Workspace& workspace();
    platform::NativeBrightness& nativeBrightness();
    platform::I2C& i2c();
    platform::LoginItems& loginItems();
    platform::SystemInfo& systemInfo();
    platform::ScreenEffects& screenEffects();
    platform::PanelPrefs& panelPrefs();
    platform::EdrSurface& edrSurface();
    platform::ColorModes& colorModes();
    platform::ColorProfiles& colorProfiles();
    // The system folders this machine's files live in: `root/` in the state folder of a
    // machine that was opened, none in memory until a test gives it some.
    void useSystemFolders(SystemFolders folders);
    platform::Audio& audio();
    platform::Input& input();
    // Power assertions and hot keys of this process (the keyboard's repeat with them).
    platform::Power& power();
    platform::HotKeys& hotKeys();
    // The administrator shell and plain reads of the system folders (useSystemFolders moves
    // them too).
    platform::AdminShell& adminShell();
    platform::SystemFiles& systemFiles();
    // The audio-video services of the displays' links, with their own I2C to the monitors.
    platform::AVServices& avServices();
    // The system's on-screen display service.
    platform::Osd& osd();
    // The window list and the reduce-transparency switch.
    platform::WindowList& windowList();
    void setReduceTransparency(bool on);
    // The compositor's backdrop effects (absent unless the world switches them on), and the
    // backdrop layers that live now.
    platform::BackdropEffects& backdropEffects();
    nlohmann::json backdropJson();
    tl::expected<void, std::string> setFullScreen(const std::string& display, bool on);
    // The menu bar's items of this process, and the Spaces calls.
    platform::StatusItems& statusItems();
    platform::Spaces& spaces();
    // The user presses (or releases) a mouse button at a global point: a left or right
    // mouse-down or mouse-up event with those modifier flags, injected as the hardware sends it.
    void mouseButton(platform::Point global, bool down, bool rightButton, std::uint64_t flags = 0,
                     bool wait = false);
    // The user turns the mouse wheel with the pointer at a global point: `dx` notches across,
    // `dy` up (positive away from the user), injected as the hardware sends it; the window
    // under the point gets it as it would a press there.
    void mouseWheel(platform::Point global, double dx, double dy, bool wait = false);
    // The user clicks an item of the app (by its autosave name, "" for the main one) on a
    // display's menu bar: a press and a release at its twin's middle.
    tl::expected<void, std::string> clickItem(const std::string& display, const std::string& item,
                                              bool rightButton = false, std::uint64_t flags = 0,
                                              bool wait = false);
    // The user answers the open administrator prompt; refused when none is open.
    tl::expected<void, std::string> answerAdminPrompt(const AdminAnswer& answer);
    // The window server as another process sees it: its own app-only scope, virtual displays
    // and gamma tables.
    std::unique_ptr<platform::WindowServer> windowServerFor(const ProcessIdentity& process);

    // The OS acting. Displays are named by key ("ext4k") or number. `plug` takes a display of
    // the world back in (refused while it is in), or adds one made from a template.
    tl::expected<platform::DisplayID, std::string> plug(const std::string& keyOrTemplate);
    tl::expected<void, std::string> unplug(const std::string& display);
    tl::expected<void, std::string> sleep();
    struct WakeOptions {
        std::map<std::string, double> late;  // display → seconds until it is back
        std::vector<std::string> modeReset;  // displays that return in their permanent mode
    };
    tl::expected<void, std::string> wake(const WakeOptions& options = {});
    void logout();
    // The screens alone sleep (or wake), the system stays awake.
    tl::expected<void, std::string> screensSleep();
    tl::expected<void, std::string> screensWake();
    // The user has been idle for `seconds`: judged at once against the system's display-sleep
    // time; the screens sleep unless a display-sleep assertion is held. True when they slept.
    tl::expected<bool, std::string> idle(double seconds);
    // The process is gone: what it owned goes, with the reports.
    void processEnded(const ProcessIdentity& process);
    // The monitor's own buttons: a VCP value set from its menu (clamped as a write over the
    // cable would be), or another input picked. Leaving this machine's input takes the display
    // out of the layout 3 s later; coming back returns it 2 s later. Both give the value the
    // monitor stored.
    tl::expected<std::uint16_t, std::string> monitorSet(const std::string& display,
                                                        std::uint8_t code, std::uint16_t value);
    tl::expected<std::uint16_t, std::string> monitorInput(const std::string& display,
                                                          std::uint16_t input);
    // The light sensor reads `lux`: panels with compensation on move towards their new level.
    tl::expected<void, std::string> ambient(double lux);
    // The OS's own brightness control (keys, system settings) sets a panel's brightness, 0…1.
    tl::expected<void, std::string> systemBrightness(const std::string& display, double value);
    // The OS's own switches of Night Shift, True Tone ("nightShift", "trueTone") and the dark
    // appearance ("dark").
    tl::expected<void, std::string> screenEffect(const std::string& effect, bool on);
    // The OS's display settings pick the display's reference preset with that index.
    tl::expected<void, std::string> selectPreset(const std::string& display, std::int64_t index);
    // The extended-range surfaces of this process (display, alpha, factor, light multiplier)
    // and each screen's current headroom.
    nlohmann::json edrJson();
    // The system's settings switch the display's HDR mode.
    tl::expected<void, std::string> switchHDR(const std::string& display, bool on);
    // The user picks a colour profile (a system path) for a display in the system's settings.
    tl::expected<void, std::string> assignProfile(const std::string& display,
                                                  const std::string& path);

    // The keyboard or mouse sends an event: it goes through the taps on the machine's input
    // thread, then to the OS. With `wait` the call returns once it went its way (never call it
    // so from a loop a tap answers on).
    void inject(const platform::InputEvent& event, bool wait = false);
    // The key goes up again: a hot key its press went to hears the release.
    void keyUp(std::int64_t keyCode);
    // Event taps that are enabled and attached to a loop.
    std::size_t liveTaps() const;
    // The user grants or withdraws the app's Accessibility trust.
    void setTrusted(bool trusted);
    // The pointer goes to a point in global space; `withEvent` also sends a mouse-moved event
    // (with `wait`, the call returns once it went its way, as inject's does).
    void movePointer(platform::Point global, bool withEvent = true, bool wait = false);
    // The user picks the system's default audio output, by name or uid.
    tl::expected<void, std::string> setDefaultOutput(const std::string& nameOrUid);
    // The app becomes the active application.
    void activate();

    // "<switch>=<value>" (or "<switch>" for on), optionally "count:<n>".
    tl::expected<void, std::string> setFault(const std::string& setting,
                                             const std::string& count = {});
    // A switch name, or "all".
    void clearFault(const std::string& name);
    std::map<std::string, FaultSetting> faults() const;

    // One lumaren-sim command, as the tool and sim.sock run it.
    using CommandResult = sim::CommandResult;
    CommandResult run(const std::vector<std::string>& args);

    World world() const;
    nlohmann::json worldJson() const;
    SimEventLog& events();
    // Delayed effects not yet due (a mode landing, a display leaving).
    std::size_t pendingEffects() const;
    // The files of a machine that was opened; none in memory.
    const std::optional<WorldFiles>& files() const;
    // Writes what changed and is not in the world file yet now, rather than within the save
    // window, behind any save under way, and waits for the write. When the file can't be
    // written (a full disk, a folder in its place): "the world could not be written to <file>
    // (<why>)", the file keeping what it held, and the change still owed to it.
    tl::expected<void, std::string> saveWorld();

    // The system's Shortcuts host: the actions the app published, kept while it lives.
    platform::ShortcutsHost& shortcutsHost();

    // The general pasteboard (its text in pasteboard.txt of the state folder).
    platform::Pasteboard& pasteboard();
    // The screens' desktop pictures (in the system folders; none without them).
    platform::DesktopPictures& desktopPictures();
    // The user picks `file` as the display's desktop picture: it is copied into
    // "/Library/Desktop Pictures" and named the display's picture.
    tl::expected<void, std::string> setWallpaper(const std::string& display,
                                                 const std::filesystem::path& file);
    // The colour sampler (one open at a time, in this process's memory), and the user picking
    // a colour "#RRGGBB" with it or cancelling it (none).
    platform::ColorSampler& colorSampler();
    tl::expected<void, std::string> answerSampler(const std::optional<std::string>& hex);

private:
    Machine(std::shared_ptr<Core> core, std::filesystem::path program);
    void makeFacets(std::filesystem::path program);
    tl::expected<void, std::string> applyWake(const WakeOptions& options);
    tl::expected<void, std::string> setScreensAsleep(bool asleep);
    // The handlers of the lumaren-sim commands that `run` finds in its table (Commands.cpp), each
    // given the command's words, its own first.
    CommandResult runHelp(const std::vector<std::string>& args);
    CommandResult runShow(const std::vector<std::string>& args);
    CommandResult runEvents(const std::vector<std::string>& args);
    CommandResult runPlug(const std::vector<std::string>& args);
    CommandResult runUnplug(const std::vector<std::string>& args);
    CommandResult runSleep(const std::vector<std::string>& args);
    CommandResult runWake(const std::vector<std::string>& args);
    CommandResult runScreens(const std::vector<std::string>& args);
    CommandResult runIdle(const std::vector<std::string>& args);
    CommandResult runLogout(const std::vector<std::string>& args);
    CommandResult runMonitor(const std::vector<std::string>& args);
    CommandResult runAmbient(const std::vector<std::string>& args);
    CommandResult runBrightness(const std::vector<std::string>& args);
    CommandResult runEffects(const std::vector<std::string>& args);
    CommandResult runPreset(const std::vector<std::string>& args);
    CommandResult runProfile(const std::vector<std::string>& args);
    CommandResult runHdr(const std::vector<std::string>& args);
    CommandResult runAdmin(const std::vector<std::string>& args);
    CommandResult runFault(const std::vector<std::string>& args);
    CommandResult runTransparency(const std::vector<std::string>& args);
    CommandResult runFullscreen(const std::vector<std::string>& args);
    CommandResult runWallpaper(const std::vector<std::string>& args);
    CommandResult runWindows(const std::vector<std::string>& args);
    CommandResult runCapture(const std::vector<std::string>& args);
    CommandResult runElements(const std::vector<std::string>& args);
    CommandResult runShortcuts(const std::vector<std::string>& args);
    CommandResult runPasteboard(const std::vector<std::string>& args);
    CommandResult runPick(const std::vector<std::string>& args);
    CommandResult runWait(const std::vector<std::string>& args);
    // The keyboard, pointer, audio and trust commands (SimInputCommands.cpp).
    CommandResult runKey(const std::vector<std::string>& args);
    CommandResult runMedia(const std::vector<std::string>& args);
    CommandResult runMouse(const std::vector<std::string>& args);
    CommandResult runClickItem(const std::vector<std::string>& args);
    CommandResult runAudio(const std::vector<std::string>& args);
    CommandResult runTrust(const std::vector<std::string>& args);
    CommandResult runActivate(const std::vector<std::string>& args);
    // One key of `key`, pressed and let go (held `hold` seconds, repeating); what it says.
    std::string pressKey(const std::string& chord, const platform::InputEvent& press, double hold);
    // The mouse reaches the app's items and windows, keys its key window (SimMouse.cpp).
    void routeInputToApp();

    std::shared_ptr<Core> core_;
    std::unique_ptr<platform::WindowServer> windowServer_;
    std::unique_ptr<platform::Screens> screens_;
    std::unique_ptr<platform::Registry> registry_;
    std::unique_ptr<platform::Workspace> workspace_;
    std::unique_ptr<platform::NativeBrightness> nativeBrightness_;
    std::unique_ptr<platform::I2C> i2c_;
    std::unique_ptr<platform::LoginItems> loginItems_;
    std::unique_ptr<platform::SystemInfo> systemInfo_;
    std::unique_ptr<platform::ScreenEffects> screenEffects_;
    std::unique_ptr<platform::PanelPrefs> panelPrefs_;
    std::unique_ptr<platform::EdrSurface> edrSurface_;
    std::unique_ptr<platform::ColorModes> colorModes_;
    std::unique_ptr<platform::ColorProfiles> colorProfiles_;
    std::shared_ptr<InputHub> inputHub_;
    std::unique_ptr<platform::Audio> audio_;
    std::unique_ptr<platform::Input> input_;
    std::unique_ptr<platform::HotKeys> hotKeys_;
    std::shared_ptr<PowerAssertions> powerAssertions_;
    std::unique_ptr<platform::Power> power_;
    std::shared_ptr<AdminPrompts> adminPrompts_;
    std::unique_ptr<platform::AdminShell> adminShell_;
    std::unique_ptr<platform::SystemFiles> systemFiles_;
    std::unique_ptr<platform::AVServices> avServices_;
    std::unique_ptr<platform::Osd> osd_;
    std::unique_ptr<class SimWindowList> windowList_;
    std::unique_ptr<class SimBackdropEffects> backdropEffects_;
    std::unique_ptr<class SimStatusItems> statusItems_;
    std::unique_ptr<class SimSpaces> spaces_;
    WorldLock lock_;
    std::unique_ptr<SimSocketServer> server_;
    std::shared_ptr<SimShortcutsHost> shortcuts_;
    std::unique_ptr<platform::Pasteboard> pasteboard_;
    std::unique_ptr<class SimDesktopPictures> desktopPictures_;
    std::unique_ptr<platform::ColorSampler> colorSampler_;
};

}  // namespace lumaren::sim
