/*
 * Turns the simulated machine's world into JSON and back, and answers questions about a loaded
 * world. worldToJson and worldFromJson are the two ends; between them the JSON library calls a
 * to_json or from_json hook for each nested record, so a key changed in one hook must be changed
 * in its partner. Reading scans the whole tree for oversized numbers, then fills the records with
 * defaults for absent optional fields, then checks the rules that span displays. A broken rule
 * throws, so the caller gets a complete world or none. The mode, origin and mirror in force are
 * not stored but worked out on each call from a display's configuration scopes.
 */
#include "Platform/Sim/World.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "Platform/Sim/FaultBounds.hpp"
#include "Platform/Sim/WorldInteger.hpp"

namespace lumaren::sim {

using nlohmann::json;

// Rounds rather than truncates because a float density is often slightly off its decimal: 1.3f is
// about 1.29999995, so 1000 points come to 1299.99995 pixels, which rounds to 1300 where
// truncation would give 1299.
std::uint32_t ModeEntry::pixelWidth() const {
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(width) * density));
}

std::uint32_t ModeEntry::pixelHeight() const {
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(height) * density));
}

// The public view of a private table entry. Pixel sizes and the refresh rate are derived here, and
// the flags are masked so that just the native bit reaches ioFlags; the other private flags stay
// behind.
platform::WindowServerMode ModeEntry::publicMode() const {
    platform::WindowServerMode m;
    m.id = id;
    m.width = width;
    m.height = height;
    m.pixelWidth = pixelWidth();
    m.pixelHeight = pixelHeight();
    m.refreshRate = refreshRate();
    m.ioFlags = flags & platform::WindowServerMode::kNativeFlag;
    m.usableForDesktop = usable;
    return m;
}

// The result points into `modes`, so it is valid until that vector changes. The first entry wins
// if two share an id, and an id that isn't in the table gives null.
const ModeEntry* DisplayRecord::mode(std::int32_t id) const {
    for (const auto& m : modes)
        if (m.id == id) return &m;
    return nullptr;
}

// The two kinds follow separate rules. A virtual display depends on its traits' `live` alone, so
// its `plugged`, `droppedBySleep` and `heldOut` values have no effect; a physical one must pass
// all four tests. `asleep` is not consulted for either.
bool DisplayRecord::inLayout() const {
    if (isVirtual()) return virtualDisplay && virtualDisplay->live;
    return plugged && !droppedBySleep && !awayOnInput() && !heldOut;
}

// False when there are no I2C traits or no monitor on them, so a display without that record never
// counts as away.
bool DisplayRecord::awayOnInput() const {
    return i2c && i2c->monitor && i2c->monitor->away;
}

// Returns a pointer into `displays`: adding or removing a display can leave it dangling, so look
// the display up again after such a change. The null number is answered before the search and
// matches nothing.
DisplayRecord* World::find(platform::DisplayID number) {
    if (number == platform::kNullDisplay) return nullptr;
    for (auto& d : displays)
        if (d.number == number) return &d;
    return nullptr;
}

const DisplayRecord* World::find(platform::DisplayID number) const {
    // Shares one search between the two overloads. Casting const away is sound because the other
    // overload changes nothing, and the result becomes const again on return.
    return const_cast<World*>(this)->find(number);
}

// Like find, this hands out a pointer into `displays` that lasts until the vector changes.
// worldFromJson refuses duplicate keys, so in a world it has read at most one display matches.
DisplayRecord* World::findKey(const std::string& key) {
    for (auto& d : displays)
        if (d.key == key) return &d;
    return nullptr;
}

const DisplayRecord* World::findKey(const std::string& key) const {
    return const_cast<World*>(this)->findKey(key);
}

namespace {

// Reads a field that may be left out: a missing key and an explicit null both give none. A value
// that is present but of the wrong kind throws instead of counting as unset. Numbers go through
// readInteger or readReal so that one the type can't hold is refused; other types use the
// library's own conversion.
template <class T>
std::optional<T> optionalField(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if constexpr (WorldInteger<T>)
        return readInteger<T>(*it);
    else if constexpr (std::floating_point<T>)
        return readReal<T>(*it);
    else
        return it->get<T>();
}

const char* kindName(DisplayKind kind) {
    switch (kind) {
        case DisplayKind::builtin:
            return "builtin";
        case DisplayKind::external:
            return "external";
        case DisplayKind::virtualDisplay:
            return "virtual";
    }
    // Reached just for a value outside the enumerators; the switch has no default, so compilers
    // can warn when a new kind is left out. A new kind also needs a line in kindFromName, or a
    // world written with it can't be read back.
    return "external";
}

DisplayKind kindFromName(const std::string& name) {
    if (name == "builtin") return DisplayKind::builtin;
    if (name == "virtual") return DisplayKind::virtualDisplay;
    if (name == "external") return DisplayKind::external;
    throw json::other_error::create(501, "unknown display kind \"" + name + "\"", nullptr);
}

}  // namespace

// The JSON library finds these hooks by argument-dependent lookup, so they stay in the types'
// namespace; only this file converts these types, so they are static.
static void to_json(json& j, const Origin& o) {
    j = json::array({o.x, o.y});
}
// The array must hold exactly two integers, each at most kLargestOrigin from 0. A coordinate
// beyond that is refused here, unlike in originWithinReach, which brings it back to the limit.
static void from_json(const json& j, Origin& o) {
    if (!j.is_array() || j.size() != 2)
        throw json::type_error::create(302, "an origin is [x, y]", &j);
    readInteger(j.at(0), o.x);
    readInteger(j.at(1), o.y);
    if (!withinReach(o.x) || !withinReach(o.y))
        throw json::out_of_range::create(406,
                                         "origin " + j.dump() +
                                             " is out of range: a coordinate is "
                                             "at most " +
                                             std::to_string(kLargestOrigin) + " from 0",
                                         &j);
}

// Takes 64-bit values so a caller can add 32-bit origins and sizes without overflow before
// limiting them. Each value is clamped before it is narrowed: 150,000,000 becomes 100,000,000, and
// the cast then loses nothing.
Origin originWithinReach(std::int64_t x, std::int64_t y) {
    const auto within = [](std::int64_t v) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(v, -kLargestOrigin, kLargestOrigin));
    };
    return {within(x), within(y)};
}

namespace {
// The float as its shortest decimal, so 1.49 reads 1.49 in the file and back.
double shortest(float v) {
    // to_chars writes no terminator, so one is added for strtod. Widening the float directly would
    // put 1.4900000095367432 in the file for 1.49f; going through the shortest text yields the
    // double nearest 1.49, which narrows back to the same float.
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    *end = '\0';
    return ec == std::errc() ? std::strtod(text, nullptr) : static_cast<double>(v);
}
}  // namespace

static void to_json(json& j, const ModeEntry& m) {
    j = json{{"id", m.id},           {"flags", m.flags},
             {"width", m.width},     {"height", m.height},
             {"refresh", m.refresh}, {"density", shortest(m.density)},
             {"public", m.listed},   {"lowResDup", m.lowResDup},
             {"usable", m.usable},   {"listTwice", m.listTwice}};
    // Written only when set, so a mode with a whole-number rate has no "rate" key and
    // refreshRate() falls back to `refresh` after reading.
    if (m.rate) j["rate"] = *m.rate;
    if (m.fromOverride) j["override"] = true;
}

static void from_json(const json& j, ModeEntry& m) {
    // Read before the size check so that the error message can name the mode.
    readInteger(j.at("id"), m.id);
    m.flags = readInteger(j, "flags", 0u);
    // Read wide first: a negative size would otherwise wrap to a huge one.
    const auto width = readInteger<std::int64_t>(j.at("width"));
    const auto height = readInteger<std::int64_t>(j.at("height"));
    readInteger(j.at("refresh"), m.refresh);
    m.density = readReal(j, "density", 1.0f);
    // Applied to both sides in points and again in pixels. A mode 10,000 points wide at density 2
    // passes the first test but is refused for its 20,000 pixels, since the limit is 16,384.
    // Working in double keeps the products from overflowing, and a NaN density fails as well.
    const auto fits = [](double v) { return v >= 1 && v <= kLargestModeSide; };
    if (!fits(static_cast<double>(width)) || !fits(static_cast<double>(height)) ||
        !std::isfinite(m.density) || !fits(static_cast<double>(width) * m.density) ||
        !fits(static_cast<double>(height) * m.density))
        throw json::other_error::create(
            501,
            "mode " + std::to_string(m.id) + " is " + std::to_string(width) + " x " +
                std::to_string(height) + " at density " + std::to_string(m.density) +
                ": a side must be 1 to " + std::to_string(kLargestModeSide) + " points and pixels",
            &j);
    // The check above has put both sides between 1 and kLargestModeSide, so narrowing to 32 bits
    // can't change them.
    m.width = static_cast<std::uint32_t>(width);
    m.height = static_cast<std::uint32_t>(height);
    m.rate = optionalField<double>(j, "rate");
    m.listed = j.value("public", true);
    m.lowResDup = j.value("lowResDup", false);
    m.usable = j.value("usable", true);
    m.listTwice = j.value("listTwice", false);
    m.fromOverride = j.value("override", false);
}

static void to_json(json& j, const ConfigFields& c) {
    // Starts as an empty object so that a scope with nothing set is written as {} and not as null,
    // on which the reader's defaulted lookups would throw.
    j = json::object();
    if (c.mode) j["mode"] = *c.mode;
    if (c.origin) j["origin"] = *c.origin;
    // Tests whether the field is set, not whether the text is empty: "" is written too, because it
    // means "mirror nothing" and overrides a wider scope, while a missing key lets the wider scope
    // decide.
    if (c.mirror) j["mirror"] = *c.mirror;
}

static void from_json(const json& j, ConfigFields& c) {
    c.mode = optionalField<std::int32_t>(j, "mode");
    c.origin = optionalField<Origin>(j, "origin");
    c.mirror = optionalField<std::string>(j, "mirror");
}

static void to_json(json& j, const DisplayConfig& c) {
    json appOnly = json::array();
    for (const auto& a : c.appOnly) {
        // The fields and the owner share one flat object. The fields must come first, because this
        // assignment replaces the whole value; the owner is then added beside them. The reader
        // takes both from the same entry.
        json entry = a.fields;
        entry["owner"] = a.owner;
        appOnly.push_back(std::move(entry));
    }
    j = json{{"permanent", c.permanent}, {"session", c.session}, {"appOnly", appOnly}};
}

static void from_json(const json& j, DisplayConfig& c) {
    c.permanent = j.value("permanent", ConfigFields{});
    c.session = j.value("session", ConfigFields{});
    // Cleared first because the loop appends. The file's order is kept, oldest first, and layered
    // depends on it to find the newest writer.
    c.appOnly.clear();
    if (auto it = j.find("appOnly"); it != j.end())
        for (const auto& entry : *it) {
            AppOnlyConfig a;
            entry.at("owner").get_to(a.owner);
            entry.get_to(a.fields);
            c.appOnly.push_back(std::move(a));
        }
}

static void to_json(json& j, const DisplayIdentity& i) {
    j = json{{"vendor", i.vendor}, {"model", i.model},
             {"serial", i.serial}, {"uuid", i.uuid ? json(*i.uuid) : json(nullptr)},
             {"name", i.name},     {"sizeMM", json::array({i.widthMM, i.heightMM})}};
}

static void from_json(const json& j, DisplayIdentity& i) {
    readInteger(j.at("vendor"), i.vendor);
    readInteger(j.at("model"), i.model);
    readInteger(j.at("serial"), i.serial);
    // An unknown uuid is written as null instead of being left out; optionalField reads either
    // form as none.
    i.uuid = optionalField<std::string>(j, "uuid");
    j.at("name").get_to(i.name);
    const auto& size = j.at("sizeMM");
    readReal(size.at(0), i.widthMM);
    readReal(size.at(1), i.heightMM);
}

static void to_json(json& j, const ScreenTraits& s) {
    j = json{{"menuBar", s.menuBar}, {"edrPotential", s.edrPotential}};
    if (s.notchMenuBar) j["notchMenuBar"] = *s.notchMenuBar;
}

static void from_json(const json& j, ScreenTraits& s) {
    s.menuBar = readReal(j, "menuBar", 24.0);
    s.notchMenuBar = optionalField<double>(j, "notchMenuBar");
    s.edrPotential = readReal(j, "edrPotential", 1.0);
}

static void to_json(json& j, const RegistryTraits& r) {
    j = json{{"productName", r.productName}, {"edidUUID", r.edidUUID}, {"location", r.location}};
    // The fixed-point flag is stored inside "luminance", so it is written only together with a
    // maximum; without one it reads back as false.
    if (r.luminanceMax)
        j["luminance"] = json{{"max", *r.luminanceMax}, {"fixedPoint", r.luminanceFixedPoint}};
    if (r.variableRefresh)
        j["variableRefresh"] = json::array({r.variableRefresh->first, r.variableRefresh->second});
}

static void from_json(const json& j, RegistryTraits& r) {
    j.at("productName").get_to(r.productName);
    j.at("edidUUID").get_to(r.edidUUID);
    r.location = j.value("location", std::string("External"));
    r.luminanceMax.reset();
    r.luminanceFixedPoint = false;
    if (auto it = j.find("luminance"); it != j.end() && !it->is_null()) {
        r.luminanceMax = readReal<double>(it->at("max"));
        r.luminanceFixedPoint = it->value("fixedPoint", false);
    }
    // Cleared before the lookup so that a record being read into again doesn't keep an old range
    // when the key is missing or null.
    r.variableRefresh.reset();
    if (auto it = j.find("variableRefresh"); it != j.end() && !it->is_null())
        r.variableRefresh =
            std::make_pair(readInteger<int>(it->at(0)), readInteger<int>(it->at(1)));
}

static void to_json(json& j, const GammaState& g) {
    j = json{{"owner", g.owner}};
    // A gamma state is written as a formula or as three tables, never both. When a formula is set
    // it takes precedence and the tables are not saved.
    if (g.formula) {
        const auto& f = *g.formula;
        j["formula"] = json{{"red", {f.redMin, f.redMax, f.redGamma}},
                            {"green", {f.greenMin, f.greenMax, f.greenGamma}},
                            {"blue", {f.blueMin, f.blueMax, f.blueGamma}}};
    } else {
        j["red"] = g.red;
        j["green"] = g.green;
        j["blue"] = g.blue;
    }
}

static void from_json(const json& j, GammaState& g) {
    j.at("owner").get_to(g.owner);
    g.formula.reset();
    if (auto it = j.find("formula"); it != j.end()) {
        platform::GammaFormula f;
        auto channel = [&](const char* name, float& min, float& max, float& gamma) {
            const auto& c = it->at(name);
            readReal(c.at(0), min);
            readReal(c.at(1), max);
            readReal(c.at(2), gamma);
        };
        channel("red", f.redMin, f.redMax, f.redGamma);
        channel("green", f.greenMin, f.greenMax, f.greenGamma);
        channel("blue", f.blueMin, f.blueMax, f.blueGamma);
        g.formula = f;
        // With a formula the tables are neither read nor required, so the channel checks below
        // must be skipped.
        return;
    }
    const auto table = [&](const char* name, std::vector<float>& into) {
        into.clear();
        // Asking for a real array makes a lone number throw. Looping over the JSON value directly
        // would not, because the library iterates a scalar as a single element.
        for (const auto& v : j.at(name).get_ref<const json::array_t&>())
            into.push_back(readReal<float>(v));
    };
    table("red", g.red);
    table("green", g.green);
    table("blue", g.blue);
    // With the three sizes equal, testing red for emptiness covers green and blue too.
    if (g.red.size() != g.green.size() || g.red.size() != g.blue.size() || g.red.empty())
        throw json::other_error::create(501, "a gamma table needs three channels of one size", &j);
}

static void to_json(json& j, const VirtualTraits& v) {
    json declared = json::array();
    // Each declared mode is stored as a bare [width, height, refresh rate] triple, so the order
    // here must match the positions the reader uses.
    for (const auto& m : v.declared) declared.push_back({m.width, m.height, m.refreshRate});
    j = json{{"owner", v.owner}, {"maxPixels", {v.maxPixelsWide, v.maxPixelsHigh}},
             {"hiDPI", v.hiDPI}, {"declared", declared},
             {"live", v.live},   {"minted", v.minted}};
}

static void from_json(const json& j, VirtualTraits& v) {
    j.at("owner").get_to(v.owner);
    const auto& max = j.at("maxPixels");
    readInteger(max.at(0), v.maxPixelsWide);
    readInteger(max.at(1), v.maxPixelsHigh);
    v.hiDPI = j.value("hiDPI", false);
    v.declared.clear();
    for (const auto& m : j.at("declared"))
        v.declared.push_back({readInteger<std::uint32_t>(m.at(0)),
                              readInteger<std::uint32_t>(m.at(1)), readReal<double>(m.at(2))});
    v.live = j.value("live", false);
    v.minted = j.value("minted", false);
}

// A custom profile is a path as text, or {"url": "file:///…"} for one kept as a URL.
static void to_json(json& j, const DisplayProfiles& p) {
    json custom = json::object();
    for (const auto& [id, location] : p.custom)
        custom[id] = location.kind == platform::ProfileLocation::Kind::url
                         ? json{{"url", location.value}}
                         : json(location.value);
    j = json{{"factory", p.factory}, {"custom", custom}};
}

static void from_json(const json& j, DisplayProfiles& p) {
    p.factory = j.value("factory", std::map<std::string, std::string>{});
    p.custom.clear();
    // items() refers to the object instead of copying it, so the object needs a name to stay alive
    // throughout the loop.
    const auto custom = j.value("custom", json::object());
    for (const auto& [id, value] : custom.items()) {
        if (value.is_object())
            p.custom[id] = {platform::ProfileLocation::Kind::url,
                            value.at("url").get<std::string>()};
        else
            p.custom[id] = {platform::ProfileLocation::Kind::text, value.get<std::string>()};
    }
}

// The fields in the first block are always written. The ones added after it appear only when set,
// which keeps them out of the file for ordinary displays and lets the reader tell "unset" from a
// value.
void to_json(json& j, const DisplayRecord& d) {
    j = json{{"key", d.key},
             {"number", d.number},
             {"kind", kindName(d.kind)},
             {"plugged", d.plugged},
             {"asleep", d.asleep},
             {"droppedBySleep", d.droppedBySleep},
             {"rotatable", d.rotatable},
             {"rotation", d.rotation},
             {"identity", d.identity},
             {"modes", json{{"native", {d.nativeWidth, d.nativeHeight}},
                            {"default", d.defaultMode},
                            {"table", d.modes}}},
             {"config", d.config},
             {"screen", d.screen},
             {"gamma", json{{"capacity", d.gammaCapacity}}}};
    if (d.heldOut) j["heldOut"] = true;
    if (d.defaultOrigin) j["defaultOrigin"] = *d.defaultOrigin;
    if (d.holdMode) j["holdMode"] = *d.holdMode;
    if (d.registry) j["registry"] = *d.registry;
    if (!d.info.empty()) j["info"] = d.info;
    // Adds to the "gamma" object created above, which already holds the capacity; assigning to
    // j["gamma"] as a whole would drop it.
    if (d.gamma) j["gamma"]["table"] = *d.gamma;
    if (d.virtualDisplay) j["virtual"] = *d.virtualDisplay;
    if (d.i2c) j["i2c"] = *d.i2c;
    if (d.native) j["native"] = *d.native;
    if (d.panel) j["panel"] = *d.panel;
    if (d.colorModes) j["colorModes"] = *d.colorModes;
    if (d.profiles) j["profiles"] = *d.profiles;
    if (d.wallpaper) j["wallpaper"] = *d.wallpaper;
}

// Key, number, kind, identity and modes are required and throw when missing; the rest have
// defaults. Most optional fields are reassigned whether or not their key is present, so nothing of
// an earlier value survives in them.
void from_json(const json& j, DisplayRecord& d) {
    j.at("key").get_to(d.key);
    readInteger(j.at("number"), d.number);
    d.kind = kindFromName(j.at("kind").get<std::string>());
    d.plugged = j.value("plugged", true);
    d.asleep = j.value("asleep", false);
    d.droppedBySleep = j.value("droppedBySleep", false);
    d.heldOut = j.value("heldOut", false);
    d.rotatable = j.value("rotatable", true);
    d.rotation = readInteger(j, "rotation", 0);
    j.at("identity").get_to(d.identity);
    const auto& modes = j.at("modes");
    readInteger(modes.at("native").at(0), d.nativeWidth);
    readInteger(modes.at("native").at(1), d.nativeHeight);
    readInteger(modes.at("default"), d.defaultMode);
    modes.at("table").get_to(d.modes);
    d.config = j.value("config", DisplayConfig{});
    d.defaultOrigin = optionalField<Origin>(j, "defaultOrigin");
    d.wallpaper = optionalField<std::string>(j, "wallpaper");
    d.holdMode = optionalField<std::int32_t>(j, "holdMode");
    d.screen = j.value("screen", ScreenTraits{});
    d.registry = optionalField<RegistryTraits>(j, "registry");
    d.info.clear();
    // As with the gamma tables, the typed reference insists on the right JSON type, here an
    // object, and throws on anything else.
    if (auto it = j.find("info"); it != j.end())
        for (const auto& [name, value] : it->get_ref<const json::object_t&>())
            d.info[name] = readReal<double>(value);
    d.gammaCapacity = 1024;
    d.gamma.reset();
    if (auto it = j.find("gamma"); it != j.end()) {
        d.gammaCapacity = readInteger(*it, "capacity", 1024u);
        d.gamma = optionalField<GammaState>(*it, "table");
    }
    d.virtualDisplay = optionalField<VirtualTraits>(j, "virtual");
    d.i2c = optionalField<I2CTraits>(j, "i2c");
    d.native = optionalField<NativeBrightnessState>(j, "native");
    d.panel.reset();
    // Copied without conversion, so mistyped values inside it survive a round trip. A bare null
    // counts as no panel record.
    if (auto it = j.find("panel"); it != j.end() && !it->is_null()) d.panel = *it;
    d.colorModes = optionalField<ColorModeState>(j, "colorModes");
    d.profiles = optionalField<DisplayProfiles>(j, "profiles");
    // inLayout takes a virtual display's state from this record, so a virtual display without one
    // is refused at load instead of silently staying out of the layout.
    if (d.isVirtual() && !d.virtualDisplay)
        throw json::other_error::create(501, "a virtual display needs its \"virtual\" record", &j);
}

// Two forms: a plain string when there is no count, and an object with "value" and "count" when
// there is one. The reader accepts both, and an object without a count reads as unlimited.
void to_json(json& j, const FaultSetting& f) {
    if (f.count)
        j = json{{"value", f.value}, {"count", *f.count}};
    else
        j = f.value;
}

void from_json(const json& j, FaultSetting& f) {
    if (j.is_string()) {
        f.value = j.get<std::string>();
        f.count.reset();
        return;
    }
    j.at("value").get_to(f.value);
    f.count = optionalField<int>(j, "count");
}

json worldToJson(const World& w) {
    return json{
        {"format", w.format},
        {"seed", w.seed},
        {"displays", w.displays},
        {"faults", w.faults},
        {"asleep", w.asleep},
        {"mainDisplay", w.mainDisplay},
        {"counters",
         {{"nextVirtualNumber", w.nextVirtualNumber}, {"virtualCreations", w.virtualCreations}}},
        {"desktop", {{"dockSize", w.dockSize}, {"menuBarAutoHide", w.menuBarAutoHide}}},
        {"system", w.system},
        {"effects", w.effects},
        {"audio", w.audio},
        {"input", w.input}};
}

namespace {

// Integer fields are read by readInteger and float fields by readReal, each refusing what the
// field can't hold. A number with a fraction or an exponent beyond kLargestWorldNumber is refused
// wherever it stands, with its place named: the first such number in `j`, after its place from
// `j`'s top; none when there is none.
std::optional<std::string> hugeNumberIn(const json& j) {
    if (j.is_number_float()) {
        if (std::abs(j.get<double>()) <= kLargestWorldNumber) return std::nullopt;
        return ": " + j.dump() + " is out of range";
    }
    if (j.is_object()) {
        // The place is built from the inside out: each level puts its own key or index in front of
        // what the deeper call returned. An oversized number at index 1 of "a" gives "/a/1",
        // followed by the message from the innermost call.
        for (auto it = j.begin(); it != j.end(); ++it)
            if (auto at = hugeNumberIn(it.value())) return "/" + it.key() + *at;
    } else if (j.is_array()) {
        for (std::size_t i = 0; i < j.size(); ++i)
            if (auto at = hugeNumberIn(j[i])) return "/" + std::to_string(i) + *at;
    }
    return std::nullopt;
}

}  // namespace

World worldFromJson(const json& j) {
    if (!j.is_object()) throw json::type_error::create(302, "a world is a JSON object", &j);
    // Runs before any field is read, so an oversized number is reported with its path, even under
    // a key that no reader looks at.
    if (const auto at = hugeNumberIn(j)) throw json::other_error::create(501, *at, &j);
    World w;
    w.format = readInteger(j, "format", 1);
    w.seed = readInteger(j, "seed", std::uint64_t{1});
    j.at("displays").get_to(w.displays);
    w.faults = j.value("faults", std::map<std::string, FaultSetting>{});
    // The bound depends on the fault's name as well as its value and count, so it is checked here,
    // where the name is known, and not in FaultSetting's own reader.
    for (const auto& [name, setting] : w.faults)
        if (const auto past = faultSettingPastItsBound(name, setting.value, setting.count))
            throw json::out_of_range::create(406, "/faults/" + name + *past, &j);
    w.asleep = j.value("asleep", false);
    w.mainDisplay = j.value("mainDisplay", std::string());
    // This section and the four after it may be missing altogether; `w` then keeps the defaults
    // from its member initializers. The fallbacks given here repeat those defaults for a section
    // that is present but lacks a key, so change both together.
    if (auto it = j.find("counters"); it != j.end()) {
        w.nextVirtualNumber = readInteger(*it, "nextVirtualNumber", 0x100u);
        w.virtualCreations = readInteger(*it, "virtualCreations", 0u);
    }
    if (auto it = j.find("desktop"); it != j.end()) {
        w.dockSize = readReal(*it, "dockSize", 64.0);
        w.menuBarAutoHide = it->value("menuBarAutoHide", false);
    }
    if (auto it = j.find("system"); it != j.end()) it->get_to(w.system);
    if (auto it = j.find("effects"); it != j.end()) it->get_to(w.effects);
    if (auto it = j.find("audio"); it != j.end()) it->get_to(w.audio);
    if (auto it = j.find("input"); it != j.end()) it->get_to(w.input);
    // Numbers and keys name displays everywhere; a world with twins can't be served.
    for (std::size_t a = 0; a < w.displays.size(); ++a)
        for (std::size_t b = a + 1; b < w.displays.size(); ++b)
            if (w.displays[a].number == w.displays[b].number ||
                w.displays[a].key == w.displays[b].key)
                throw json::other_error::create(
                    501, "two displays share the key or number of \"" + w.displays[a].key + "\"",
                    &j);
    for (const auto& d : w.displays) {
        // World::find answers null for this number, so a display carrying it could never be looked
        // up.
        if (d.number == platform::kNullDisplay)
            throw json::other_error::create(501, "display \"" + d.key + "\" has number 0", &j);
        // Virtual displays are exempt: they may be stored with an empty mode table.
        if (!d.isVirtual() && d.modes.empty())
            throw json::other_error::create(501, "display \"" + d.key + "\" has no modes", &j);
        // Raises the counter past the virtual numbers already in use, so that it doesn't point at
        // an existing display. With the counter at 0x100 and a virtual display numbered 0x105, it
        // becomes 0x106; a counter that is already higher stays as it is.
        if (d.isVirtual() && d.number >= w.nextVirtualNumber) w.nextVirtualNumber = d.number + 1;
    }
    return w;
}

namespace {

// Finds one field's value by walking from the narrowest scope to the widest: app-only entries from
// newest to oldest, then session, then permanent. `get` must return an optional, and the first one
// that is set wins. Fields are resolved separately: if the newest app-only entry sets just an
// origin and the session sets mode 5, the mode is 5 while the origin comes from the app.
template <class Get>
auto layered(const DisplayRecord& d, Get get)
    -> std::remove_cvref_t<decltype(get(d.config.permanent))> {
    for (auto it = d.config.appOnly.rbegin(); it != d.config.appOnly.rend(); ++it)
        if (auto v = get(it->fields)) return v;
    if (auto v = get(d.config.session)) return v;
    return get(d.config.permanent);
}

}  // namespace

std::int32_t configuredMode(const DisplayRecord& d) {
    auto id = layered(d, [](const ConfigFields& f) { return f.mode; });
    // Only the winning id is checked against the table. If the session names a mode that is gone,
    // the result is the default even when the permanent scope holds a valid one. The default
    // itself isn't looked up, so mode() on the result can still give null.
    if (id && d.mode(*id)) return *id;
    return d.defaultMode;
}

// Can be none, when no scope sets an origin and the display has no default one; callers must
// handle that.
std::optional<Origin> configuredOrigin(const DisplayRecord& d) {
    if (auto o = layered(d, [](const ConfigFields& f) { return f.origin; })) return o;
    return d.defaultOrigin;
}

std::string configuredMirror(const DisplayRecord& d) {
    // A set "" stops the search, so a session can switch off a permanent mirror. The caller gets
    // "" both then and when no scope sets the field.
    return layered(d, [](const ConfigFields& f) { return f.mirror; }).value_or("");
}

const char* scopeName(platform::ConfigScope scope) {
    switch (scope) {
        case platform::ConfigScope::appOnly:
            return "appOnly";
        case platform::ConfigScope::session:
            return "session";
        case platform::ConfigScope::permanent:
            return "permanent";
    }
    // Covers a value outside the enumerators, so the caller gets a printable name in that case
    // too.
    return "unknown";
}

}  // namespace lumaren::sim
