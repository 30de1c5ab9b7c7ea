/*
 * Converts requests between the struct and JSON text. Encoding builds a JSON object, refuses it if
 * a number is not finite, and dumps it compactly. Decoding parses the text, insists on an object,
 * then fills a fresh request member by member and stops at the first one that fails. Enumerations
 * travel as text, found by position in two tables, so table order and enum order must stay in
 * step.
 */
#include "ControlProtocol/LumarenControlRequest.hpp"

#include "ControlProtocol/JSONCoding.hpp"
#include "ControlProtocol/LumarenControlCoding.hpp"

namespace lumaren::control {

using coding::json;
using Command = LumarenControlRequest::Command;

namespace {

// Indexed by the numeric value of the command: setHDR is 6, so entry 6 must be "setHDR". A command
// inserted in the enum alone shifts the text of those after it. Too few entries still compile and
// leave empty texts at the end.
constexpr std::array<std::string_view, LumarenControlRequest::commandCount> commandTexts = {
    "list",
    "getBrightness",
    "setBrightness",
    "getBrightnessBoost",
    "setBrightnessBoost",
    "getHDR",
    "setHDR",
    "connectDisplay",
    "disconnectDisplay",
    "toggleDisplay",
    "listPresets",
    "applyPreset",
    "getImage",
    "setImage",
    "resetImage",
    "listInputs",
    "setInput",
    "listVirtualDisplays",
    "setVirtualDisplay",
    "createVirtualDisplay",
    "reconfigureVirtualDisplay",
    "removeVirtualDisplay",
    "getRotation",
    "setRotation",
};

// Positional like the command table: redGamma is 4 and entry 4 is "red-gamma".
constexpr std::array<std::string_view, 12> imageSettingTexts = {
    "contrast",   "gamma",    "gain",       "temperature", "red-gamma",    "green-gamma",
    "blue-gamma", "red-gain", "green-gain", "blue-gain",   "quantization", "invert",
};

}  // namespace

std::string_view toText(LumarenControlImageSetting setting) {
    return imageSettingTexts[static_cast<std::size_t>(setting)];
}

std::optional<LumarenControlImageSetting> imageSettingFromText(std::string_view text) {
    for (std::size_t i = 0; i < imageSettingTexts.size(); ++i)
        if (imageSettingTexts[i] == text) return static_cast<LumarenControlImageSetting>(i);
    return std::nullopt;
}

// The value is used as an index unchecked, so it must be a declared command.
std::string_view toText(Command command) {
    return commandTexts[static_cast<std::size_t>(command)];
}

// The match is exact, case included: "setHDR" gives the command at index 6, "sethdr" gives
// nullopt.
std::optional<Command> commandFromText(std::string_view text) {
    for (std::size_t i = 0; i < commandTexts.size(); ++i)
        if (commandTexts[i] == text) return static_cast<Command>(i);
    return std::nullopt;
}

bool read(const json& j, Command& out) {
    if (!j.is_string()) return false;
    // get_ref throws on a value of another type, so the string test above has to come first. `out`
    // is assigned only after a match and keeps its old value on failure.
    auto command = commandFromText(j.get_ref<const std::string&>());
    if (!command) return false;
    out = *command;
    return true;
}

bool read(const json& j, LumarenControlImageSetting& out) {
    if (!j.is_string()) return false;
    auto setting = imageSettingFromText(j.get_ref<const std::string&>());
    if (!setting) return false;
    out = *setting;
    return true;
}

json toJSON(const LumarenControlRequest& r) {
    json j = json::object();
    j["command"] = std::string(toText(r.command));
    coding::put(j, "display", r.display);
    coding::put(j, "brightness", r.brightness);
    coding::put(j, "selector", r.selector);
    coding::put(j, "enabled", r.enabled);
    // Written by hand because the enum has to become its hyphenated text first.
    if (r.setting) j["setting"] = std::string(toText(*r.setting));
    coding::put(j, "value", r.value);
    coding::put(j, "input", r.input);
    coding::put(j, "rotation", r.rotation);
    coding::put(j, "name", r.name);
    coding::put(j, "width", r.width);
    coding::put(j, "height", r.height);
    coding::put(j, "refreshRate", r.refreshRate);
    coding::put(j, "hiDPI", r.hiDPI);
    return j;
}

tl::expected<std::string, LumarenControlEncodeError> LumarenControlRequest::encoded() const {
    const json j = toJSON(*this);
    // nlohmann writes NaN and infinity as null, so the test must come before the dump or the
    // number would be lost without an error.
    if (coding::holdsNonFinite(j)) return tl::unexpected(LumarenControlEncodeError{});
    // nlohmann keeps object members in a sorted map, which is the order the tool must send.
    return coding::dumpCompact(j);
}

tl::expected<LumarenControlRequest, LumarenControlDecodeError> LumarenControlRequest::decode(
    std::string_view bytes) {
    // The reason is the name of the failing member: an "enabled" holding text gives "invalid
    // message: enabled" from description().
    auto fail = [](std::string reason) {
        return tl::unexpected(LumarenControlDecodeError{std::move(reason)});
    };
    const auto parsed = coding::parse(bytes);
    if (!parsed) return fail("not JSON");
    const json& j = *parsed;
    if (!j.is_object()) return fail("not an object");
    LumarenControlRequest r;
    // Only the command is mandatory. Nothing here checks that a command came with the arguments it
    // needs, so whoever carries it out must test the optionals.
    if (!coding::required(j, "command", r.command)) return fail("command");
    if (!coding::optional(j, "display", r.display)) return fail("display");
    if (!coding::optional(j, "brightness", r.brightness)) return fail("brightness");
    if (!coding::optional(j, "selector", r.selector)) return fail("selector");
    if (!coding::optional(j, "enabled", r.enabled)) return fail("enabled");
    if (!coding::optional(j, "setting", r.setting)) return fail("setting");
    if (!coding::optional(j, "value", r.value)) return fail("value");
    if (!coding::optional(j, "input", r.input)) return fail("input");
    if (!coding::optional(j, "rotation", r.rotation)) return fail("rotation");
    if (!coding::optional(j, "name", r.name)) return fail("name");
    if (!coding::optional(j, "width", r.width)) return fail("width");
    if (!coding::optional(j, "height", r.height)) return fail("height");
    if (!coding::optional(j, "refreshRate", r.refreshRate)) return fail("refreshRate");
    if (!coding::optional(j, "hiDPI", r.hiDPI)) return fail("hiDPI");
    return r;
}

}  // namespace lumaren::control
