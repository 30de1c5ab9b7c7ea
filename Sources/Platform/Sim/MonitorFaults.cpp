/*
 * Runs one display's Gets and Sets through the world's fault switches. A Set can be dropped before
 * it reaches the table, while a Get's answer is bent step by step: support, maximum, then the
 * reply's own bytes. Hits, saves and log lines gather in the shared change, and an input change's
 * effect waits in its after list.
 */
#include "Platform/Sim/MonitorFaults.hpp"

#include <algorithm>

namespace lumaren::sim {

double millisecondsOf(const FaultValue& v) {
    if (v.kind == FaultValue::Kind::delay) return v.seconds * 1000;
    // Text that is no number counts as 0, and so does a negative one.
    return std::max(0.0, v.number().value_or(0));
}

bool namesCode(const FaultValue& v, std::uint8_t code) {
    auto n = parseVcpNumber(v.text);
    return n && *n == code;
}

std::optional<FaultHit> MonitorFaults::fire(std::string_view name) {
    bool consumed = false;
    auto hit = fireFault(w_, name, &rec_, consumed);
    // A switch can be used up or merely hit, so saving depends on consumed alone.
    if (consumed) c_.save = true;
    if (hit) c_.record("fault.hit", {{"switch", hit->name}, {"value", hit->value.text}});
    return hit;
}

bool MonitorFaults::fireOn(std::string_view name) {
    auto hit = fire(name);
    return hit && hit->value.isOn();
}

double MonitorFaults::replyReadySeconds() const {
    if (auto hit = findFault(w_, "ddc.replyReady", &rec_)) return millisecondsOf(hit->value) / 1000;
    return Ddc::kReplyReadySeconds;
}

void MonitorFaults::set(Core& core, MonitorRecord& monitor, std::uint8_t code,
                        std::uint16_t value) {
    if (fireOn("ddc.dropWrites")) return;
    auto stored = applySet(monitor, code, value);
    if (!stored) return;
    c_.save = true;
    // Logs what the table now holds: a brightness Set of 150 against a maximum of 100 shows 100.
    c_.record("ddc.vcp",
              {{"display", display_}, {"op", "set"}, {"code", code}, {"value", *stored}});
    if (code == Vcp::inputSource)
        c_.after.push_back(
            [machine = &core, key = rec_.key] { scheduleInputEffect(*machine, key); });
}

std::optional<VcpReply> MonitorFaults::getReply(const MonitorRecord& monitor, std::uint8_t code) {
    const auto* f = monitor.feature(code);
    bool supported = f && f->supported;
    // Looked up before firing, so a Get for another code logs no hit.
    if (auto u = findFault(w_, "ddc.unsupported", &rec_); u && namesCode(u->value, code)) {
        fire("ddc.unsupported");
        supported = false;
    }
    std::uint16_t max = supported ? f->max : 0;
    if (auto z = findFault(w_, "ddc.maxZero", &rec_); z && namesCode(z->value, code)) {
        fire("ddc.maxZero");
        max = 0;
    }
    c_.record("ddc.vcp",
              {{"display", display_},
               {"op", "get"},
               {"code", code},
               {"value", supported ? nlohmann::json(f->current) : nlohmann::json(nullptr)}});
    if (fireOn("ddc.null")) return std::nullopt;
    const std::uint8_t echoed = fireOn("ddc.wrongCode") ? code ^ 0x01 : code;
    auto answer = supported ? vcpReply(0x00, echoed, f->type, max, f->current)
                            : vcpReply(0x01, echoed, 0, 0, 0);
    // Byte 10 is the checksum; flipping one bit makes it wrong for certain.
    if (fireOn("ddc.badChecksum")) answer[10] ^= 0x01;
    return answer;
}

}  // namespace lumaren::sim
