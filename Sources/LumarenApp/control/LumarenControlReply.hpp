#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BrightnessService.hpp"
#include "DisplayManager.hpp"
#include "LumarenControlHandlers.hpp"
#include "LumarenControlNeighbours.hpp"
#include "Screens.hpp"
#include "Task.hpp"
#include "UserDefaults.hpp"

namespace lumaren {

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
    };

    // The display list as read once at the start of a request, and its rows: the online
    // displays in list order, then the held-off displays that are not online.
    struct Snapshot {
        DisplayList displays;
        control::LumarenControlModel::Displays rows;
    };

    // The answer to every command whose service the app does not have yet.
    static constexpr const char* kNotSupportedYet = "not supported yet";

    explicit LumarenControlReply(Dependencies dependencies);
    LumarenControlReply(const LumarenControlReply&) = delete;
    LumarenControlReply& operator=(const LumarenControlReply&) = delete;

    // One request line (with or without its newline) in; the encoded response line out. Every
    // outcome, each failure included, is a response. The caller keeps this object alive until
    // the task ends.
    platform::Task<std::string> reply(std::string requestLine);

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

private:
    control::LumarenControlDisplay onlineRow(const DisplayInfo& display);
    bool boostEnabled(const DisplayInfo& display);
    control::LumarenControlResponse carryOut(const control::LumarenControlResult& result,
                                             const Snapshot& snapshot);

    DisplayManager& displayManager_;
    BrightnessService& brightness_;
    platform::Screens& screens_;
    platform::UserDefaults& defaults_;
    BrightnessBoostControlCalls* const brightnessBoost_;
    HeldOffDisplayCalls* const heldOff_;
};

}  // namespace lumaren
