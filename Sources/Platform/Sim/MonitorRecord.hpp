#pragma once

#include <charconv>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The world's record of a display's I2C buses and of the monitor that speaks DDC/CI on one of
// them. The monitor keeps its own settings, so they outlive app restarts and replugging.
namespace lumaren::sim {

// One VCP feature of a monitor's table.
struct VcpFeature {
    std::uint16_t current = 0;
    std::uint16_t max = 0;
    std::uint8_t type = 0;
    bool supported = true;  // false: the monitor answers "unsupported" for the code
    bool operator==(const VcpFeature&) const = default;
};

// A VCP code or value as written: "0x1B" or "27".
inline std::optional<std::uint16_t> parseVcpNumber(const std::string& text) {
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    unsigned v = 0;
    auto [p, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
    if (first == last || ec != std::errc() || p != last || v > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

namespace Vcp {
inline constexpr std::uint8_t brightness = 0x10;
inline constexpr std::uint8_t contrast = 0x12;
inline constexpr std::uint8_t inputSource = 0x60;
inline constexpr std::uint8_t speakerVolume = 0x62;
}  // namespace Vcp

struct MonitorRecord {
    std::uint32_t bus = 0;  // the framebuffer bus it answers on
    std::map<std::uint8_t, VcpFeature> vcp;
    std::vector<std::uint16_t> inputs;  // the valid values of VCP 0x60 (low byte)
    std::uint16_t machineInput = 0;     // the input this machine's picture arrives on
    bool away = false;                  // showing another input: out of the layout

    const VcpFeature* feature(std::uint8_t code) const;
    bool isInput(std::uint16_t code) const;
    std::uint16_t currentInput() const;  // the low byte of VCP 0x60
    bool operator==(const MonitorRecord&) const = default;
};

struct I2CTraits {
    std::uint32_t buses = 8;  // the framebuffer's I2C bus count
    std::optional<MonitorRecord> monitor;
    bool operator==(const I2CTraits&) const = default;
};

void to_json(nlohmann::json& j, const I2CTraits& t);
void from_json(const nlohmann::json& j, I2CTraits& t);

}  // namespace lumaren::sim
