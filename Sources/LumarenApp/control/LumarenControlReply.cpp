#include "LumarenControlReply.hpp"

#include <cmath>

#include "LumarenControlModel.hpp"
#include "ScreenLookup.hpp"

namespace lumaren {

using control::LumarenControlBrightnessBackend;
using control::LumarenControlDisplay;
using control::LumarenControlRequest;
using control::LumarenControlResponse;
using control::LumarenControlResult;
using Command = LumarenControlRequest::Command;

namespace {

constexpr const char* kInvalidRequest = "invalid request";
constexpr const char* kDisplayRequired = "display is required";
constexpr const char* kDisplayNotFound = "display not found";

std::shared_ptr<DisplayInfo> find(const DisplayList& displays, platform::DisplayID id) {
    for (const auto& display : displays)
        if (display->displayID == id) return display;
    return nullptr;
}

}  // namespace

LumarenControlReply::LumarenControlReply(Dependencies d)
    : displayManager_(d.displayManager),
      brightness_(d.brightness),
      screens_(d.screens),
      defaults_(d.defaults),
      brightnessBoost_(d.brightnessBoost),
      heldOff_(d.heldOff) {}

LumarenControlBrightnessBackend LumarenControlReply::brightnessBackend(
    bool hasNativeBrightness, const BrightnessRouteState& route) {
    if (route.hdrDimmed)
        return hasNativeBrightness ? LumarenControlBrightnessBackend::builtin
                                   : LumarenControlBrightnessBackend::software;
    if (hasNativeBrightness) return LumarenControlBrightnessBackend::builtin;
    if (route.forcedSoftware) return LumarenControlBrightnessBackend::software;
    if (!route.ddcAvailable) return LumarenControlBrightnessBackend::unknown;
    return *route.ddcAvailable ? LumarenControlBrightnessBackend::ddc
                               : LumarenControlBrightnessBackend::software;
}

double LumarenControlReply::maximumBrightness(bool boostEnabled, bool eligible,
                                              std::optional<double> headroom) {
    if (!boostEnabled || !eligible || !headroom || !(*headroom > 1.05)) return 100;
    return std::round(std::min(*headroom, 2.0) * 100);
}

bool LumarenControlReply::boostEnabled(const DisplayInfo& display) {
    return defaults_.boolForKey(BrightnessBoostControlCalls::kEnabledKeyPrefix +
                                display.displayUUID());
}

LumarenControlDisplay LumarenControlReply::onlineRow(const DisplayInfo& display) {
    LumarenControlDisplay row;
    row.id = display.displayID;
    row.name = display.name.get();
    row.brightness = display.brightness.get();
    // The defaults are read for every display, as the Extra Brightness service would; the
    // eligibility and the screen only matter once it is on.
    const bool enabled = boostEnabled(display);
    const bool eligible = enabled && brightnessBoost_ && brightnessBoost_->isEligible(display);
    std::optional<double> headroom;
    if (eligible) {
        if (auto screen = screenFor(screens_, display.displayID)) headroom = screen->edrPotential;
    }
    row.maxBrightness = maximumBrightness(enabled, eligible, headroom);
    row.isBuiltin = display.isBuiltin.get();
    row.uuid = display.displayUUID();
    if (const auto& mode = display.currentDisplayMode.get()) {
        row.resolution = control::LumarenControlResolution{
            .logicalWidth = mode->width,
            .logicalHeight = mode->height,
            .pixelWidth = mode->pixelWidth,
            .pixelHeight = mode->pixelHeight,
            .refreshRate = mode->refreshRate,
            .isHiDPI = mode->isHiDPI,
        };
    }
    row.brightnessBackend =
        brightnessBackend(display.hasNativeBrightness, brightness_.routeState(display.displayID));
    row.connected = true;
    return row;
}

LumarenControlReply::Snapshot LumarenControlReply::snapshot() {
    Snapshot snapshot;
    snapshot.displays = displayManager_.displays.get();
    for (const auto& display : snapshot.displays) snapshot.rows.push_back(onlineRow(*display));
    if (!heldOff_) return snapshot;
    for (const auto& record : heldOff_->disconnected()) {
        bool online = false;
        for (const auto& display : snapshot.displays)
            online = online || display->displayUUID() == record.uuid;
        if (online) continue;
        LumarenControlDisplay row;
        row.id = record.displayID;
        row.name = record.name;
        row.brightness = 0;
        row.isBuiltin = record.isBuiltin.value_or(false);
        row.uuid = record.uuid;
        row.connected = false;
        snapshot.rows.push_back(std::move(row));
    }
    return snapshot;
}

std::optional<control::LumarenControlBrightnessBoostState>
LumarenControlReply::brightnessBoostState(const DisplayList& displays,
                                          platform::DisplayID display) {
    const auto info = find(displays, display);
    if (!info) return std::nullopt;
    return control::LumarenControlBrightnessBoostState{
        .displayID = display,
        .eligible = brightnessBoost_ && brightnessBoost_->isEligible(*info),
        .enabled = boostEnabled(*info),
    };
}

LumarenControlResponse LumarenControlReply::carryOut(const LumarenControlResult& result,
                                                     const Snapshot& snapshot) {
    if (const auto& change = result.brightnessChange) {
        // A held-off display has a row but nothing to set.
        const auto display = find(snapshot.displays, change->displayID);
        if (!display) return LumarenControlResponse::failure(kDisplayNotFound);
        if (change->brightness > 100 && brightnessBoost_) {
            for (const auto& row : snapshot.rows)
                if (row.id == change->displayID && row.maxBrightness) {
                    brightnessBoost_->settleMaximumBrightness(*row.maxBrightness, *display);
                    break;
                }
        }
        brightness_.setBrightness(change->brightness, display, false);
    }
    return result.response;
}

platform::Task<std::string> LumarenControlReply::reply(std::string requestLine) {
    const Snapshot taken = snapshot();
    const auto request = LumarenControlRequest::decode(requestLine);
    if (!request)
        co_return control::LumarenControlModel::encode(
            LumarenControlResponse::failure(kInvalidRequest));

    LumarenControlResponse response;
    switch (request->command) {
        case Command::list:
            response = LumarenControlResponse::success(taken.rows);
            break;
        case Command::getBrightness: {
            if (!request->display && !request->selector) {
                response = LumarenControlResponse::failure(kDisplayRequired);
                break;
            }
            auto row = control::LumarenControlModel::target(*request, taken.rows);
            response = row ? LumarenControlResponse::success(std::move(*row))
                           : LumarenControlResponse::failure(kDisplayNotFound);
            break;
        }
        case Command::setBrightness: {
            const auto result = control::LumarenControlModel::handleSetBrightness(
                *request, taken.rows,
                [&](platform::DisplayID id) { return brightnessBoostState(taken.displays, id); });
            response = carryOut(result, taken);
            break;
        }
        default:
            // Each of the other commands answers this until the service it needs exists.
            response = LumarenControlResponse::failure(kNotSupportedYet);
            break;
    }
    co_return control::LumarenControlModel::encode(response);
}

}  // namespace lumaren
