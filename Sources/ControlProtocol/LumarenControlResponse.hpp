/*
 * Defines the answer the app sends back for a request, together with the records it can carry. The
 * response is a flat set of optionals, and a client learns what came back from which of them are
 * set. The factories fill the usual combinations, encoded() turns the result into JSON text and
 * decode() rebuilds it on the other side. Field names double as JSON member names, so renaming one
 * here without changing the writer and reader breaks nothing at compile time only if all three are
 * kept in step.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "ControlProtocol/LumarenControlRequest.hpp"

namespace lumaren::control {

// Which route sets a display's brightness.
enum class LumarenControlBrightnessBackend : std::uint8_t { builtin, ddc, software, unknown };

// Gives the wire text by position in a table, so a new backend needs its text at the same index as
// its enumerator.
std::string_view toText(LumarenControlBrightnessBackend backend);
std::optional<LumarenControlBrightnessBackend> brightnessBackendFromText(std::string_view text);

// Logical and pixel sizes are separate members, and nothing here derives one from the other or
// checks them against `isHiDPI`.
struct LumarenControlResolution {
    std::int64_t logicalWidth = 0;
    std::int64_t logicalHeight = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double refreshRate = 0;
    bool isHiDPI = false;
    bool operator==(const LumarenControlResolution&) const = default;
};

// The optionals may be missing from the message; the other four members must be there for the
// record to be read.
struct LumarenControlDisplay {
    std::uint32_t id = 0;
    std::string name;
    double brightness = 0;
    std::optional<double> maxBrightness;
    bool isBuiltin = false;
    std::optional<std::string> uuid;
    std::optional<LumarenControlResolution> resolution;
    std::optional<LumarenControlBrightnessBackend> brightnessBackend;
    // False for a display the app holds out of the layout; absent counts as connected.
    std::optional<bool> connected;
    bool operator==(const LumarenControlDisplay&) const = default;

    // Use this instead of testing `connected` directly: the optional on its own is true whenever
    // it holds a value, even when that value is false.
    bool isConnected() const { return connected.value_or(true); }
};

// `eligible` and `enabled` are carried as two independent flags; no rule between them is enforced
// here.
struct LumarenControlBrightnessBoostState {
    std::uint32_t displayID = 0;
    bool eligible = false;
    bool enabled = false;
    bool operator==(const LumarenControlBrightnessBoostState&) const = default;
};

struct LumarenControlHDRState {
    std::uint32_t displayID = 0;
    bool enabled = false;
    bool operator==(const LumarenControlHDRState&) const = default;
};

struct LumarenControlRotationState {
    std::uint32_t displayID = 0;
    std::int64_t degrees = 0;
    bool operator==(const LumarenControlRotationState&) const = default;
};

struct LumarenControlInput {
    std::int64_t value = 0;
    std::string name;
    bool operator==(const LumarenControlInput&) const = default;
};

// The reply for one display, with the inputs as pairs of number and name. `current` is a bare
// number and is not checked against the values in `inputs`.
struct LumarenControlInputs {
    std::uint32_t displayID = 0;
    std::string uuid;
    // Always written, as null when the monitor does not report its input.
    std::optional<std::int64_t> current;
    std::vector<LumarenControlInput> inputs;
    bool operator==(const LumarenControlInputs&) const = default;
};

struct LumarenControlPreset {
    std::string id;
    std::string name;
    std::vector<std::string> captures;
    std::vector<std::string> displays;
    bool active = false;
    bool operator==(const LumarenControlPreset&) const = default;
};

// Identified by the text `id`. `displayID` is a separate number that may be absent, so test it
// before use.
struct LumarenControlVirtualDisplay {
    std::string id;
    std::string name;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool hiDPI = false;
    bool active = false;
    double refreshRate = 0;
    std::optional<std::uint32_t> displayID;
    bool operator==(const LumarenControlVirtualDisplay&) const = default;
};

// Holds a value for each of the twelve image settings, plus the display it belongs to and the
// `paused` flag.
struct LumarenControlImageAdjustment {
    std::uint32_t displayID = 0;
    std::string uuid;
    std::string name;
    double contrast = 0;
    double gamma = 0;
    double gain = 0;
    double temperature = 0;
    double redGamma = 0;
    double greenGamma = 0;
    double blueGamma = 0;
    double redGain = 0;
    double greenGain = 0;
    double blueGain = 0;
    // The one image value kept as an integer, and the one whose default is not zero or false.
    std::int64_t quantization = 256;
    bool invert = false;
    bool paused = false;
    bool operator==(const LumarenControlImageAdjustment&) const = default;
};

// The answer to one request. A failure carries `error` and nothing else; a success carries at
// most what its command fills.
struct LumarenControlResponse {
    // False by default, so a response built without a factory counts as a failure until this is
    // set.
    bool ok = false;
    std::optional<std::vector<LumarenControlDisplay>> displays;
    std::optional<LumarenControlDisplay> display;
    std::optional<LumarenControlBrightnessBoostState> brightnessBoost;
    std::optional<LumarenControlHDRState> hdr;
    // Like `brightnessBoost` and `virtualDisplays`, this has no factory of its own: start from
    // success() and assign the field.
    std::optional<std::vector<LumarenControlPreset>> presets;
    std::optional<LumarenControlPreset> preset;
    std::optional<std::vector<std::string>> skippedDisplays;
    std::optional<LumarenControlImageAdjustment> image;
    std::optional<LumarenControlInputs> inputs;
    std::optional<std::vector<LumarenControlVirtualDisplay>> virtualDisplays;
    std::optional<LumarenControlVirtualDisplay> virtualDisplay;
    std::optional<LumarenControlRotationState> rotation;
    std::optional<std::string> error;

    // Compares field by field, so an unset list differs from an empty one, and a response holding
    // a NaN does not equal its own copy.
    bool operator==(const LumarenControlResponse&) const = default;

    static LumarenControlResponse failure(std::string message);
    static LumarenControlResponse success();  // bare: `ok` alone
    static LumarenControlResponse success(std::vector<LumarenControlDisplay> displays);
    static LumarenControlResponse success(LumarenControlDisplay display);
    static LumarenControlResponse success(LumarenControlHDRState hdr);
    static LumarenControlResponse success(LumarenControlImageAdjustment image);
    static LumarenControlResponse success(LumarenControlInputs inputs);
    static LumarenControlResponse success(LumarenControlVirtualDisplay virtualDisplay);
    static LumarenControlResponse success(LumarenControlRotationState rotation);
    // The only factory that fills two fields, the preset and the displays it skipped.
    static LumarenControlResponse success(LumarenControlPreset preset,
                                          std::vector<std::string> skippedDisplays);

    // One compact JSON object, no newline. Fails when a number is not finite; text that is not
    // UTF-8 is repaired to U+FFFD rather than failing.
    tl::expected<std::string, LumarenControlEncodeError> encoded() const;

    // Takes the text of one JSON object. Members it does not know are not looked up, and a member
    // that fails to read gives an error with that member's name.
    static tl::expected<LumarenControlResponse, LumarenControlDecodeError> decode(
        std::string_view bytes);
};

}  // namespace lumaren::control
