/*
 * Keeps the table of fault switches a simulated machine consults, turns typed text into settings,
 * and finds the setting that applies when a switch is read. Typed text goes through
 * parseFaultSwitch, which normalizes the name, finds its rule, then checks value and count
 * strictly. Reading goes through findFault or fireFault, which search the world's faults by exact
 * key and parse the stored text anew each time. That reading is looser than the typed check, so
 * faultSettingPastItsBound exists to report stored numbers outside the bounds. Both paths share
 * the same bounds and depend on names being in normalized form.
 */
#include "Platform/Sim/Faults.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "Platform/Sim/MonitorRecord.hpp"

namespace lumaren::sim {

namespace {

// A number as the machine reads it: all of the text as strtod takes it, "inf" and "nan" included.
std::optional<double> parseNumber(std::string_view text) {
    // strtod would read nothing from an empty text and leave end at its start, which the check
    // below would take for a full match and return 0.
    if (text.empty()) return std::nullopt;
    // strtod needs a terminated string, and a string_view need not end in one.
    std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // Trailing text refuses the whole value: "5ms" stops at "m" and gives nothing rather than 5.
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

// Allows at most one '@'. With none, find and rfind both give npos and still compare equal. The
// cast before isalnum is needed because a negative char is undefined there.
bool validName(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.front() == '@') return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '@' || c == '_' ||
              c == '-'))
            return false;
    return name.find('@') == name.rfind('@');
}

// What a switch's value may be. "ok" (not set) goes with every switch.
namespace Accepts {
// One bit each, so a rule can combine several kinds with |. A rule with no bits, such as
// login.status, takes just its own words and "ok".
enum : unsigned {
    onOff = 1u << 0,  // on, off, true, false, 1, 0
    refuse = 1u << 1,
    fail = 1u << 2,  // fail or fail:<code>
    hang = 1u << 3,
    delay = 1u << 4,  // delay:<seconds>
    absent = 1u << 5,
    never = 1u << 6,
    milliseconds = 1u << 7,
    probability = 1u << 8,
    whole = 1u << 9,  // a whole number of 0 or more, as `wholeMeaning` says
    vcpCode = 1u << 10,
    bus = 1u << 11,
    text = 1u << 12,
};
}

// The table fills these fields by position, so adding or moving one shifts the meaning of its
// rows. The views point at string literals, which outlive every use.
struct SwitchRule {
    std::string_view name;
    bool perDisplay = false;  // takes "@<display>"
    unsigned accepts = 0;
    std::vector<std::string_view> words = {};  // values of its own
    // Goes into messages for switches that accept `whole`; it has no part in deciding whether a
    // value is taken.
    std::string_view wholeMeaning = {};
    // Read on every use but never used up: a count would not run down.
    bool lasts = false;
    // The largest whole number it takes; the machine reads one as 32 bits at most.
    std::uint32_t wholeMost = std::numeric_limits<std::uint32_t>::max();
};

// Every switch the machine consults, with what each reads from its value. A switch the machine
// starts to consult belongs here too, or lumaren-sim and tests can't set it.
const std::vector<SwitchRule>& switches() {
    using namespace Accepts;
    constexpr unsigned failing = fail | refuse;
    constexpr unsigned blocking = hang | delay;
    // A bare number is in milliseconds and delay: is in seconds, so a quarter of a second is "250"
    // or "delay:0.25".
    constexpr unsigned timing = milliseconds | delay;
    constexpr unsigned nativeFunction = absent | failing | blocking;
    // Built once, on the first call, and constant afterwards, so the pointers findSwitch returns
    // stay valid.
    static const std::vector<SwitchRule> all = {
        {"ws.online", false, failing, {"empty"}},
        {"ws.active", false, failing, {"empty"}},
        {"ws.renumber", true, onOff},
        {"ws.uuid", true, absent},
        {"ws.modes", true, absent},
        {"ws.currentMode", true, absent},
        {"ws.modeTable", true, failing},
        {"ws.modeTableRecord", true, fail | whole, {}, "record index"},
        {"ws.config.begin", false, failing},
        {"ws.config.mode", true, failing},
        {"ws.config.origin", true, failing},
        {"ws.config.mirror", true, failing},
        {"ws.config.complete", false, failing | blocking},
        {"ws.privateSwitch", true, fail | never | delay},
        {"ws.rotate", true, failing},
        {"ws.reconfig", false, delay, {"drop"}},
        {"ws.reconfig.mergeBegin", false, onOff},
        // The machine resamples each channel to that many entries and the app reads them all:
        // past 65536 (all a 16-bit index reaches) it is no table a display has, only memory.
        {"ws.gamma.capacity", true, whole, {}, "table capacity", false, 65536},
        {"ws.gamma.set", true, failing | blocking},
        {"ws.gamma.readback", true, onOff, {"mismatch"}},
        {"wake.resetsGamma", false, onOff},
        {"sleep.dropsExternals", false, onOff},
        {"vd.create", false, failing},
        {"vd.apply", true, failing | blocking},
        {"vd.mint", true, never | delay},
        {"vd.number", true, whole, {}, "display number"},
        {"vd.outliveOwner", false, onOff},
        {"reg.walk", false, fail},
        {"reg.match", false, fail},
        {"reg.luminance", true, absent},
        {"reg.servicePort", true, absent},
        {"ddc.mute", true, onOff},
        {"ddc.null", true, onOff},
        {"ddc.badChecksum", true, onOff},
        {"ddc.wrongCode", true, onOff},
        {"ddc.noCapabilities", true, onOff},
        {"ddc.dropWrites", true, onOff},
        {"ddc.unsupported", true, vcpCode},
        {"ddc.maxZero", true, vcpCode},
        {"ddc.latency", true, timing},
        {"ddc.stall", true, timing},
        {"ddc.replyReady", true, timing, {}, {}, true},
        {"ddc.settle", true, timing, {}, {}, true},
        {"ddc.flaky", true, probability},
        {"ddc.bus", true, bus, {}, {}, true},
        {"ddc.location", true, text, {}, {}, true},
        {"nb.canChange", true, nativeFunction},
        {"nb.get", true, nativeFunction},
        {"nb.set", true, nativeFunction},
        {"nb.getLinear", true, nativeFunction},
        {"nb.setLinear", true, nativeFunction},
        {"nb.register", true, nativeFunction},
        {"nb.unregister", true, nativeFunction},
        {"nb.ambientEnabled", true, nativeFunction},
        {"nb.setAmbient", true, nativeFunction},
        {"nb.userBrightness", true, nativeFunction},
        {"nb.callbacks", false, onOff, {"drop"}},
        {"nb.infoDictionary", false, absent},
        {"login.register", false, failing | blocking},
        {"login.unregister", false, fail},
        {"login.status", false, 0, {"requiresApproval"}},
        {"sys.control", false, absent | fail},
        {"osd", false, absent},
        {"fx.blueLight", false, absent},
        {"fx.blueLight.status", false, absent | fail | blocking},
        {"fx.blueLight.setEnabled", false, absent},
        {"fx.blueLight.statusHandler", false, absent},
        {"fx.trueTone", false, absent},
        {"fx.trueTone.supported", false, absent},
        {"fx.trueTone.available", false, absent},
        {"fx.trueTone.enabled", false, absent},
        {"fx.trueTone.setEnabled", false, absent},
        {"fx.trueTone.statusHandler", false, absent},
        {"fx.appearance", false, absent},
        {"fx.appearance.get", false, absent | blocking},
        {"fx.appearance.setLegacy", false, absent},
        {"fx.appearance.setNotifying", false, absent},
        {"fx.transition", false, absent},
        {"fx.transition.postChange", false, absent},
        {"fx.trueToneStaleAfterWake", false, onOff},
        {"panel", false, absent},
        {"panel.unlisted", true, onOff},
        {"panel.hdr", true, refuse | delay},
        {"edr.device", false, absent},
        {"edr.noFrame", true, onOff},
        {"edr.presentStall", true, onOff},
        {"cm", false, absent, {}, {}, true},
        {"cm.set", true, never | delay},
        {"cm.noSetter", true, onOff, {}, {}, true},
        {"cm.noUpdate", true, onOff, {}, {}, true},
        {"cm.modeField", true, text, {}, {}, true},
        {"cp.constants", false, absent},
        {"cp.set", false, failing | blocking},
        {"admin.answer", false, fail | hang, {"approve", "cancel", "deny"}},
        {"admin.create", false, fail},
        {"input.tapTimeout", false, onOff},
        {"input.tapDisableByUser", false, onOff},
        {"audio.default", false, fail},
        {"audio.transport", false, fail},
        {"screens.edrRamp", true, never | delay, {}, {}, true},
        {"power.create", false, fail},
        {"ws.disconnect", true, failing | blocking},
        {"ws.reconnect", true, failing | blocking},
        {"input.monitor", true, refuse},
        {"glass.filters", false, absent},
        {"glass.backdrop", false, absent},
        {"glass.shapes", false, absent},
        {"glass.view", false, absent},
        {"glass.viewLayers", false, never},
        {"spaces", false, absent, {}, {}, true},
        {"spaces.strand", true, onOff, {}, {}, true},
        {"writableSystemPaths", false, onOff, {}, {}, true},
        {"wallpaper", true, absent},
        {"sampler.unconvertible", false, onOff},
    };
    return all;
}

// Compares the whole name, so callers cut off "@<display>" first. The search stops at the first
// match: a second row with the same name would have no effect. Null means the name is not in the
// table.
const SwitchRule* findSwitch(std::string_view name) {
    for (const auto& rule : switches())
        if (rule.name == name) return &rule;
    return nullptr;
}

// How far a number a value carries may go: what the machine can wait, fail with or hold.
struct Bound {
    // Both ends are included.
    double least;
    double most;
    bool contains(double v) const { return v >= least && v <= most; }  // never NaN
};

// A double holds every 32-bit integer exactly, so the limits lose nothing here, and a number
// within them can be cast to int32 with a defined result.
constexpr Bound kCodeBound{std::numeric_limits<std::int32_t>::min(),
                           std::numeric_limits<std::int32_t>::max()};
constexpr Bound kDelayBound{0, kLongestFaultSeconds};
constexpr int kMostCount = std::numeric_limits<int>::max();

// Goes through an integer because to_string on a double would add decimals, as in "255.000000". A
// fraction would be cut off, and the number has to fit 64 bits.
std::string wholeText(double v) {
    return std::to_string(static_cast<std::int64_t>(v));
}

const std::string& countTakes() {
    static const std::string text = "count:<n> from 1 to " + std::to_string(kMostCount);
    return text;
}

// A kind of value that carries a number: where it stands, its bound and how messages say it.
struct NumberKind {
    std::string_view prefix;  // "fail:" and "delay:" lead their number; the others are one
    Bound bound;
    std::string takes;
};

// Expects a single bit, not a combination: whatever has no case of its own is treated as `whole`.
// The message text is made from the same bound that is checked, so for most kinds the two change
// together.
NumberKind numberKind(const SwitchRule& rule, unsigned kind) {
    using namespace Accepts;
    // Derived from the bound in seconds so that both ways of writing a delay reach the same
    // longest wait.
    const double ms = kDelayBound.most * 1000;
    switch (kind) {
        case fail:
            return {"fail:", kCodeBound,
                    "fail:<code from " + wholeText(kCodeBound.least) + " to " +
                        wholeText(kCodeBound.most) + ">"};
        case delay:
            return {"delay:", kDelayBound,
                    "delay:<seconds from 0 to " + wholeText(kDelayBound.most) + ">"};
        case milliseconds:
            return {"", {0, ms}, "<milliseconds from 0 to " + wholeText(ms) + ">"};
        case probability:
            return {"", {0, 1}, "<probability from 0 to 1>"};
        case bus:
            return {"", {0, 0xFF}, "<bus number up to 255>"};
        // The rule supplies the limit and the wording: ws.gamma.capacity gives a bound of 0 to
        // 65536 and "<table capacity up to 65536>".
        default:  // whole
            return {
                "",
                {0, static_cast<double>(rule.wholeMost)},
                "<" + std::string(rule.wholeMeaning) + " up to " + wholeText(rule.wholeMost) + ">"};
    }
}

// What a value of the switch's own kinds is past, when it carries a number the machine would
// read beyond its bound: how that kind is said, with the bound.
std::optional<std::string> pastBound(const SwitchRule& rule, std::string_view v) {
    using namespace Accepts;
    // The first kind whose number is out of bounds decides the answer. For ddc.latency, "-5" lacks
    // the delay: prefix, then reads as milliseconds below 0, so the milliseconds text comes back.
    // A value with no number in it, such as "fast", gives nullopt, which does not mean that the
    // switch accepts it.
    for (unsigned kind : {fail, delay, milliseconds, probability, whole, bus}) {
        if (!(rule.accepts & kind)) continue;
        const auto k = numberKind(rule, kind);
        // Every text starts with an empty prefix, so kinds that are a bare number pass this test.
        if (!v.starts_with(k.prefix)) continue;
        // Uses the machine's looser reading on purpose: "inf" and "nan" count as numbers here and
        // fall outside every bound.
        if (auto n = parseNumber(v.substr(k.prefix.size())); n && !k.bound.contains(*n))
            return k.takes;
    }
    return std::nullopt;
}

// A plain decimal number, finite.
std::optional<double> decimal(std::string_view text) {
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars also reads "inf" and "nan", hence the isfinite test. Unlike strtod it takes no
    // leading space, plus sign or 0x prefix.
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// The type sets the range: integer<std::uint32_t> refuses "-1" and "4294967296", the latter
// because from_chars reports overflow. The text has to be digits to its end, so "1.5" is refused
// too.
template <class T>
std::optional<T> integer(std::string_view text) {
    T v{};
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

// The strict check for typed settings. Each test can only accept, so a value passes if any one of
// the rule's kinds or words fits. Words are compared exactly, including case.
bool acceptsValue(const SwitchRule& rule, std::string_view v) {
    using namespace Accepts;
    const unsigned a = rule.accepts;
    if (v == "ok") return true;
    for (auto word : rule.words)
        if (v == word) return true;
    if ((a & onOff) &&
        (v == "on" || v == "off" || v == "true" || v == "false" || v == "1" || v == "0"))
        return true;
    if ((a & refuse) && v == "refuse") return true;
    // A colon has to be followed by a whole 32-bit number: "fail" and "fail:-3" pass, "fail:" and
    // "fail:1.5" do not.
    if ((a & fail) &&
        (v == "fail" || (v.starts_with("fail:") && integer<std::int32_t>(v.substr(5)))))
        return true;
    if ((a & hang) && v == "hang") return true;
    if ((a & delay) && v.starts_with("delay:")) {
        auto s = decimal(v.substr(6));
        if (s && kDelayBound.contains(*s)) return true;
    }
    if ((a & absent) && v == "absent") return true;
    if ((a & never) && v == "never") return true;
    // These two may have a fraction: ddc.flaky takes "0.25" but not "1.5".
    for (unsigned kind : {milliseconds, probability})
        if (a & kind)
            if (auto n = decimal(v); n && numberKind(rule, kind).bound.contains(*n)) return true;
    // Parsed as an unsigned integer first, then held to the switch's own limit: ws.gamma.capacity
    // takes 65536 and refuses 65537.
    for (unsigned kind : {whole, bus})
        if (a & kind)
            if (auto n = integer<std::uint32_t>(v); n && numberKind(rule, kind).bound.contains(*n))
                return true;
    if (a & vcpCode) {
        auto code = parseVcpNumber(std::string(v));
        // A code has to fit one byte, even where parseVcpNumber can read a larger number.
        if (code && *code <= 0xFF) return true;
    }
    return (a & text) && !v.empty();
}

// "a, b or c": what a switch takes, for messages.
std::string describeValues(const SwitchRule& rule) {
    using namespace Accepts;
    std::vector<std::string> parts;
    for (auto word : rule.words) parts.emplace_back(word);
    // The order here is the order in the message, after the switch's own words. nb.get reads
    // "absent, refuse, fail[:<code>], hang or delay:<seconds>". A new bit in Accepts needs a row
    // here, or messages leave it out.
    const std::pair<unsigned, std::string> kinds[] = {
        {onOff, "on or off"},
        {absent, "absent"},
        {never, "never"},
        {refuse, "refuse"},
        {fail, "fail[:<code>]"},
        {hang, "hang"},
        {milliseconds, "<milliseconds>"},
        {delay, "delay:<seconds>"},
        {probability, "<probability from 0 to 1>"},
        {whole, "<" + std::string(rule.wholeMeaning) + ">"},
        {vcpCode, "<VCP code>"},
        {bus, "<bus number up to 255>"},
        {text, "<text>"},
    };
    for (const auto& [kind, words] : kinds)
        if (rule.accepts & kind) parts.push_back(words);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The last part is joined with "or" and the earlier ones with commas; with two parts there
        // is just the "or".
        if (i > 0) out += i + 1 == parts.size() ? " or " : ", ";
        out += parts[i];
    }
    return out;
}

}  // namespace

// Classifies by the text alone, without knowing the switch, and does not fail: whatever it does
// not recognize becomes Kind::value. The full text is kept in every case, because number() and
// isOn() read it.
FaultValue FaultValue::parse(std::string_view text) {
    FaultValue v;
    v.text = std::string(text);
    if (text == "ok")
        v.kind = Kind::ok;
    else if (text == "refuse")
        v.kind = Kind::refuse;
    else if (text == "hang")
        v.kind = Kind::hang;
    else if (text == "absent")
        v.kind = Kind::absent;
    else if (text == "never")
        v.kind = Kind::never;
    else if (text == "fail" || text.starts_with("fail:")) {
        // The kind is set before the code is read, so "fail:" or a code out of range is still a
        // failure, with the code left at its default.
        v.kind = Kind::fail;
        // The length test also guards substr, which throws for plain "fail", as 5 is past its 4
        // characters. The bound has to be checked before the cast, since converting a double out
        // of range is undefined.
        if (text.size() > 5)
            if (auto code = parseNumber(text.substr(5)); code && kCodeBound.contains(*code))
                v.code = static_cast<std::int32_t>(*code);
    } else if (text.starts_with("delay:")) {
        // A delay outside the bound is kept as a plain value, so a Kind::delay made here has
        // seconds from 0 to the longest allowed: "delay:2.5" gives 2.5, "delay:-1" gives
        // Kind::value.
        if (auto s = parseNumber(text.substr(6)); s && kDelayBound.contains(*s)) {
            v.kind = Kind::delay;
            v.seconds = *s;
        } else {
            v.kind = Kind::value;
        }
    } else {
        v.kind = Kind::value;
    }
    return v;
}

// Reads the whole text, so "250" gives 250 and "delay:2" gives nothing. No bound is applied: the
// result can be negative, infinite or NaN.
std::optional<double> FaultValue::number() const {
    return parseNumber(text);
}

// Anything not listed counts as on, including "absent", "fail" and an empty text.
bool FaultValue::isOn() const {
    return !(kind == Kind::ok || text == "off" || text == "false" || text == "0");
}

// Goes from the narrowest name to the widest: for display number 3, ws.rotate@<key>, then
// ws.rotate@3, then ws.rotate. It leaves counts alone; fireFault is the one that uses them up. The
// name passed in must have no "@" part.
std::optional<FaultHit> findFault(const World& world, std::string_view name,
                                  const DisplayRecord* display) {
    auto lookup = [&](const std::string& key) -> std::optional<FaultHit> {
        auto it = world.faults.find(key);
        if (it == world.faults.end()) return std::nullopt;
        // The hit carries the key that matched, display part included, which fireFault needs to
        // find the same entry again.
        FaultHit hit{key, FaultValue::parse(it->second.value)};
        // "ok" is treated as no entry, so the search goes on: "ok" for one display does not shield
        // it from a setting for the whole machine.
        if (hit.value.kind == FaultValue::Kind::ok) return std::nullopt;
        return hit;
    };
    const std::string base(name);
    if (display) {
        if (auto hit = lookup(base + "@" + display->key)) return hit;
        if (auto hit = lookup(base + "@" + std::to_string(display->number))) return hit;
    }
    return lookup(base);
}

// Sets `consumed` to true when a count went down and otherwise leaves it as it was, so the caller
// must initialize it and may share one flag across several calls.
std::optional<FaultHit> fireFault(World& world, std::string_view name, const DisplayRecord* display,
                                  bool& consumed) {
    auto hit = findFault(world, name, display);
    if (!hit) return hit;
    // The lookup just succeeded with this key and nothing has changed the map since, so the entry
    // is there.
    auto it = world.faults.find(hit->name);
    if (it->second.count) {
        consumed = true;
        // With a count of 2, the first use leaves 1 and the second reaches 0 and removes the
        // entry. The hit was built beforehand, so that last use still takes effect. An entry
        // without a count stays.
        if (--*it->second.count <= 0) world.faults.erase(it);
    }
    return hit;
}

std::optional<std::string> faultSettingPastItsBound(std::string_view name, std::string_view value,
                                                    std::optional<int> count) {
    // Without an '@', find gives npos and substr keeps the whole name.
    const std::string base(name.substr(0, name.find('@')));
    const auto* rule = findSwitch(base);
    if (!rule) return std::nullopt;
    // Checks ranges and nothing else: ddc.flaky with "1.5" is reported, while "often" is not. The
    // value comes first, so when both value and count are out of bounds just the value is named.
    if (auto takes = pastBound(*rule, value))
        return ": \"" + std::string(value) + "\" is out of range: " + base + " takes " + *takes;
    // The count is already an int, so its upper limit cannot be passed and the lower one is all
    // there is to test.
    if (count && *count < 1)
        return "/count: " + std::to_string(*count) + " is out of range: " + base + " takes " +
               countTakes();
    return std::nullopt;
}

// Brings a name to the form findFault builds its keys in: "ddc.mute@0x10" becomes "ddc.mute@16". A
// name stored any other way would not match by display number.
tl::expected<std::string, std::string> normalizeFaultName(std::string_view text) {
    std::string name(text);
    // Display numbers may be written in hex; the machine matches them in decimal.
    if (auto at = name.find('@'); at != std::string::npos) {
        const std::string target = name.substr(at + 1);
        if (target.empty()) return tl::unexpected("no display after @ in " + name);
        if (target.starts_with("0x") || target.starts_with("0X")) {
            std::uint32_t number = 0;
            // from_chars does not accept a 0x prefix even in base 16, so reading starts after it.
            // A number over 32 bits is an error here.
            auto [p, ec] =
                std::from_chars(target.data() + 2, target.data() + target.size(), number, 16);
            if (target.size() == 2 || ec != std::errc() || p != target.data() + target.size())
                return tl::unexpected("not a display number: " + target);
            name = name.substr(0, at + 1) + std::to_string(number);
        } else if (auto number = integer<std::uint32_t>(target)) {
            // A target that is not a decimal 32-bit number is left as written, since it may be a
            // display's key.
            name = name.substr(0, at + 1) + std::to_string(*number);  // "007" is 7
        }
    }
    // Runs on the rewritten name, and also catches a second '@', which the code above leaves
    // inside the target.
    if (!validName(name)) return tl::unexpected("not a fault switch: \"" + name + "\"");
    return name;
}

// Nothing means the switch is set for the whole machine.
std::optional<std::string> faultTarget(std::string_view name) {
    const auto at = name.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(name.substr(at + 1));
}

// Checks run from name to value to count and stop at the first error, so each step can rely on the
// earlier ones: the rule is known before its values are described.
tl::expected<FaultSwitch, std::string> parseFaultSwitch(std::string_view switchText,
                                                        std::string_view countText) {
    // Splits at the first '=', so any later one belongs to the value.
    const auto eq = switchText.find('=');
    const bool valueGiven = eq != std::string_view::npos;
    auto name = normalizeFaultName(switchText.substr(0, eq));
    if (!name) return tl::unexpected(name.error());
    FaultSwitch parsed;
    parsed.name = *name;
    // A bare name stands for "on"; the check below asks for a value if the switch does not take
    // that.
    parsed.setting.value = valueGiven ? std::string(switchText.substr(eq + 1)) : "on";

    const std::string base = parsed.name.substr(0, parsed.name.find('@'));
    const auto* rule = findSwitch(base);
    if (!rule) return tl::unexpected("no fault switch named \"" + base + "\"");
    if (!rule->perDisplay && faultTarget(parsed.name))
        return tl::unexpected(base + " acts on the whole machine: it takes no @<display>");
    if (parsed.setting.value.empty() || (!valueGiven && !acceptsValue(*rule, "on")))
        return tl::unexpected(base + " needs a value: " + describeValues(*rule));
    // A number out of bounds gets the message with the limit: ws.gamma.capacity=70000 says "<table
    // capacity up to 65536>". Other refusals, such as "big", list what the switch takes.
    if (!acceptsValue(*rule, parsed.setting.value))
        return tl::unexpected(
            base + " takes " +
            pastBound(*rule, parsed.setting.value).value_or(describeValues(*rule)) + ", not \"" +
            parsed.setting.value + "\"");

    // An empty text means no count was given, so the setting is not used up.
    if (!countText.empty()) {
        if (!countText.starts_with("count:"))
            return tl::unexpected("expected count:<n>, got " + std::string(countText));
        const auto n = integer<int>(countText.substr(6));
        if (!n || *n <= 0)
            return tl::unexpected(base + " takes " + countTakes() + ", not \"" +
                                  std::string(countText) + "\"");
        // Such switches are read over and over without using up a count, so one would promise an
        // end that does not come.
        if (rule->lasts)
            return tl::unexpected(base + " holds until it is cleared: it takes no count");
        parsed.setting.count = *n;
    }
    return parsed;
}

}  // namespace lumaren::sim
