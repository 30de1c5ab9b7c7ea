#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Sim/Faults.hpp"
#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/Monitor.hpp"

// What the monitor does with a Get or a Set under its fault switches, the same whether the host
// reaches it over the I2C bus or through the AV service: one place, so a switch acts alike on both.
namespace lumaren::sim {

// Milliseconds a DDC switch gives: "<ms>" or "delay:<seconds>".
double millisecondsOf(const FaultValue& v);
// The switch's value names this VCP code.
bool namesCode(const FaultValue& v, std::uint8_t code);

class MonitorFaults {
public:
    // Inside a commit, for the display `rec` (numbered `display` in the log).
    MonitorFaults(World& w, Core::Change& c, DisplayRecord& rec, platform::DisplayID display)
        : w_(w), c_(c), rec_(rec), display_(display) {}

    // Fires a switch for this display: a hit is logged as "fault.hit", a switch used up is saved.
    std::optional<FaultHit> fire(std::string_view name);
    // Fires it; true when it hit with a value that is on.
    bool fireOn(std::string_view name);
    // How long after a Get its reply is ready ("ddc.replyReady").
    double replyReadySeconds() const;
    // A Set, unless "ddc.dropWrites": the stored value is logged as "ddc.vcp" and an input change
    // takes effect later.
    void set(Core& core, MonitorRecord& monitor, std::uint8_t code, std::uint16_t value);
    // The reply to a Get, logged as "ddc.vcp", with "ddc.unsupported", "ddc.maxZero",
    // "ddc.wrongCode" and "ddc.badChecksum"; none under "ddc.null" (the null reply stays).
    std::optional<VcpReply> getReply(const MonitorRecord& monitor, std::uint8_t code);

private:
    World& w_;
    Core::Change& c_;
    DisplayRecord& rec_;
    const platform::DisplayID display_;
};

}  // namespace lumaren::sim
