#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "Platform/Sim/FaultBounds.hpp"
#include "Platform/Sim/World.hpp"

// Fault switches: "<facet>.<operation>[@<display>] = <value>", kept in the world's "faults".
namespace lumaren::sim {

// The longest a fault holds a call up (`hang`) or puts off what it delays (`delay:<s>`, or
// milliseconds), and a display comes back late after a wake (`wake --late`): as long as the
// tool's own wait for an answer, and far longer (1e308 s) no clock can wait at all.
inline constexpr double kLongestFaultSeconds = 30;

struct FaultValue {
    enum class Kind { ok, refuse, fail, hang, delay, absent, never, value };
    Kind kind = Kind::ok;
    std::int32_t code = 0;  // fail:<code>; 0 when none was given
    double seconds = 0;     // delay:<s>
    std::string text;       // the value as written

    // Any text is a value; the words above and "fail:<n>", "delay:<s>" have their meaning, a
    // code only within 32 bits and a delay only up to kLongestFaultSeconds.
    static FaultValue parse(std::string_view text);
    // A plain number value ("0", "2.5"), for switches that carry one.
    std::optional<double> number() const;
    // For switches that are on or off: anything but "ok", "off", "false" and "0" is on.
    bool isOn() const;
};

struct FaultHit {
    std::string name;  // the switch as set, "@<display>" included
    FaultValue value;
};

// The switch that applies to `display` (or to all displays): "<name>@<key>", then
// "<name>@<number>", then "<name>". An "ok" switch counts as not set.
std::optional<FaultHit> findFault(const World& world, std::string_view name,
                                  const DisplayRecord* display);

// Like findFault, and counts the firing: a switch set with a count clears itself after its last
// firing. `consumed` tells whether the world changed.
std::optional<FaultHit> fireFault(World& world, std::string_view name, const DisplayRecord* display,
                                  bool& consumed);

struct FaultSwitch {
    std::string name;
    FaultSetting setting;
};

// "<switch>=<value>" or "<switch>" (meaning "on"), then an optional "count:<n>". Only the
// switches the machine consults are taken, each with the values it understands, and
// "@<display>" only on those that act per display; display numbers come back in decimal, as the
// machine matches them. Whether the display exists is the caller's to check.
tl::expected<FaultSwitch, std::string> parseFaultSwitch(std::string_view switchText,
                                                        std::string_view countText = {});

// A switch's name as the machine keeps it ("@0x2" becomes "@2"), or why it can't be one.
tl::expected<std::string, std::string> normalizeFaultName(std::string_view name);

// The display a switch names after its "@", if it names one.
std::optional<std::string> faultTarget(std::string_view name);

}  // namespace lumaren::sim
