#pragma once

// The decisions of the panel's display headers and global rows, apart from their widgets: what
// each shows, what a click does, and when state is read again. Main loop only.

#include <QColor>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "LumarenApp/brightness/InputSwitchNeighbours.hpp"
#include "LumarenApp/displays/DisplayMode.hpp"
#include "LumarenApp/services/KeepAwakeService.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/NativeBrightness.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Workspace.hpp"

namespace lumaren {

class ConnectionErrors;

// ---- The display header row and its block ----

namespace header {
// The current size in points, "1512×982"; empty without a known mode.
QString sizeText(const std::optional<DisplayMode>& mode);
// "Display: <name>", then ", main display" for the main display, then ", expanded" or
// ", collapsed".
QString accessibilityLabel(const RowContext& context, const std::string& name, bool isMain,
                           bool isExpanded);
// The block's top inset: none for the first display, 8 points for every other (and for all
// when no first display is recorded).
int topInset(const std::optional<std::string>& firstDisplayUUID, const std::string& uuid);
// The display's volume slider is shown.
bool volumeShown(bool showVolumeSliders, bool volumeSupported);
// The chevron shows unless the row carries the connection switch: only where displays can be
// taken out of the layout and the user chose switches.
bool chevronShown(bool disconnectSupported, bool showConnectionSwitches);
// Adds or removes the display from the expanded set, in one assignment.
void toggleExpanded(PanelSectionState& state, std::uint32_t displayID);
// The address of the system settings' Displays page.
inline constexpr const char* kDisplaysSettingsURL =
    "x-apple.systempreferences:com.apple.Displays-Settings.extension";
}  // namespace header

// ---- The settings section ----

// What the settings section's optional rows see of one display.
struct SettingsDisplay {
    bool ownVirtual = false;  // one of the app's own virtual displays
    bool builtin = false;
    bool volumeSupported = false;
};

struct SettingsRows {
    bool combinedBrightness = false;
    bool combinedVolume = false;
    bool permissionPrompt = false;
    bool operator==(const SettingsRows&) const = default;
};

SettingsRows settingsRows(const std::vector<SettingsDisplay>& displays, bool showVolumeSliders,
                          bool isTrusted);

// The trust the settings section shows, read again whenever the panel opens and whenever the app
// becomes active; with the trust, the key tap is armed. The prompt's own switch (`requesting`)
// goes back off on activation while the trust is still missing.
class SettingsTrust {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::NotificationCenter& notifications;
        platform::Workspace& workspace;
        std::function<bool()> isTrusted;
        // The brightness keys' start, stop and access request; each may be empty.
        std::function<void()> startKeys;
        std::function<void()> stopKeys;
        std::function<void()> requestAccess;
    };
    static constexpr const char* kPanelDidOpen = "lumaren.panelDidOpen";

    explicit SettingsTrust(Dependencies d);

    bool isTrusted() const { return trusted_; }
    bool requesting() const { return requesting_; }
    // The prompt's switch.
    void setRequesting(bool on);

    // Something the section shows changed.
    platform::Signal<> changed;

private:
    void recheck();

    Dependencies d_;
    bool trusted_ = false;
    bool requesting_ = false;
    platform::Connection panelOpened_;
    platform::Connection activated_;
};

// ---- Keep-awake ----

namespace keepawake {
// "Until " and the end's time in the locale's short time format; empty without an end.
QString caption(const RowContext& context, std::optional<double> until,
                const QLocale& locale = QLocale());
// The list's checkmark: only while keep-awake is on.
bool isSelected(bool isActive, KeepAwakeDuration current, KeepAwakeDuration row);
}  // namespace keepawake

// The keep-awake row and list over the service and the panel's section state.
class KeepAwakeModel {
public:
    KeepAwakeModel(RowContext context, KeepAwakeService& service, PanelSectionState& state)
        : context_(std::move(context)), service_(service), state_(state) {}

    bool isActive() const { return service_.isActive.get(); }
    QString caption() const { return keepawake::caption(context_, service_.until.get()); }
    bool listOpen() const { return state_.showKeepAwakeTimes.get(); }
    bool isSelected(KeepAwakeDuration d) const {
        return keepawake::isSelected(service_.isActive.get(), service_.duration.get(), d);
    }
    QString label(KeepAwakeDuration d) const;

    // The switch; turning it off also closes the list.
    void setSwitch(bool on);
    // A click on the row outside the switch, past the tap guard: opens or closes the list.
    void chevronTap();
    // A pick in the list, past the tap guard: starts with that duration and closes the list; the
    // entry already chosen does nothing.
    void pick(KeepAwakeDuration d);

    KeepAwakeService& service() { return service_; }
    PanelSectionState& state() { return state_; }
    const RowContext& context() const { return context_; }

private:
    RowContext context_;
    KeepAwakeService& service_;
    PanelSectionState& state_;
};

// ---- Screen effects ----

enum class EffectGlyph { darkMode, nightShift, trueTone };

struct EffectButtonLook {
    EffectGlyph glyph;
    std::string label;  // a localizable key
    bool isOn = false;
    ThemeColor onFill = QColor(Qt::white);
    ThemeColor onIcon = QColor(Qt::white);
    bool operator==(const EffectButtonLook& o) const {
        return glyph == o.glyph && label == o.label && isOn == o.isOn;
    }
};

struct EffectsState {
    bool darkModeSwitchable = false;
    bool nightShiftAvailable = false;
    bool trueToneAvailable = false;
    bool darkMode = false;
    bool nightShift = false;
    bool trueTone = false;
};

// The buttons shown, in order: Dark Mode, Night Shift, True Tone, each only when available.
std::vector<EffectButtonLook> effectButtons(const EffectsState& state);

// ---- Reconnect ----

using ReconnectCall =
    std::function<platform::Task<tl::expected<void, ToggleError>>(std::string uuid)>;
class DisplayInfo;
using DisconnectCall = std::function<platform::Task<tl::expected<void, ToggleError>>(
    std::shared_ptr<DisplayInfo> display)>;

enum class ReconnectStyle { switches, plain, nothing };
ReconnectStyle reconnectStyle(bool showConnectionSwitches, bool anyReconnectable);
// A record's size, "2560×1440".
QString recordSizeText(const DisconnectedDisplay& record);

// The connection switches' attempts: a plain row's reconnect (no guard, no error text), a
// switch row's (tap guard, the old error cleared as it starts, a failure's text shown for 3 s),
// and the header switch's disconnect (the same, under the display's header). Each refreshes the
// display list after every attempt, failed or not.
class ReconnectModel {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        ReconnectCall reconnect;
        std::function<void()> refreshDisplays;
        ConnectionErrors& errors;
        DisconnectCall disconnect = {};
    };
    explicit ReconnectModel(Dependencies d) : d_(std::move(d)) {}
    ~ReconnectModel();

    bool busy(const std::string& uuid) const { return busy_.count(uuid) > 0; }
    // The plain row's tap; nothing while that record's attempt runs.
    void reconnectPlain(const std::string& uuid);
    // The switch turned on; `tapAllowed` is the panel's tap guard now.
    void reconnectSwitch(const std::string& uuid, bool tapAllowed);
    // A connected display's header switch turned off.
    bool canDisconnect() const { return bool(d_.disconnect); }
    void disconnect(const std::shared_ptr<DisplayInfo>& display, bool tapAllowed);

    platform::Signal<> changed;

private:
    void start(const std::string& uuid, bool showError);
    std::function<void(tl::expected<void, ToggleError>)> finisher(const std::string& uuid,
                                                                  bool showError);

    Dependencies d_;
    std::set<std::string> busy_;
    platform::TaskSet tasks_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// ---- The system's auto-brightness switch ----

// The two ambient-light functions of the system's display services, looked up once for the
// process: the first question answers for good. Their calls run off `loop`, which hears the
// answers.
class AmbientLightFunctions {
public:
    AmbientLightFunctions(platform::NativeBrightness& native, platform::MainLoop& loop)
        : native_(native), loop_(loop) {}
    bool hasQuery();
    bool hasSetter();
    platform::NativeBrightness& native() { return native_; }
    platform::MainLoop& loop() { return loop_; }

private:
    platform::NativeBrightness& native_;
    platform::MainLoop& loop_;
    std::optional<bool> query_;
    std::optional<bool> setter_;
};

// One display's switch: shown where the query answers for the display; a change is read back
// at once, so a missing or refusing setter never shows a state the system does not have. The
// system's calls can block, so they are made off the main loop: the switch shows what the last
// answer said, and `changed` runs once an answer changed it. A call that does not answer within
// kCallTimeout changes nothing. Main loop; made with make_shared.
class SystemAutoBrightnessModel : public std::enable_shared_from_this<SystemAutoBrightnessModel> {
public:
    static constexpr double kCallTimeout = 2.0;

    SystemAutoBrightnessModel(AmbientLightFunctions& functions, platform::DisplayID display)
        : f_(functions), display_(display) {}

    bool isShown() const { return shown_; }
    bool isOn() const { return isOn_; }
    // Asks whether the switch is shown; the state stays as it is.
    void lookUp();
    // Shows `on` at once; the system is given it and its state read back.
    void set(bool on);
    // Reads the system's state (and with it whether the switch is shown).
    void sync();
    std::function<void()> changed;

private:
    struct Answer {
        bool answered = false;
        std::optional<bool> state;  // none: the query did not answer for the display
    };
    // Runs `call` off the loop; an answer newer than any applied so far goes to `apply`.
    void ask(std::function<std::optional<bool>()> call,
             std::function<void(SystemAutoBrightnessModel&, const Answer&)> apply);
    void update(bool shown, bool on);
    // Shown where the query answered, on as it answered.
    static void showState(SystemAutoBrightnessModel& self, const Answer& answer);

    AmbientLightFunctions& f_;
    platform::DisplayID display_;
    bool shown_ = false;
    bool isOn_ = false;
    std::uint64_t asked_ = 0;
    std::uint64_t applied_ = 0;
};

}  // namespace lumaren
