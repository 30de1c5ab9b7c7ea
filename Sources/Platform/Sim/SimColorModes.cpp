/*
 * Answers colour mode queries from a snapshot of a display and carries out mode switches in two
 * steps. A display object reads the world when it is made and again on update(), so a switch shows
 * in its getters only after an update. setCurrentMode checks the asked id against a fresh reading,
 * logs the request and schedules a second commit, which stores the selection if the display still
 * shows the same timing. settleColorModes drops selections whose timing no longer holds, and the
 * JSON functions save and restore the state.
 */
#include "Platform/Sim/SimColorModes.hpp"

#include "Platform/Sim/SimEdr.hpp"
#include "Platform/Sim/WorldInteger.hpp"

#include <cmath>
#include <string>

namespace lumaren::sim {

using platform::ColorModeObject;
using platform::DisplayID;
using platform::PropertyValue;

namespace {

// In seconds: the wait between a request and its effect, unless a cm.set fault brings its own.
constexpr double kSwitchDelay = 0.5;

struct OfferedMode {
    std::uint64_t id = 0;
    ColorTiming timing;
    // Index into the display's list of encodings. It is also part of the mode id, so reordering
    // that list changes what an id refers to.
    std::size_t encoding = 0;
};

ColorTiming timingOf(const ModeEntry& mode) {
    return {mode.pixelWidth(), mode.pixelHeight(), mode.refreshRate()};
}

// Stable for one timing and encoding, whatever else the display offers.
std::uint64_t modeId(const ColorTiming& t, std::size_t encoding) {
    // Rounded to whole hundredths of a hertz, so tiny differences do not change the id: 59.94 and
    // 59.9401 both give 5994. A negative rate counts as 0.
    const auto centiHz = static_cast<std::uint64_t>(std::llround(std::max(0.0, t.refresh) * 100));
    // From the top: width, height, rate, encoding. Masking the width to 15 bits keeps the highest
    // bit clear, so the id survives the cast to a signed integer in objectFor. 1920x1080 at 60 Hz
    // with encoding 1 gives 0x0780, 0x0438, 0x001770 and 0x01, together 0x0780043800177001.
    return (static_cast<std::uint64_t>(t.width & 0x7FFF) << 48) |
           (static_cast<std::uint64_t>(t.height & 0xFFFF) << 32) | ((centiHz & 0xFFFFFF) << 8) |
           (encoding & 0xFF);
}

// Every 1x timing the display lists, and the one it shows should it have no 1x twin.
std::vector<ColorTiming> timingsOf(const DisplayRecord& d, const DisplayState& shown) {
    std::vector<ColorTiming> out;
    // Several modes can share one size and rate; a timing kept twice would offer the same ids
    // twice.
    auto add = [&](const ColorTiming& t) {
        if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    };
    for (const auto& m : d.modes)
        if (m.listed && m.usable && !m.lowResDup && m.density == 1.0f) add(timingOf(m));
    // Keeps the mode in effect among the offered ones, so that setCurrentMode can find its id.
    if (shown.mode) add(timingOf(*shown.mode));
    return out;
}

// The first mode with this flag bit wins. With none, readDisplay falls back to the timing shown
// now.
std::optional<ColorTiming> nativeTiming(const DisplayRecord& d) {
    for (const auto& m : d.modes)
        if (m.flags & 0x02000000u) return timingOf(m);
    return std::nullopt;
}

// Gives an index that is valid for any non-empty list; callers must rule out an empty one. With
// three encodings, selected 5 and preferred 2 give 2, while selected 5 and preferred 7 give 0.
std::size_t encodingInEffect(const ColorModeState& s) {
    if (s.selected && s.selected->encoding < s.encodings.size()) return s.selected->encoding;
    return s.preferred < s.encodings.size() ? s.preferred : 0;
}

// What one reading of a display object holds.
struct Reading {
    // Can be set while everything below is empty: a real display without encodings still tells
    // whether it is external.
    std::optional<bool> external;
    std::optional<ColorModeObject> current;
    std::optional<ColorModeObject> preferred;
    std::optional<std::vector<ColorModeObject>> available;
    // Runs parallel to available, in the same order. It keeps the timing and encoding index that
    // setCurrentMode needs once it has matched an id.
    std::vector<OfferedMode> offered;
};

// Builds each object as SDR; readDisplay adjusts the current one afterwards. A name in dropped
// removes that property, so later code must check that a property is still there before assigning
// it, or it would bring a dropped one back.
ColorModeObject objectFor(const OfferedMode& m, const ColorEncoding& e,
                          const std::string& dropped) {
    ColorModeObject o{
        {"internalRepresentation", PropertyValue(static_cast<std::int64_t>(m.id))},
        {"width", PropertyValue(static_cast<std::int64_t>(m.timing.width))},
        {"height", PropertyValue(static_cast<std::int64_t>(m.timing.height))},
        {"refreshRate", PropertyValue(m.timing.refresh)},
        {"bitDepth", PropertyValue(static_cast<std::int64_t>(e.bitDepth))},
        {"colorMode", PropertyValue(e.colorMode)},
        {"hdrMode", PropertyValue("SDR")},
        {"isVRR", PropertyValue(false)},
    };
    if (!dropped.empty()) o.erase(dropped);
    return o;
}

// Returns early with what is known so far: nothing for a display that is missing, virtual or out
// of the layout, and only external for one without encodings or a shown mode. It works on the
// world and layout passed in, so it can run inside a read as well as a commit.
Reading readDisplay(const World& w, const Layout& l, DisplayID number) {
    Reading r;
    const auto* d = w.find(number);
    const auto* shown = l.find(number);
    if (!d || !shown || d->isVirtual()) return r;
    r.external = d->kind == DisplayKind::external;
    if (!d->colorModes || d->colorModes->encodings.empty() || !shown->mode) return r;
    const auto& state = *d->colorModes;
    std::string dropped;
    if (auto hit = findFault(w, "cm.modeField", d)) dropped = hit->value.text;

    const auto timings = timingsOf(*d, *shown);
    // Each timing is paired with each encoding, so 3 timings and 2 encodings give 6 modes, grouped
    // by timing.
    std::vector<ColorModeObject> available;
    for (const auto& t : timings)
        for (std::size_t e = 0; e < state.encodings.size(); ++e) {
            OfferedMode m{modeId(t, e), t, e};
            r.offered.push_back(m);
            available.push_back(objectFor(m, state.encodings[e], dropped));
        }
    r.available = std::move(available);

    const auto current = timingOf(*shown->mode);
    const auto inEffect = encodingInEffect(state);
    r.current = objectFor({modeId(current, inEffect), current, inEffect}, state.encodings[inEffect],
                          dropped);
    const auto preferredTiming = nativeTiming(*d).value_or(current);
    const auto preferred = state.preferred < state.encodings.size() ? state.preferred : 0;
    r.preferred = objectFor({modeId(preferredTiming, preferred), preferredTiming, preferred},
                            state.encodings[preferred], dropped);
    // A display in HDR reports its modes as HDR ones.
    if (hdrPotential(*d) && r.current && r.current->count("hdrMode"))
        (*r.current)["hdrMode"] = PropertyValue("HDR10");
    return r;
}

class SimColorModeDisplay final : public platform::ColorModeDisplay {
public:
    SimColorModeDisplay(const std::shared_ptr<Core>& core, DisplayID number)
        : core_(core), number_(number) {
        read(*core);
    }

    DisplayID displayNumber() const override { return number_; }
    std::optional<bool> external() const override { return reading_.external; }

    bool respondsToUpdate() const override { return !switchedOn("cm.noUpdate"); }
    // If the fault is on or the core is gone, the earlier reading stays in place.
    void update() override {
        if (!respondsToUpdate()) return;
        if (auto core = core_.lock()) read(*core);
    }
    bool respondsToSetCurrentMode() const override { return !switchedOn("cm.noSetter"); }
    void setCurrentMode(const ColorModeObject& mode) override;

    std::optional<ColorModeObject> currentMode() const override { return reading_.current; }
    std::optional<std::vector<ColorModeObject>> availableModes() const override {
        return reading_.available;
    }
    std::optional<ColorModeObject> preferredMode() const override { return reading_.preferred; }

private:
    void read(Core& core) {
        reading_ =
            core.read([&](const World& w, const Layout& l) { return readDisplay(w, l, number_); });
    }
    // Asked anew on each call, so a fault set later takes effect on existing objects. A core that
    // is gone counts as not switched on.
    bool switchedOn(const char* name) const {
        auto core = core_.lock();
        if (!core) return false;
        return core->read([&](const World& w, const Layout&) {
            auto hit = findFault(w, name, w.find(number_));
            return hit && hit->value.isOn();
        });
    }

    CoreRef core_;
    const DisplayID number_;
    Reading reading_;
};

// Only the id in the mode object counts; its other properties are ignored. An unknown or missing
// id is logged with known set to false and changes nothing.
void SimColorModeDisplay::setCurrentMode(const ColorModeObject& mode) {
    auto core = core_.lock();
    if (!core || !respondsToSetCurrentMode()) return;
    auto it = mode.find("internalRepresentation");
    const auto asked = it == mode.end() ? std::nullopt : it->second.integer();
    std::optional<OfferedMode> target;
    std::string key;
    core->commit([&](World& w, Core::Change& c) {
        // This step only logs the request, so the world has nothing new to save.
        c.save = false;
        const auto layout = computeLayout(w);
        // Resolved against the world as it is now, because reading_ may be older than the latest
        // change.
        const auto now = readDisplay(w, layout, number_);
        for (const auto& m : now.offered)
            if (asked && m.id == static_cast<std::uint64_t>(*asked)) target = m;
        nlohmann::json fields{{"display", number_}};
        if (asked) fields["id"] = static_cast<std::uint64_t>(*asked);
        if (target) {
            // The lookups cannot come back empty here: target was just found by reading this
            // display in the same commit.
            const auto& e = w.find(number_)->colorModes->encodings[target->encoding];
            fields["colorMode"] = e.colorMode;
            fields["bitDepth"] = e.bitDepth;
            key = w.find(number_)->key;
        } else {
            fields["known"] = false;
        }
        c.record("colormode.set", std::move(fields));
    });
    if (!target) return;
    double delay = kSwitchDelay;
    // The request is already logged at this point. A fault of kind never ends it there, a delay of
    // 2 s replaces the usual 0.5 s, and other kinds leave the usual wait.
    if (auto hit = core->fault("cm.set", number_)) {
        if (hit->value.kind == FaultValue::Kind::never) return;
        if (hit->value.kind == FaultValue::Kind::delay) delay = hit->value.seconds;
    }
    // A plain pointer takes no share in the core, so a pending switch does not keep it alive; the
    // task must not run once the core is gone.
    Core* machine = core.get();
    const auto chosen = *target;
    core->scheduler().after(delay, [machine, key, chosen] {
        machine->commit([&](World& w, Core::Change& c) {
            // Stays false on the early return and is set to true only after the selection is
            // stored.
            c.save = false;
            auto* rec = w.findKey(key);
            const auto layout = computeLayout(w);
            const auto* shown = layout.findKey(key);
            // Gone or at another timing meanwhile: the switch comes to nothing.
            if (!rec || !rec->colorModes || !shown || !shown->mode ||
                !(timingOf(*shown->mode) == chosen.timing) ||
                chosen.encoding >= rec->colorModes->encodings.size())
                return;
            // The timing is stored with the encoding so that settleColorModes can tell when the
            // choice no longer applies.
            rec->colorModes->selected = ColorModeSelection{chosen.encoding, chosen.timing};
            const auto& e = rec->colorModes->encodings[chosen.encoding];
            c.record("colormode.effective", {{"display", rec->number},
                                             {"id", chosen.id},
                                             {"colorMode", e.colorMode},
                                             {"bitDepth", e.bitDepth}});
            c.save = true;
        });
    });
}

}  // namespace

// An empty optional means the core is gone or the service is absent through the cm fault; an empty
// list means there is no display other than virtual ones.
std::optional<std::vector<std::shared_ptr<platform::ColorModeDisplay>>> SimColorModes::displays() {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    const auto numbers =
        core->read([&](const World& w, const Layout& l) -> std::optional<std::vector<DisplayID>> {
            if (auto hit = findFault(w, "cm", nullptr);
                hit && hit->value.kind == FaultValue::Kind::absent)
                return std::nullopt;
            std::vector<DisplayID> out;
            for (const auto& s : l.displays)
                if (!s.isVirtual) out.push_back(s.number);
            return out;
        });
    if (!numbers) return std::nullopt;
    std::vector<std::shared_ptr<platform::ColorModeDisplay>> out;
    // Made after the read above has ended, since each constructor starts a read of its own.
    for (auto number : *numbers) out.push_back(std::make_shared<SimColorModeDisplay>(core, number));
    return out;
}

// Lets encodingInEffect use a remaining selection without checking its timing. A choice made at 60
// Hz is cleared when the display goes to 120 Hz, the preferred encoding applies again, and going
// back to 60 Hz does not restore the choice.
void settleColorModes(World& world, const Layout& layout) {
    for (auto& d : world.displays) {
        if (!d.colorModes || !d.colorModes->selected) continue;
        const auto* shown = layout.findKey(d.key);
        if (!shown || !shown->mode || !(timingOf(*shown->mode) == d.colorModes->selected->timing))
            d.colorModes->selected.reset();
    }
}

void to_json(nlohmann::json& j, const ColorModeState& s) {
    auto encodings = nlohmann::json::array();
    for (const auto& e : s.encodings)
        encodings.push_back({{"colorMode", e.colorMode}, {"bitDepth", e.bitDepth}});
    j = nlohmann::json{{"encodings", encodings}, {"preferred", s.preferred}};
    // The timing is an array of width, height and refresh rate, in the order from_json reads it.
    // Without a selection the key is left out.
    if (s.selected)
        j["selected"] = {
            {"encoding", s.selected->encoding},
            {"timing",
             {s.selected->timing.width, s.selected->timing.height, s.selected->timing.refresh}}};
    // Read by people (lumaren-sim show), never read back.
    if (!s.encodings.empty()) {
        const auto& e = s.encodings[encodingInEffect(s)];
        j["current"] = {{"colorMode", e.colorMode}, {"bitDepth", e.bitDepth}};
    }
}

// Starts from a fresh state, so nothing of the old one remains. The encodings are required, while
// preferred falls back to 0 and a missing or null selection means none. Indices are not checked
// against the list here; encodingInEffect copes with those out of range.
void from_json(const nlohmann::json& j, ColorModeState& s) {
    s = ColorModeState{};
    for (const auto& e : j.at("encodings"))
        s.encodings.push_back(
            {e.at("colorMode").get<std::string>(), readInteger<int>(e.at("bitDepth"))});
    s.preferred = readInteger(j, "preferred", std::size_t{0});
    if (auto it = j.find("selected"); it != j.end() && !it->is_null()) {
        const auto& t = it->at("timing");
        s.selected =
            ColorModeSelection{readInteger<std::size_t>(it->at("encoding")),
                               {readInteger<std::uint32_t>(t.at(0)),
                                readInteger<std::uint32_t>(t.at(1)), readReal<double>(t.at(2))}};
    }
}

}  // namespace lumaren::sim
