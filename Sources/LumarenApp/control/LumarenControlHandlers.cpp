/*
 * Judges control requests against rows read beforehand and builds the result that tells the caller
 * what to do. A handler tests the command and the required fields, finds its row through target or
 * one of the resolve overloads, asks a lookup for facts the row lacks, and attaches a change only
 * once the last test has passed. The order of the tests decides which refusal a request with
 * several mistakes gets. A change aimed at an existing row carries the id or uuid found for it,
 * not the selector text, so the code that acts on it need not resolve again.
 */
#include "LumarenApp/control/LumarenControlHandlers.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "LumarenApp/displays/NameLimit.hpp"

namespace lumaren::control::LumarenControlModel {

using Command = LumarenControlRequest::Command;
using Result = LumarenControlResult;
using Response = LumarenControlResponse;

namespace {

constexpr const char* displayRequired = "display is required";
constexpr const char* displayNotFound = "display not found";
constexpr const char* displayAndStateRequired = "display and state are required";
constexpr const char* notConnected = "display is not connected";

// Presence is enough: an empty selector counts as a target and goes on to the search, where
// emptyOrAbsent would have turned it away.
bool hasTarget(const LumarenControlRequest& r) {
    return r.selector || r.display;
}

bool emptyOrAbsent(const std::optional<std::string>& s) {
    return !s || s->empty();
}

// The first two checks most display commands share: a target is named and it exists.
tl::expected<LumarenControlDisplay, Result> requireTarget(const LumarenControlRequest& request,
                                                          const Displays& displays) {
    if (!hasTarget(request)) return tl::unexpected(Result::refusal(displayRequired));
    auto row = target(request, displays);
    if (!row) return tl::unexpected(Result::refusal(displayNotFound));
    return *row;
}

// The member pointer picks which change field of the result is filled, so one helper serves the
// handlers whose change is certain. handleConnection and handleRotation fill theirs directly,
// because they may answer without a change.
Result withChange(auto Result::*field, auto change, Response response = Response::success()) {
    Result result = Result::answer(std::move(response));
    result.*field = std::move(change);
    return result;
}

std::string wholeText(double v) {
    return std::to_string(static_cast<long long>(v));
}

// Whether a name keeps a character once space separators and tabs are trimmed from its ends
// (line breaks are not trimmed, so they count).
bool hasVisibleName(std::string_view name) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(name.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), i, length, c);
        // U8_NEXT has moved i on and gives a negative c for ill-formed bytes; those are kept away
        // from u_charType and count as visible. A name of two spaces and a tab runs to the end,
        // while " a" is accepted at the letter.
        if (c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR)) continue;
        return true;
    }
    return false;
}

}  // namespace

std::optional<std::uint32_t> displayNumber(std::string_view selector) {
    if (selector.empty()) return std::nullopt;
    bool negative = false;
    // One sign at most is taken off: "+-5" becomes "-5", whose minus then fails the digit test.
    if (selector.front() == '+' || selector.front() == '-') {
        negative = selector.front() == '-';
        selector.remove_prefix(1);
    }
    if (selector.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : selector) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot wrap, however long the text is.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    // "-0" reads as 0, "-1" as nothing.
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), a.size()));
    const auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), b.size()));
    // Full case folding can match texts of different length, such as "ß" and "ss". Nothing is
    // normalised, so an accented letter written as one code point differs from the same letter
    // written with a combining mark.
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

std::optional<LumarenControlDisplay> resolve(std::string_view selector, const Displays& displays) {
    // A number that no row has does not end the search: the same text is still compared with the
    // UUIDs.
    if (auto number = displayNumber(selector)) {
        for (const auto& row : displays)
            if (row.id == *number) return row;
    }
    for (const auto& row : displays)
        if (row.uuid && equalsIgnoringCase(*row.uuid, selector)) return row;
    return std::nullopt;
}

std::optional<LumarenControlDisplay> target(const LumarenControlRequest& request,
                                            const Displays& displays) {
    // A selector that finds nothing ends the search; the request's display number is not tried in
    // its place, even if both were sent.
    if (request.selector) return resolve(*request.selector, displays);
    if (request.display) {
        for (const auto& row : displays)
            if (row.id == *request.display) return row;
    }
    return std::nullopt;
}

std::string shortestText(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // Only a text of digits and minus signs gets the suffix: "150" becomes "150.0", while "187.5",
    // "1e+30" and "inf" hold other characters and stay as they are.
    if (!text.empty() && text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

Result handleSetBrightness(const LumarenControlRequest& request, const Displays& displays,
                           const BrightnessBoostLookup& brightnessBoostState) {
    if (!hasTarget(request) || !request.brightness)
        return Result::refusal("display and brightness are required");
    const double brightness = *request.brightness;
    // NaN has to be stopped here: it compares false with 100 below and would pass as an ordinary
    // brightness.
    if (!std::isfinite(brightness) || brightness < 0)
        return Result::refusal("brightness must be finite and nonnegative");
    auto row = target(request, displays);
    if (!row) return Result::refusal(displayNotFound);
    // Up to and including 100 no boost is asked about. Above it the tests run from the switch to
    // eligibility to the known maximum, so the refusal names the first thing in the way; with a
    // maximum of 150, a request for 160 is refused with "150.0" in the text.
    if (brightness > 100) {
        // Calling an empty std::function throws, so an absent lookup is read as no state, as in
        // the other handlers.
        const auto boost = brightnessBoostState ? brightnessBoostState(row->id) : std::nullopt;
        if (!boost || !boost->enabled)
            return Result::refusal("extra brightness is disabled for this display");
        if (!boost->eligible)
            return Result::refusal("extra brightness is not eligible for this display");
        if (!row->maxBrightness)
            return Result::refusal("extra brightness maximum is unavailable for this display");
        if (*row->maxBrightness < brightness)
            return Result::refusal("brightness exceeds the live maximum of " +
                                   shortestText(*row->maxBrightness));
    }
    return withChange(&Result::brightnessChange,
                      LumarenControlBrightnessChange{row->id, brightness});
}

Result handleBrightnessBoost(const LumarenControlRequest& request, const Displays& displays,
                             const BrightnessBoostLookup& brightnessBoostState) {
    if (request.command == Command::setBrightnessBoost) {
        if (!hasTarget(request) || !request.enabled)
            return Result::refusal(displayAndStateRequired);
        auto row = target(request, displays);
        if (!row) return Result::refusal(displayNotFound);
        // Eligibility is tested when the change is carried out.
        return withChange(&Result::brightnessBoostChange,
                          LumarenControlBrightnessBoostChange{row->id, *request.enabled});
    }
    if (request.command != Command::getBrightnessBoost) return Result::refusal("invalid request");
    auto row = requireTarget(request, displays);
    if (!row) return row.error();
    // A row does not promise a state: LumarenControlReply gives a held-off display a row but finds
    // no boost state for it, and that case is answered as not found.
    const auto state = brightnessBoostState ? brightnessBoostState(row->id) : std::nullopt;
    if (!state) return Result::refusal(displayNotFound);
    Response response = Response::success();
    response.brightnessBoost = *state;
    return Result::answer(std::move(response));
}

Result handleHDR(const LumarenControlRequest& request, const Displays& displays,
                 const HDRStateLookup& hdrState, const HDRIdentityLookup& hdrMutationUUID) {
    if (request.command != Command::getHDR && request.command != Command::setHDR)
        return Result::refusal("invalid request");
    auto row = requireTarget(request, displays);
    if (!row) return row.error();
    // Tested before the state is looked up, so reading and setting HDR on a built-in display both
    // get this advice.
    if (row->isBuiltin)
        return Result::refusal(
            "explicit HDR is unsupported for built-in displays; use Extra Brightness with "
            "'lumarenctl brightness boost set <display> on' when eligible");
    const auto state = hdrState ? hdrState(row->id) : std::nullopt;
    if (!state) return Result::refusal("explicit HDR is unsupported for this external display");
    if (request.command == Command::getHDR) return Result::answer(Response::success(*state));

    if (!request.enabled) return Result::refusal(displayAndStateRequired);
    const auto identity = hdrMutationUUID ? hdrMutationUUID(row->id) : std::nullopt;
    if (!identity || identity->empty())
        return Result::refusal("unique live display identity is unavailable");
    // A selector that names the display by UUID must name the live display an HDR switch
    // would reach; a number (or `display`) already names it.
    if (request.selector && !displayNumber(*request.selector) &&
        !equalsIgnoringCase(*request.selector, *identity))
        return Result::refusal("unique live display identity does not match selector");
    // The change takes the looked-up identity along with the number, so the code that switches HDR
    // knows which UUID was checked here.
    return withChange(&Result::hdrChange,
                      LumarenControlHDRChange{row->id, *identity, *request.enabled});
}

Result handleConnection(const LumarenControlRequest& request, const Displays& displays) {
    auto row = requireTarget(request, displays);
    if (!row) return row.error();
    // The change is keyed by uuid, so a row without one is refused, even when the request would
    // change nothing.
    if (emptyOrAbsent(row->uuid))
        return Result::refusal("display has no stable uuid, so it could not be reconnected");
    const bool current = row->isConnected();
    bool wanted = current;
    switch (request.command) {
        case Command::connectDisplay:
            wanted = true;
            break;
        case Command::disconnectDisplay:
            wanted = false;
            break;
        case Command::toggleDisplay:
            wanted = !current;
            break;
        default:
            return Result::refusal("invalid request");
    }
    // The answer shows the display as it will be once the change is done; this copy is altered
    // before anything has been switched.
    LumarenControlDisplay answered = *row;
    answered.connected = wanted;
    Result result = Result::answer(Response::success(std::move(answered)));
    // Asking for the state the display already has succeeds without a change: connect on a
    // connected row gives wanted and current both true.
    if (wanted != current)
        result.connectionChange = LumarenControlConnectionChange{*row->uuid, wanted};
    return result;
}

Result handlePreset(const LumarenControlRequest& request,
                    const std::vector<LumarenControlPreset>& presets) {
    if (request.command == Command::listPresets) {
        Response response = Response::success();
        response.presets = presets;
        return Result::answer(std::move(response));
    }
    if (request.command != Command::applyPreset) return Result::refusal("invalid request");
    if (emptyOrAbsent(request.selector)) return Result::refusal("preset is required");
    auto row = resolve(
        *request.selector, presets, [](const LumarenControlPreset& p) { return p.id; },
        [](const LumarenControlPreset& p) { return p.name; }, "preset");
    if (!row) return Result::refusal(row.error().message);
    return withChange(&Result::presetToApply, row->id);
}

Result handleImage(const LumarenControlRequest& request, const Displays& displays,
                   const ImageAdjustmentLookup& imageAdjustment) {
    if (request.command != Command::getImage && request.command != Command::setImage &&
        request.command != Command::resetImage)
        return Result::refusal("invalid request");
    auto row = requireTarget(request, displays);
    if (!row) return row.error();
    if (!row->isConnected()) return Result::refusal(notConnected);
    const auto adjustment = imageAdjustment ? imageAdjustment(row->id) : std::nullopt;
    if (!adjustment) return Result::refusal(notConnected);

    if (request.command == Command::getImage) return Result::answer(Response::success(*adjustment));
    // No setting in the change means reset; LumarenControlReply::setImage then starts from neutral
    // values and does not read the 0.
    if (request.command == Command::resetImage)
        return withChange(&Result::imageChange,
                          LumarenControlImageChange{row->id, std::nullopt, 0});

    if (!request.setting || !request.value)
        return Result::refusal("setting and value are required");
    const auto setting = *request.setting;
    const double value = *request.value;
    double minimum = -100, maximum = 100;
    bool whole = false;
    // Quantization takes whole numbers: 16 passes, 16.5 is within 2 to 256 but fails the rounding
    // test, and 1 fails the minimum.
    if (setting == LumarenControlImageSetting::quantization) {
        minimum = 2;
        maximum = 256;
        whole = true;
    } else if (setting == LumarenControlImageSetting::invert) {
        minimum = 0;
        maximum = 1;
    }
    const bool fits = std::isfinite(value) && value >= minimum && value <= maximum &&
                      (!whole || std::round(value) == value);
    if (!fits) {
        if (setting == LumarenControlImageSetting::invert)
            return Result::refusal("invert must be on or off");
        return Result::refusal(std::string(toText(setting)) + " must be " + wholeText(minimum) +
                               " to " + wholeText(maximum));
    }
    return withChange(&Result::imageChange, LumarenControlImageChange{row->id, setting, value});
}

Result handleInput(const LumarenControlRequest& request, const Displays& displays) {
    if (request.command != Command::listInputs && request.command != Command::setInput)
        return Result::refusal("invalid request");
    auto row = requireTarget(request, displays);
    if (!row) return row.error();
    // Goes before the connection test, so a built-in display held out of the layout is told that
    // it has no inputs, not to connect first.
    if (row->isBuiltin) return Result::refusal("the built-in display has no inputs");
    if (!row->isConnected())
        return Result::refusal(
            "display is not connected; 'display connect' switches it back to this Mac");
    // The inputs are not in the snapshot. Only the display's number is passed on, and the caller
    // builds the real answer from it.
    if (request.command == Command::listInputs)
        return withChange(&Result::inputListDisplayID, row->id);
    if (emptyOrAbsent(request.input)) return Result::refusal("input is required");
    return withChange(&Result::inputChange, LumarenControlInputChange{row->id, *request.input});
}

namespace {

// Switching, reconfiguring and removing all resolve here, so they accept the same ids and names
// and refuse in the same words.
tl::expected<LumarenControlVirtualDisplay, SelectorError> resolveVirtual(
    std::string_view query, const std::vector<LumarenControlVirtualDisplay>& rows) {
    return resolve(
        query, rows, [](const LumarenControlVirtualDisplay& v) { return v.id; },
        [](const LumarenControlVirtualDisplay& v) { return v.name; }, "virtual display");
}

}  // namespace

Result handleVirtualDisplay(const LumarenControlRequest& request,
                            const std::vector<LumarenControlVirtualDisplay>& virtualDisplays) {
    if (request.command == Command::listVirtualDisplays) {
        Response response = Response::success();
        response.virtualDisplays = virtualDisplays;
        return Result::answer(std::move(response));
    }
    if (request.command != Command::setVirtualDisplay) return Result::refusal("invalid request");
    if (emptyOrAbsent(request.selector) || !request.enabled)
        return Result::refusal("virtual display and on|off are required");
    auto row = resolveVirtual(*request.selector, virtualDisplays);
    if (!row) return Result::refusal(row.error().message);
    // Already in the wanted state: the row is answered as it stands, with nothing attached to
    // carry out.
    if (row->active == *request.enabled) return Result::answer(Response::success(*row));
    return withChange(&Result::virtualDisplayChange,
                      LumarenControlVirtualDisplayChange{row->id, *request.enabled});
}

Result handleVirtualDisplayEdit(const LumarenControlRequest& request,
                                const std::vector<LumarenControlVirtualDisplay>& virtualDisplays) {
    using Action = LumarenControlVirtualDisplayEdit::Action;
    if (request.command == Command::createVirtualDisplay) {
        // Creation has no row to fall back on, so the size must be given, while the rate falls
        // back to 60 and HiDPI to off. The name may stay absent, which checked lets through.
        if (!request.width || !request.height)
            return Result::refusal("width and height are required");
        return checked({Action::create(), request.name, *request.width, *request.height,
                        request.refreshRate.value_or(60), request.hiDPI.value_or(false)});
    }
    if (request.command != Command::reconfigureVirtualDisplay &&
        request.command != Command::removeVirtualDisplay)
        return Result::refusal("invalid request");
    if (emptyOrAbsent(request.selector)) return Result::refusal("virtual display is required");
    auto row = resolveVirtual(*request.selector, virtualDisplays);
    if (!row) return Result::refusal(row.error().message);
    // Removal does not go through checked, whose lower size bounds would refuse the 0 by 0 filled
    // in here.
    if (request.command == Command::removeVirtualDisplay)
        return withChange(&Result::virtualDisplayEdit,
                          LumarenControlVirtualDisplayEdit{Action::remove(row->id), std::nullopt, 0,
                                                           0, 60, false});
    if (!request.name && !request.width && !request.height && !request.refreshRate &&
        !request.hiDPI)
        return Result::refusal(
            "nothing to change; give --width, --height, --refresh, --hidpi, --no-hidpi or --name");
    // Fields not given are taken from the row, and the merged whole is checked: asking only for
    // HiDPI on a 1367 by 768 display is refused, because the kept width is odd.
    return checked({Action::reconfigure(row->id), request.name ? request.name : row->name,
                    request.width.value_or(row->width), request.height.value_or(row->height),
                    request.refreshRate.value_or(row->refreshRate),
                    request.hiDPI.value_or(row->hiDPI)});
}

Result checked(const LumarenControlVirtualDisplayEdit& edit) {
    if (edit.width < 640 || edit.width > 8192 || edit.height < 480 || edit.height > 8192)
        return Result::refusal("size must be 640 to 8192 by 480 to 8192");
    // The rate is compared exactly with the list, so 59.94 is refused and not rounded to 60.
    if (std::find(virtualRefreshRates.begin(), virtualRefreshRates.end(), edit.refreshRate) ==
        virtualRefreshRates.end())
        return Result::refusal("refresh rate must be 50, 60, 75, 120 or 144");
    if (edit.hiDPI && (edit.width % 2 != 0 || edit.height % 2 != 0))
        return Result::refusal("HiDPI needs an even width and height");
    // An absent name passes both name tests. This one comes first, so a name of blanks is called
    // empty whatever its length.
    if (edit.name && !hasVisibleName(*edit.name)) return Result::refusal("name must not be empty");
    if (edit.name && !fitsNameLimit(*edit.name))
        return Result::refusal("name must be at most " + std::to_string(kLongestName) +
                               " characters");
    return withChange(&Result::virtualDisplayEdit, edit);
}

Result handleRotation(const LumarenControlRequest& request, const Displays& displays,
                      const RotationLookup& rotation) {
    if (request.command != Command::getRotation && request.command != Command::setRotation)
        return Result::refusal("invalid request");
    auto row = requireTarget(request, displays);
    if (!row) return row.error();
    if (!row->isConnected()) return Result::refusal(notConnected);
    const auto current = rotation ? rotation(row->id) : std::nullopt;
    if (!current) return Result::refusal("rotation is not available for this display");
    if (request.command == Command::getRotation)
        return Result::answer(Response::success(LumarenControlRotationState{row->id, *current}));
    // Only the four listed angles pass; 360 and -90 are not turned into 0 and 270.
    if (!request.rotation || std::find(allowedRotations.begin(), allowedRotations.end(),
                                       *request.rotation) == allowedRotations.end())
        return Result::refusal("rotation must be 0, 90, 180 or 270");
    const std::int64_t degrees = *request.rotation;
    Result result =
        Result::answer(Response::success(LumarenControlRotationState{row->id, degrees}));
    // The answer above already gives the wanted angle. On a display at 90, a request for 90
    // succeeds without a change.
    if (degrees != *current) result.rotationChange = LumarenControlRotationChange{row->id, degrees};
    return result;
}

Response brightnessBoostSetResponse(bool enabled, bool accepted) {
    if (accepted) return Response::success();
    return Response::failure(std::string("extra brightness could not be ") +
                             (enabled ? "enabled" : "disabled"));
}

}  // namespace lumaren::control::LumarenControlModel

namespace lumaren::control {

// Each change field adds one when it is filled, so a refusal or a plain answer counts 0 and the
// handlers above yield at most 1. The fields are named by hand: a new one has to be added here to
// be counted.
int LumarenControlResult::changeCount() const {
    return int(brightnessChange.has_value()) + int(brightnessBoostChange.has_value()) +
           int(hdrChange.has_value()) + int(connectionChange.has_value()) +
           int(presetToApply.has_value()) + int(imageChange.has_value()) +
           int(inputListDisplayID.has_value()) + int(inputChange.has_value()) +
           int(virtualDisplayChange.has_value()) + int(virtualDisplayEdit.has_value()) +
           int(rotationChange.has_value());
}

}  // namespace lumaren::control
