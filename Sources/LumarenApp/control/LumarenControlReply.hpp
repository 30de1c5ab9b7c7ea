#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/brightness/InputSwitchNeighbours.hpp"
#include "LumarenApp/color/GammaAdjustment.hpp"
#include "LumarenApp/control/LumarenControlHandlers.hpp"
#include "LumarenApp/control/LumarenControlNeighbours.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Screens.hpp"
#include "Platform/WindowServer.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

struct DisplayPreset;
class GammaService;
class InputSwitchService;
class PhysicalDisplayToggleService;
class PresetService;
class VirtualDisplayService;
struct VirtualDisplayConfig;

// Turns one request line into one response line: the only place where a control request
// touches the app's live state. Each request takes a fresh snapshot of the displays as protocol
// rows, decodes the request, has the command's handler validate it against the snapshot and
// carries out the one change the handler allows through the app's services. Nothing is kept
// between requests. Main loop only.
class LumarenControlReply {
public:
    struct Dependencies {
        DisplayManager& displayManager;
        BrightnessService& brightness;
        platform::Screens& screens;
        platform::UserDefaults& defaults;
        // Each may be missing: no Extra Brightness, no display held out of the layout.
        BrightnessBoostControlCalls* brightnessBoost = nullptr;
        HeldOffDisplayCalls* heldOff = nullptr;
        // The services the other commands go through. A missing one refuses its commands or
        // lists nothing: no presets, no virtual displays, no image adjustment, no inputs.
        vy::UsageEvents* usage = nullptr;
        platform::WindowServer* windowServer = nullptr;  // rotation readings
        ReconfigEvents* reconfigEvents = nullptr;        // rotation read-back
        GammaService* gamma = nullptr;
        PresetService* presets = nullptr;
        VirtualDisplayService* virtualDisplays = nullptr;
        InputSwitchService* inputs = nullptr;
        PhysicalDisplayToggleService* displayToggle = nullptr;
        // The name of a virtual display created without one, in the user's language.
        std::string newVirtualDisplayName = "Virtual Display";
        // The catalogue's text for a message a service shows, keyed by its English form; none
        // keeps the English.
        std::function<std::string(const std::string&)> localized = {};
    };

    // The display list as read once at the start of a request, and its rows: the online
    // displays in list order, then the held-off displays that are not online.
    struct Snapshot {
        DisplayList displays;
        control::LumarenControlModel::Displays rows;
        std::vector<control::LumarenControlPreset> presets;
        std::vector<control::LumarenControlVirtualDisplay> virtualDisplays;
    };

    // The HDR read-back: at most this many pauses of kHDRPause seconds after the first reading.
    static constexpr int kHDRReadbacks = 20;
    static constexpr double kHDRPause = 0.1;
    // How long a rotation the window server took may take to read back as asked.
    static constexpr double kRotationReadback = 2.0;
    // How long an input switch away from this machine waits for the monitor to leave the layout.
    static constexpr double kInputLeaveWait = 5.0;

    explicit LumarenControlReply(Dependencies dependencies);
    LumarenControlReply(const LumarenControlReply&) = delete;
    LumarenControlReply& operator=(const LumarenControlReply&) = delete;

    // One request line (with or without its newline) in; the encoded response line out. Every
    // outcome, each failure included, is a response. A change is answered once the settings file
    // has it; one the file could not take is refused with the reason ("the change was made but
    // could not be saved: …"). The caller keeps this object alive until the task ends.
    platform::Task<std::string> reply(std::string requestLine);
    // The app quits: an input switch away from this machine answers now, and from now on,
    // without waiting for the monitor to leave the layout. The switch is made; the answer says
    // whether the monitor has left yet.
    void finishConfirmations();

    Snapshot snapshot();
    // The Extra Brightness state of a display of the snapshot; nothing when it is not listed.
    std::optional<control::LumarenControlBrightnessBoostState> brightnessBoostState(
        const DisplayList& displays, platform::DisplayID display);

    // How a display's brightness is set, first match: HDR dimming (the native control when the
    // display has one, else software), the native control, a software route the user forced,
    // then what DDC/CI is known to do.
    static control::LumarenControlBrightnessBackend brightnessBackend(
        bool hasNativeBrightness, const BrightnessRouteState& route);
    // 100, or with Extra Brightness on and eligible and a screen headroom above 1.05, the
    // headroom (at most 2) in percent, halves rounded away from zero.
    static double maximumBrightness(bool boostEnabled, bool eligible,
                                    std::optional<double> headroom);

    // A preset as the protocol lists it.
    control::LumarenControlPreset listed(const DisplayPreset& preset) const;
    // A virtual display's row, from its record and the service's state now.
    control::LumarenControlVirtualDisplay virtualRow(const VirtualDisplayConfig& config) const;
    // The image row of a display and an adjustment.
    static control::LumarenControlImageAdjustment imageRow(const DisplayInfo& display,
                                                           const GammaAdjustment& adjustment);

    // ---- The lookups handed to the handlers; each yields nothing for a number not listed. ----
    std::optional<control::LumarenControlHDRState> hdrState(const DisplayList& displays,
                                                            platform::DisplayID display);
    std::optional<std::string> hdrIdentity(const DisplayList& displays,
                                           platform::DisplayID display);
    std::optional<control::LumarenControlImageAdjustment> imageAdjustment(
        const DisplayList& displays, platform::DisplayID display);
    // The window server's rotation of an online display, as the nearest quarter turn.
    std::optional<std::int64_t> rotation(const DisplayList& displays, platform::DisplayID display);

    // ---- Replies that wait on services; each returns the encoded response line. ----
    platform::Task<std::string> hdrResponse(control::LumarenControlHDRChange change);
    // The display the change still addresses: listed now, online, and of the same identity.
    std::shared_ptr<DisplayInfo> currentHDRTarget(const control::LumarenControlHDRChange& change);
    // An error text, or none on success.
    platform::Task<std::optional<std::string>> apply(control::LumarenControlConnectionChange change,
                                                     DisplayList displays);
    platform::Task<std::string> applyPreset(std::string id);
    platform::Task<std::string> inputList(platform::DisplayID display, DisplayList displays);
    platform::Task<bool> inputsAvailable(std::shared_ptr<DisplayInfo> display);
    platform::Task<std::string> switchInput(control::LumarenControlInputChange change,
                                            DisplayList displays,
                                            control::LumarenControlModel::Displays rows);
    platform::Task<std::string> rotate(control::LumarenControlRotationChange change,
                                       DisplayList displays);
    platform::Task<std::string> virtualDisplayReply(control::LumarenControlResult result);
    platform::Task<std::string> virtualDisplayEditReply(
        control::LumarenControlVirtualDisplayEdit edit);

    static constexpr const char* kDisplayNotFound = "display not found";

private:
    static std::shared_ptr<DisplayInfo> find(const DisplayList& displays, platform::DisplayID id);
    void heldOffRows(Snapshot& snapshot);
    control::LumarenControlDisplay onlineRow(const DisplayInfo& display);
    bool boostEnabled(const DisplayInfo& display);
    platform::Task<std::string> carryOut(control::LumarenControlResult result, Snapshot snapshot);
    // Whether a command may change what the app stores (so its answer waits for the write).
    static bool changesState(control::LumarenControlRequest::Command command);
    // Whether a command lists, switches or edits the virtual displays.
    static bool isAboutVirtualDisplays(control::LumarenControlRequest::Command command);
    // When the write that should back a successful answer failed and one of the settings the
    // request touched is not on disk: the refusal to answer instead, with the write's reason.
    std::optional<std::string> unsavedRefusal(const std::string& line,
                                              const std::set<std::string>& touched) const;
    platform::Task<control::LumarenControlResponse> setImage(
        control::LumarenControlImageChange change, std::shared_ptr<DisplayInfo> display);
    void report(const char* action, bool success, double since);
    // A connection or input service's message in the user's language.
    std::string serviceText(const ToggleError& error) const;
    std::string serviceText(const std::string& english) const;

    DisplayManager& displayManager_;
    BrightnessService& brightness_;
    platform::Screens& screens_;
    platform::UserDefaults& defaults_;
    BrightnessBoostControlCalls* const brightnessBoost_;
    HeldOffDisplayCalls* const heldOff_;
    vy::UsageEvents* const usage_;
    platform::WindowServer* const windowServer_;
    ReconfigEvents* const reconfigEvents_;
    GammaService* const gamma_;
    PresetService* const presets_;
    VirtualDisplayService* const virtualDisplays_;
    InputSwitchService* const inputs_;
    PhysicalDisplayToggleService* const displayToggle_;
    const std::string newVirtualDisplayName_;
    const std::function<std::string(const std::string&)> localized_;
    // The input switches waiting for their monitor to leave, each its expectation.
    std::set<ReconfigEvents::Expectation*> leaveWaits_;
    bool quitting_ = false;
};

}  // namespace lumaren
