/*
 * Models a monitor behind DDC/CI: its JSON form in the world, the messages a host sends it, the
 * replies it gives, and what a switch of its input does to the display. A write goes through
 * applySet(), which changes only the monitor record. scheduleInputEffect() then compares the
 * current input with the machine's own and queues a delayed commit in which the display leaves or
 * returns. landInputEffects() applies the same transitions to every display at once, without the
 * delay.
 */
#include "Platform/Sim/Monitor.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/WorldInteger.hpp"

namespace lumaren::sim {

using nlohmann::json;

const VcpFeature* MonitorRecord::feature(std::uint8_t code) const {
    auto it = vcp.find(code);
    return it == vcp.end() ? nullptr : &it->second;
}

bool MonitorRecord::isInput(std::uint16_t code) const {
    return std::find(inputs.begin(), inputs.end(), code) != inputs.end();
}

std::uint16_t MonitorRecord::currentInput() const {
    const auto* f = feature(Vcp::inputSource);
    // Only the low byte names the input, so 0x0F11 reads as 0x11. A monitor without the feature
    // reports 0, which counts as home when machineInput is 0 as well.
    return f ? f->current & 0xFF : 0;
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    char two[4];
    for (auto b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        if (!out.empty()) out += ' ';
        out += two;
    }
    return out;
}

namespace {

std::string codeKey(std::uint8_t code) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

}  // namespace

void to_json(json& j, const I2CTraits& t) {
    j = json{{"buses", t.buses}};
    // Without a monitor the key is left out, which from_json() reads back as no monitor.
    if (!t.monitor) return;
    const auto& m = *t.monitor;
    json vcp = json::object();
    for (const auto& [code, f] : m.vcp)
        vcp[codeKey(code)] = json{
            {"current", f.current}, {"max", f.max}, {"type", f.type}, {"supported", f.supported}};
    j["monitor"] = json{{"bus", m.bus},
                        {"vcp", vcp},
                        {"inputs", m.inputs},
                        {"machineInput", m.machineInput},
                        {"away", m.away}};
}

void from_json(const json& j, I2CTraits& t) {
    t.buses = readInteger(j, "buses", 8u);
    // Cleared first, and the new record is built apart in `m`, so input that throws halfway leaves
    // no monitor rather than a partly filled one.
    t.monitor.reset();
    auto it = j.find("monitor");
    if (it == j.end() || it->is_null()) return;
    MonitorRecord m;
    readInteger(it->at("bus"), m.bus);
    for (const auto& [key, f] : it->at("vcp").items()) {
        // The range check comes before the narrowing cast below; without it 0x110 would silently
        // land on code 0x10.
        auto code = parseVcpNumber(key);
        if (!code || *code > 0xFF)
            throw json::other_error::create(501, "not a VCP code: \"" + key + "\"", &j);
        VcpFeature feature;
        readInteger(f.at("current"), feature.current);
        readInteger(f.at("max"), feature.max);
        feature.type = readInteger(f, "type", std::uint8_t{0});
        feature.supported = f.value("supported", true);
        m.vcp[static_cast<std::uint8_t>(*code)] = feature;
    }
    if (auto inputs = it->find("inputs"); inputs != it->end())
        for (const auto& input : inputs->get_ref<const json::array_t&>())
            m.inputs.push_back(readInteger<std::uint16_t>(input));
    m.machineInput = readInteger(*it, "machineInput", std::uint16_t{0});
    m.away = it->value("away", false);
    t.monitor = std::move(m);
}

HostMessage parseHostMessage(std::span<const std::uint8_t> bytes) {
    // The kind is set only once framing, checksum and opcode all fit, so a malformed or unknown
    // message comes back as a default HostMessage.
    HostMessage message;
    // source, length, payload..., checksum; the length byte counts the payload.
    if (bytes.size() < 4 || bytes[0] != Ddc::kHostAddress) return message;
    // Source, length and checksum are the three bytes not counted: a 5-byte message has a payload
    // of 2, so its length byte must be 0x82.
    const std::size_t payload = bytes.size() - 3;
    if (bytes[1] != (0x80 | payload)) return message;
    // The checksum also covers the destination address, which is not among the bytes passed in, so
    // the sum starts from it.
    std::uint8_t sum = Ddc::kWriteAddress;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum ^= bytes[i];
    if (sum != bytes.back()) return message;
    // Each opcode is tied to its exact payload length, which is what keeps the reads of bytes[3]
    // to bytes[5] within the span.
    if (bytes[2] == 0x01 && payload == 2) {
        message.kind = HostMessage::Kind::get;
        message.code = bytes[3];
    } else if (bytes[2] == 0xF3 && payload == 3) {
        message.kind = HostMessage::Kind::capabilities;
        message.value = static_cast<std::uint16_t>(bytes[3] << 8 | bytes[4]);
    } else if (bytes[2] == 0x03 && payload == 4) {
        message.kind = HostMessage::Kind::set;
        message.code = bytes[3];
        message.value = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    }
    return message;
}

VcpReply vcpReply(std::uint8_t resultCode, std::uint8_t code, std::uint8_t type, std::uint16_t max,
                  std::uint16_t current) {
    // Length 0x88 announces the eight payload bytes at indexes 2 to 9. Index 10 holds the
    // checksum, filled in below, and the last byte stays 0 as padding.
    VcpReply r{Ddc::kWriteAddress,
               0x88,
               0x02,
               resultCode,
               code,
               type,
               static_cast<std::uint8_t>(max >> 8),
               static_cast<std::uint8_t>(max & 0xFF),
               static_cast<std::uint8_t>(current >> 8),
               static_cast<std::uint8_t>(current & 0xFF),
               0,
               0};
    std::uint8_t sum = Ddc::kReplyChecksumSeed;
    for (std::size_t i = 0; i < 10; ++i) sum ^= r[i];
    r[10] = sum;
    return r;
}

std::string capabilitiesString(const MonitorRecord& monitor) {
    std::string vcp;
    char two[4];
    auto add = [&](unsigned byte) {
        std::snprintf(two, sizeof two, "%02X", byte & 0xFF);
        vcp += two;
    };
    for (const auto& [code, f] : monitor.vcp) {
        // A code the monitor answers "unsupported" for is not among its capabilities.
        if (!f.supported) continue;
        if (!vcp.empty()) vcp += ' ';
        add(code);
        // Only the input source lists its values: inputs 0x11 and 0x0F add "(11 0F)" right after
        // the code.
        if (code != Vcp::inputSource || monitor.inputs.empty()) continue;
        vcp += '(';
        for (std::size_t i = 0; i < monitor.inputs.size(); ++i) {
            if (i) vcp += ' ';
            add(monitor.inputs[i]);
        }
        vcp += ')';
    }
    return "(prot(monitor)type(LCD)model(SIM)cmds(01 02 03 0C E3 F3)vcp(" + vcp + ")mccs_ver(2.1))";
}

std::vector<std::uint8_t> capabilitiesReply(const std::string& capabilities, std::uint16_t offset) {
    // An offset at or past the end gives an empty fragment, which tells a host reading piece by
    // piece that it has the whole string. The test also keeps the subtraction from wrapping.
    const std::size_t n = offset < capabilities.size()
                              ? std::min(Ddc::kCapabilitiesFragment, capabilities.size() - offset)
                              : 0;
    // The 3 counts the opcode and the two offset bytes, so a fragment of 10 characters has length
    // byte 0x8D.
    std::vector<std::uint8_t> r{Ddc::kWriteAddress, static_cast<std::uint8_t>(0x80 | (3 + n)), 0xE3,
                                static_cast<std::uint8_t>(offset >> 8),
                                static_cast<std::uint8_t>(offset & 0xFF)};
    for (std::size_t i = 0; i < n; ++i)
        r.push_back(static_cast<std::uint8_t>(capabilities[offset + i]));
    std::uint8_t sum = Ddc::kReplyChecksumSeed;
    for (auto b : r) sum ^= b;
    r.push_back(sum);
    return r;
}

VcpReply nullReply() {
    // The DDC/CI null message: length 0x80 means no payload, so 0xBE is already the checksum and
    // the rest is padding.
    return VcpReply{Ddc::kWriteAddress, 0x80, 0xBE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

std::optional<std::uint16_t> applySet(MonitorRecord& monitor, std::uint8_t code,
                                      std::uint16_t value) {
    auto it = monitor.vcp.find(code);
    if (it == monitor.vcp.end() || !it->second.supported) return std::nullopt;
    auto& f = it->second;
    if (code == Vcp::inputSource) {
        const std::uint16_t input = value & 0xFF;
        if (!monitor.isInput(input)) return std::nullopt;
        // The high byte is kept: with 0x0F11 current, setting 0x0112 to select a listed input 0x12
        // stores 0x0F12. The stored value is returned, so it can differ from the one asked for.
        f.current = static_cast<std::uint16_t>((f.current & 0xFF00) | input);
    } else {
        // Too large a value is clamped, not refused: 150 with a maximum of 100 stores 100.
        f.current = std::min(value, f.max);
    }
    return f.current;
}

namespace {

MonitorRecord* monitorOf(World& w, const std::string& key) {
    auto* rec = w.findKey(key);
    if (!rec || !rec->plugged || !rec->i2c || !rec->i2c->monitor) return nullptr;
    return &*rec->i2c->monitor;
}

using Events = std::vector<std::pair<std::string, nlohmann::json>>;

// Whether the display left; the only active display stays online, dark.
bool leaveIfAway(World& w, const std::string& key, Events& events) {
    auto* m = monitorOf(w, key);
    if (!m || m->away || m->currentInput() == m->machineInput) return false;
    // Computed afresh on each call, so it takes in what earlier calls in the same commit changed.
    const Layout layout = computeLayout(w);
    if (!layout.findKey(key)) return false;
    const json fields{{"display", w.findKey(key)->number}, {"key", key}, {"reason", "input"}};
    const bool anotherActive =
        std::any_of(layout.displays.begin(), layout.displays.end(),
                    [&](const DisplayState& s) { return s.key != key && s.active; });
    // The event is added although the result is false: leaveForInput() still logs it without
    // asking for a save, while landInputEffects() throws it away.
    if (!anotherActive) {
        events.emplace_back("display.dark", fields);
        return false;
    }
    m->away = true;
    events.emplace_back("display.leave", fields);
    return true;
}

bool returnIfHome(World& w, const std::string& key, Events& events) {
    auto* m = monitorOf(w, key);
    // Acts only on a display that is away and whose monitor shows the machine's input again, so a
    // repeated call does nothing.
    if (!m || !m->away || m->currentInput() != m->machineInput) return false;
    m->away = false;
    events.emplace_back(
        "display.return",
        json{{"display", w.findKey(key)->number}, {"key", key}, {"reason", "input"}});
    return true;
}

void leaveForInput(Core& core, const std::string& key) {
    core.commit([&](World& w, Core::Change& c) { c.save = leaveIfAway(w, key, c.events); });
}

void returnForInput(Core& core, const std::string& key) {
    core.commit([&](World& w, Core::Change& c) { c.save = returnIfHome(w, key, c.events); });
}

}  // namespace

bool landInputEffects(World& w, Events& events) {
    bool changed = false;
    for (const auto& d : w.displays) {
        const std::string key = d.key;
        // A monitor left dark as the only active display stays as it was, unrecorded.
        Events landed;
        // A display makes at most one transition per pass, as returnIfHome() is tried only when it
        // did not leave. Events reach the caller's list only if one happened.
        if (!leaveIfAway(w, key, landed) && !returnIfHome(w, key, landed)) continue;
        changed = true;
        events.insert(events.end(), landed.begin(), landed.end());
    }
    return changed;
}

// Must be called without the world mutex, which read() takes.
void scheduleInputEffect(Core& core, const std::string& key) {
    enum class Effect { none, leave, back };
    // Decides only whether something is worth queuing. If the input goes elsewhere at 0 s and home
    // at 1 s, the second call queues nothing, as the display is not away yet, and the leave due at
    // 3 s finds the monitor home and does nothing.
    const auto effect = core.read([&](const World& w, const Layout&) {
        const auto* rec = w.findKey(key);
        if (!rec || !rec->i2c || !rec->i2c->monitor) return Effect::none;
        const auto& m = *rec->i2c->monitor;
        const bool home = m.currentInput() == m.machineInput;
        if (!home && !m.away) return Effect::leave;
        if (home && m.away) return Effect::back;
        return Effect::none;
    });
    // Each effect looks again when it is due, so a quick switch back cancels it.
    if (effect == Effect::leave)
        core.scheduler().after(3.0, [&core, key] { leaveForInput(core, key); });
    else if (effect == Effect::back)
        core.scheduler().after(2.0, [&core, key] { returnForInput(core, key); });
}

}  // namespace lumaren::sim
