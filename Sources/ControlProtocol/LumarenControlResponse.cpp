/*
 * Converts responses and their nested records between structs and JSON. On the way out, encoded()
 * has toJSON build the tree through the toJSONValue overloads, rejects it if it holds a non-finite
 * number, then dumps it. On the way in, decode() parses the text and hands each top-level member
 * to the shared readers, which come back to the read overloads here for nested records. Each
 * record thus has a writer and a reader that must use the same member names. The factories build
 * responses with `ok` and the matching fields set.
 */
#include "ControlProtocol/LumarenControlResponse.hpp"

#include <array>

#include "ControlProtocol/LumarenControlCoding.hpp"

namespace lumaren::control {

using coding::json;
using coding::optional;
using coding::required;

namespace {

// Declared ahead of arrayJSON on purpose. These overloads sit in an unnamed namespace, which
// argument-dependent lookup does not search, so the template can call only those already declared
// above it. A new record type that goes into an array needs its declaration here too.
json toJSONValue(const std::string& s);
json toJSONValue(const LumarenControlResolution& r);
json toJSONValue(const LumarenControlDisplay& d);
json toJSONValue(const LumarenControlBrightnessBoostState& s);
json toJSONValue(const LumarenControlHDRState& s);
json toJSONValue(const LumarenControlRotationState& s);
json toJSONValue(const LumarenControlInput& i);
json toJSONValue(const LumarenControlInputs& i);
json toJSONValue(const LumarenControlPreset& p);
json toJSONValue(const LumarenControlVirtualDisplay& v);
json toJSONValue(const LumarenControlImageAdjustment& a);

// Indexed by the enum's numeric value, so the order must match its declaration: software is 2 and
// entry 2 is "software".
constexpr std::array<std::string_view, 4> backendTexts = {"builtin", "ddc", "software", "unknown"};

// Starts from an explicit array, so an empty vector becomes [] and not null, which is what a
// default-constructed json value would be.
template <class T>
json arrayJSON(const std::vector<T>& values) {
    json a = json::array();
    for (const auto& v : values) a.push_back(toJSONValue(v));
    return a;
}

}  // namespace

// Requires a declared enumerator, as the index is not checked.
std::string_view toText(LumarenControlBrightnessBackend backend) {
    return backendTexts[static_cast<std::size_t>(backend)];
}

// Text outside the table gives nullopt, not the `unknown` backend. That value stands only for the
// literal text "unknown", so a peer that sends a backend name missing from the table has it
// rejected by the reader.
std::optional<LumarenControlBrightnessBackend> brightnessBackendFromText(std::string_view text) {
    for (std::size_t i = 0; i < backendTexts.size(); ++i)
        if (backendTexts[i] == text) return static_cast<LumarenControlBrightnessBackend>(i);
    return std::nullopt;
}

// ---- Writers: fields in the order of the records; absent optionals are left out. ----

namespace {

// Lets arrayJSON take vectors of strings, such as skipped displays, through the same call as
// vectors of records.
json toJSONValue(const std::string& s) {
    return s;
}

// nlohmann turns a braced list into an object when each element is a pair that starts with a
// string. An element of another shape would turn the whole list into an array.
json toJSONValue(const LumarenControlResolution& r) {
    return json{{"logicalWidth", r.logicalWidth}, {"logicalHeight", r.logicalHeight},
                {"pixelWidth", r.pixelWidth},     {"pixelHeight", r.pixelHeight},
                {"refreshRate", r.refreshRate},   {"isHiDPI", r.isHiDPI}};
}

// Built member by member, unlike the records with fixed members, because five of the nine fields
// are optional and may have to be left out. The resolution and the backend are converted here
// first: one is a nested record, the other an enum that travels as text.
json toJSONValue(const LumarenControlDisplay& d) {
    json j = json::object();
    j["id"] = d.id;
    j["name"] = d.name;
    j["brightness"] = d.brightness;
    coding::put(j, "maxBrightness", d.maxBrightness);
    j["isBuiltin"] = d.isBuiltin;
    coding::put(j, "uuid", d.uuid);
    if (d.resolution) j["resolution"] = toJSONValue(*d.resolution);
    if (d.brightnessBackend) j["brightnessBackend"] = std::string(toText(*d.brightnessBackend));
    coding::put(j, "connected", d.connected);
    return j;
}

json toJSONValue(const LumarenControlBrightnessBoostState& s) {
    return json{{"displayID", s.displayID}, {"eligible", s.eligible}, {"enabled", s.enabled}};
}

json toJSONValue(const LumarenControlHDRState& s) {
    return json{{"displayID", s.displayID}, {"enabled", s.enabled}};
}

json toJSONValue(const LumarenControlRotationState& s) {
    return json{{"displayID", s.displayID}, {"degrees", s.degrees}};
}

json toJSONValue(const LumarenControlInput& i) {
    return json{{"value", i.value}, {"name", i.name}};
}

json toJSONValue(const LumarenControlInputs& i) {
    json j = json::object();
    j["displayID"] = i.displayID;
    j["uuid"] = i.uuid;
    // An empty optional is written out as null here instead of being dropped by coding::put, so
    // the member stays present. Both branches are wrapped in json to give the conditional one
    // type.
    j["current"] = i.current ? json(*i.current) : json(nullptr);
    j["inputs"] = arrayJSON(i.inputs);
    return j;
}

// Both lists are plain members, so a preset with no captures still sends "captures":[].
json toJSONValue(const LumarenControlPreset& p) {
    return json{{"id", p.id},
                {"name", p.name},
                {"captures", arrayJSON(p.captures)},
                {"displays", arrayJSON(p.displays)},
                {"active", p.active}};
}

// `id` is text and `displayID` a number; they are separate members, and only the second may be
// missing.
json toJSONValue(const LumarenControlVirtualDisplay& v) {
    json j = json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["width"] = v.width;
    j["height"] = v.height;
    j["hiDPI"] = v.hiDPI;
    j["active"] = v.active;
    j["refreshRate"] = v.refreshRate;
    coding::put(j, "displayID", v.displayID);
    return j;
}

// Member names follow the struct fields, so the red gamma is "redGamma" here although a request
// names that setting "red-gamma". The reader below must list the same sixteen names.
json toJSONValue(const LumarenControlImageAdjustment& a) {
    json j = json::object();
    j["displayID"] = a.displayID;
    j["uuid"] = a.uuid;
    j["name"] = a.name;
    j["contrast"] = a.contrast;
    j["gamma"] = a.gamma;
    j["gain"] = a.gain;
    j["temperature"] = a.temperature;
    j["redGamma"] = a.redGamma;
    j["greenGamma"] = a.greenGamma;
    j["blueGamma"] = a.blueGamma;
    j["redGain"] = a.redGain;
    j["greenGain"] = a.greenGain;
    j["blueGain"] = a.blueGain;
    j["quantization"] = a.quantization;
    j["invert"] = a.invert;
    j["paused"] = a.paused;
    return j;
}

}  // namespace

// Presence follows the optional, not its content: an empty but set `displays` is written as
// "displays":[], while an unset one leaves no member. A field added to the response needs a line
// here and one in decode(), or it is lost on the way.
json toJSON(const LumarenControlResponse& r) {
    json j = json::object();
    j["ok"] = r.ok;
    if (r.displays) j["displays"] = arrayJSON(*r.displays);
    if (r.display) j["display"] = toJSONValue(*r.display);
    if (r.brightnessBoost) j["brightnessBoost"] = toJSONValue(*r.brightnessBoost);
    if (r.hdr) j["hdr"] = toJSONValue(*r.hdr);
    if (r.presets) j["presets"] = arrayJSON(*r.presets);
    if (r.preset) j["preset"] = toJSONValue(*r.preset);
    if (r.skippedDisplays) j["skippedDisplays"] = arrayJSON(*r.skippedDisplays);
    if (r.image) j["image"] = toJSONValue(*r.image);
    if (r.inputs) j["inputs"] = toJSONValue(*r.inputs);
    if (r.virtualDisplays) j["virtualDisplays"] = arrayJSON(*r.virtualDisplays);
    if (r.virtualDisplay) j["virtualDisplay"] = toJSONValue(*r.virtualDisplay);
    if (r.rotation) j["rotation"] = toJSONValue(*r.rotation);
    coding::put(j, "error", r.error);
    return j;
}

// ---- Readers: strict, by the rules shared by both programs. ----

bool read(const json& j, LumarenControlBrightnessBackend& out) {
    // The type test guards get_ref, which throws on a value that is not a string.
    if (!j.is_string()) return false;
    auto backend = brightnessBackendFromText(j.get_ref<const std::string&>());
    if (!backend) return false;
    out = *backend;
    return true;
}

// The && chain stops at the first member that fails, and the object test comes first so that no
// member is looked up in another kind of value. After a failure `out` may already hold the members
// read earlier, so callers must drop it, as decode() does.
bool read(const json& j, LumarenControlResolution& out) {
    return j.is_object() && required(j, "logicalWidth", out.logicalWidth) &&
           required(j, "logicalHeight", out.logicalHeight) &&
           required(j, "pixelWidth", out.pixelWidth) &&
           required(j, "pixelHeight", out.pixelHeight) &&
           required(j, "refreshRate", out.refreshRate) && required(j, "isHiDPI", out.isHiDPI);
}

// The members read with optional() are the ones the writer may leave out. Changing one to
// required() would refuse displays that this program itself sends without it.
bool read(const json& j, LumarenControlDisplay& out) {
    return j.is_object() && required(j, "id", out.id) && required(j, "name", out.name) &&
           required(j, "brightness", out.brightness) &&
           optional(j, "maxBrightness", out.maxBrightness) &&
           required(j, "isBuiltin", out.isBuiltin) && optional(j, "uuid", out.uuid) &&
           optional(j, "resolution", out.resolution) &&
           optional(j, "brightnessBackend", out.brightnessBackend) &&
           optional(j, "connected", out.connected);
}

bool read(const json& j, LumarenControlBrightnessBoostState& out) {
    return j.is_object() && required(j, "displayID", out.displayID) &&
           required(j, "eligible", out.eligible) && required(j, "enabled", out.enabled);
}

bool read(const json& j, LumarenControlHDRState& out) {
    return j.is_object() && required(j, "displayID", out.displayID) &&
           required(j, "enabled", out.enabled);
}

// The number of degrees is taken as it comes, with no check of its range or step.
bool read(const json& j, LumarenControlRotationState& out) {
    return j.is_object() && required(j, "displayID", out.displayID) &&
           required(j, "degrees", out.degrees);
}

bool read(const json& j, LumarenControlInput& out) {
    return j.is_object() && required(j, "value", out.value) && required(j, "name", out.name);
}

// `current` is the one member that may have no value. The elements of `inputs` are read by the
// LumarenControlInput overload above.
bool read(const json& j, LumarenControlInputs& out) {
    return j.is_object() && required(j, "displayID", out.displayID) &&
           required(j, "uuid", out.uuid) && optional(j, "current", out.current) &&
           required(j, "inputs", out.inputs);
}

bool read(const json& j, LumarenControlPreset& out) {
    return j.is_object() && required(j, "id", out.id) && required(j, "name", out.name) &&
           required(j, "captures", out.captures) && required(j, "displays", out.displays) &&
           required(j, "active", out.active);
}

// `displayID` is read as optional to match the writer, which drops it when it is empty.
bool read(const json& j, LumarenControlVirtualDisplay& out) {
    return j.is_object() && required(j, "id", out.id) && required(j, "name", out.name) &&
           required(j, "width", out.width) && required(j, "height", out.height) &&
           required(j, "hiDPI", out.hiDPI) && required(j, "active", out.active) &&
           required(j, "refreshRate", out.refreshRate) && optional(j, "displayID", out.displayID);
}

// All sixteen members are mandatory, so the defaults in the struct do not fill in for a missing
// one.
bool read(const json& j, LumarenControlImageAdjustment& out) {
    return j.is_object() && required(j, "displayID", out.displayID) &&
           required(j, "uuid", out.uuid) && required(j, "name", out.name) &&
           required(j, "contrast", out.contrast) && required(j, "gamma", out.gamma) &&
           required(j, "gain", out.gain) && required(j, "temperature", out.temperature) &&
           required(j, "redGamma", out.redGamma) && required(j, "greenGamma", out.greenGamma) &&
           required(j, "blueGamma", out.blueGamma) && required(j, "redGain", out.redGain) &&
           required(j, "greenGain", out.greenGain) && required(j, "blueGain", out.blueGain) &&
           required(j, "quantization", out.quantization) && required(j, "invert", out.invert) &&
           required(j, "paused", out.paused);
}

// ---- The response itself. ----

LumarenControlResponse LumarenControlResponse::failure(std::string message) {
    // `ok` is already false by default; setting it keeps the failure independent of that default.
    LumarenControlResponse r;
    r.ok = false;
    r.error = std::move(message);
    return r;
}

// The other success overloads start from this one, so whatever is set here reaches them all.
LumarenControlResponse LumarenControlResponse::success() {
    LumarenControlResponse r;
    r.ok = true;
    return r;
}

// Sets the list even when it is empty, so a client can tell "no displays" from a response that has
// no list.
LumarenControlResponse LumarenControlResponse::success(
    std::vector<LumarenControlDisplay> displays) {
    auto r = success();
    r.displays = std::move(displays);
    return r;
}

LumarenControlResponse LumarenControlResponse::success(LumarenControlDisplay display) {
    auto r = success();
    r.display = std::move(display);
    return r;
}

// Copied without std::move because the record holds just a number and a flag; moving would gain
// nothing.
LumarenControlResponse LumarenControlResponse::success(LumarenControlHDRState hdr) {
    auto r = success();
    r.hdr = hdr;
    return r;
}

LumarenControlResponse LumarenControlResponse::success(LumarenControlImageAdjustment image) {
    auto r = success();
    r.image = std::move(image);
    return r;
}

LumarenControlResponse LumarenControlResponse::success(LumarenControlInputs inputs) {
    auto r = success();
    r.inputs = std::move(inputs);
    return r;
}

LumarenControlResponse LumarenControlResponse::success(
    LumarenControlVirtualDisplay virtualDisplay) {
    auto r = success();
    r.virtualDisplay = std::move(virtualDisplay);
    return r;
}

LumarenControlResponse LumarenControlResponse::success(LumarenControlRotationState rotation) {
    auto r = success();
    r.rotation = rotation;
    return r;
}

// Sets both fields together. With nothing skipped the message still carries "skippedDisplays":[]
// beside the preset.
LumarenControlResponse LumarenControlResponse::success(LumarenControlPreset preset,
                                                       std::vector<std::string> skippedDisplays) {
    auto r = success();
    r.preset = std::move(preset);
    r.skippedDisplays = std::move(skippedDisplays);
    return r;
}

tl::expected<std::string, LumarenControlEncodeError> LumarenControlResponse::encoded() const {
    const json j = toJSON(*this);
    // The test covers the finished tree, so a NaN brightness deep inside one display fails the
    // whole response. It has to precede the dump, since nlohmann would write that number as null.
    if (coding::holdsNonFinite(j)) return tl::unexpected(LumarenControlEncodeError{});
    return coding::dumpCompact(j);
}

// Gives either a complete response or an error, not a partly filled one. The reason names only the
// top-level member: a bad brightness in the second display is reported as "displays".
tl::expected<LumarenControlResponse, LumarenControlDecodeError> LumarenControlResponse::decode(
    std::string_view bytes) {
    auto fail = [](std::string reason) {
        return tl::unexpected(LumarenControlDecodeError{std::move(reason)});
    };
    const auto parsed = coding::parse(bytes);
    if (!parsed) return fail("not JSON");
    // Refers into `parsed`, which therefore has to stay alive until the last member is read.
    const json& j = *parsed;
    if (!j.is_object()) return fail("not an object");
    LumarenControlResponse r;
    // Only `ok` is mandatory. The members are not checked against each other, so a message with
    // `ok` true and an `error` text still decodes.
    if (!required(j, "ok", r.ok)) return fail("ok");
    if (!optional(j, "displays", r.displays)) return fail("displays");
    if (!optional(j, "display", r.display)) return fail("display");
    if (!optional(j, "brightnessBoost", r.brightnessBoost)) return fail("brightnessBoost");
    if (!optional(j, "hdr", r.hdr)) return fail("hdr");
    if (!optional(j, "presets", r.presets)) return fail("presets");
    if (!optional(j, "preset", r.preset)) return fail("preset");
    if (!optional(j, "skippedDisplays", r.skippedDisplays)) return fail("skippedDisplays");
    if (!optional(j, "image", r.image)) return fail("image");
    if (!optional(j, "inputs", r.inputs)) return fail("inputs");
    if (!optional(j, "virtualDisplays", r.virtualDisplays)) return fail("virtualDisplays");
    if (!optional(j, "virtualDisplay", r.virtualDisplay)) return fail("virtualDisplay");
    if (!optional(j, "rotation", r.rotation)) return fail("rotation");
    if (!optional(j, "error", r.error)) return fail("error");
    return r;
}

}  // namespace lumaren::control
