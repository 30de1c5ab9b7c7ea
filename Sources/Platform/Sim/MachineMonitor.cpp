/*
 * Carries out a press of a monitor's own button: within one commit it finds the display, stores
 * the new VCP value in its monitor record and logs the event. An input change then has its effect
 * on the display scheduled, once the commit has ended. Refusals come back as text and ask for no
 * save.
 */
#include <charconv>

#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/Monitor.hpp"

// The monitors' own buttons, as lumaren-sim presses them.
namespace lumaren::sim {

namespace {

// A physical display by key or number, with a monitor that speaks DDC/CI.
tl::expected<DisplayRecord*, std::string> monitorDisplay(World& w, const std::string& name) {
    // A key match wins, so the name is read as a number only when no key equals it. The pointer
    // leads into the world and must not outlive the commit callback.
    DisplayRecord* rec = w.findKey(name);
    if (!rec)
        if (auto number = parseVcpNumber(name)) rec = w.find(*number);
    if (!rec) return tl::unexpected("no display named \"" + name + "\"");
    if (!rec->i2c || !rec->i2c->monitor)
        return tl::unexpected(rec->key + " has no monitor that speaks DDC/CI");
    return rec;
}

}  // namespace

tl::expected<std::uint16_t, std::string> Machine::monitorSet(const std::string& display,
                                                             std::uint8_t code,
                                                             std::uint16_t value) {
    tl::expected<std::uint16_t, std::string> result;
    std::string key;
    core_->commit([&](World& w, Core::Change& c) {
        c.save = false;
        auto rec = monitorDisplay(w, display);
        if (!rec) {
            result = tl::unexpected(rec.error());
            return;
        }
        auto& monitor = *(*rec)->i2c->monitor;
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", code);
        if (!monitor.feature(code) || !monitor.feature(code)->supported) {
            result = tl::unexpected((*rec)->key + " has no VCP feature " + hex);
            return;
        }
        auto stored = applySet(monitor, code, value);
        if (!stored) {
            // The feature was checked above, so a refusal here can only mean an input the monitor
            // does not list.
            result = tl::unexpected(std::to_string(value) + " is not an input of " + (*rec)->key);
            return;
        }
        result = *stored;
        c.save = true;
        c.record(
            "ddc.vcp",
            {{"display", (*rec)->number}, {"op", "buttons"}, {"code", code}, {"value", *stored}});
        if (code == Vcp::inputSource) key = (*rec)->key;
    });
    // Has to follow the commit: scheduleInputEffect() reads under the world mutex, which is not
    // recursive, so calling it from the callback would deadlock.
    if (!key.empty()) scheduleInputEffect(*core_, key);
    return result;
}

tl::expected<std::uint16_t, std::string> Machine::monitorInput(const std::string& display,
                                                               std::uint16_t input) {
    return monitorSet(display, Vcp::inputSource, input);
}

}  // namespace lumaren::sim
