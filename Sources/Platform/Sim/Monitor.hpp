#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Sim/MonitorRecord.hpp"
#include "Platform/Sim/World.hpp"

// How a simulated monitor speaks DDC/CI: it checks what the host writes, answers a Get from its
// VCP table and applies a Set, with the packets' checksums.
namespace lumaren::sim {

class Core;

namespace Ddc {
inline constexpr std::uint8_t kWriteAddress = 0x6E;  // the monitor, as the host writes to it
inline constexpr std::uint8_t kReadAddress = 0x6F;
inline constexpr std::uint8_t kHostAddress = 0x51;
inline constexpr std::uint8_t kReplyChecksumSeed = 0x50;  // the virtual host address
inline constexpr std::size_t kReplyLength = 12;
inline constexpr double kReplyReadySeconds = 0.040;       // a Get's reply is ready this much later
inline constexpr std::size_t kCapabilitiesFragment = 32;  // string bytes per capabilities reply
}  // namespace Ddc

using VcpReply = std::array<std::uint8_t, Ddc::kReplyLength>;

// A message the host wrote to the monitor, once checked: source, length byte, opcode and
// checksum. Anything else is malformed and ignored by the monitor.
struct HostMessage {
    enum class Kind { malformed, get, set, capabilities };
    Kind kind = Kind::malformed;
    std::uint8_t code = 0;
    std::uint16_t value = 0;  // a Set's value; a capabilities request's offset
};
HostMessage parseHostMessage(std::span<const std::uint8_t> bytes);

// The 12-byte Get reply: 6E 88 02 rc code type maxH maxL curH curL chk 00.
VcpReply vcpReply(std::uint8_t resultCode, std::uint8_t code, std::uint8_t type, std::uint16_t max,
                  std::uint16_t current);
// What a monitor with nothing latched answers: 6E 80 BE, then zeros.
VcpReply nullReply();

// The capabilities string the monitor reports: its VCP codes in hex, 0x60 with its inputs.
std::string capabilitiesString(const MonitorRecord& monitor);
// The capabilities reply for the fragment at `offset`: 6E 80|(3+n) E3 offH offL, n bytes
// (at most 32; none past the end), chk = 0x50 ^ every byte before it.
std::vector<std::uint8_t> capabilitiesReply(const std::string& capabilities, std::uint16_t offset);

// Applies a Set to the table as the monitor's firmware would: 0x10, 0x12 and 0x62 clamp to the
// maximum; for 0x60 only the low byte counts and it must be a valid input (a high byte the
// table carries stays). The stored value, or none when the monitor ignores the write.
std::optional<std::uint16_t> applySet(MonitorRecord& monitor, std::uint8_t code,
                                      std::uint16_t value);

// After the input changed: a monitor that left this machine's input takes its display out of the
// layout 3 s later (unless it is the only active display: it stays online, dark); back on this
// machine's input, the display returns 2 s later. Call once the change is committed.
void scheduleInputEffect(Core& core, const std::string& displayKey);
// The input effects still due when the world is opened again, as the OS has long since made
// them: a monitor on another input than this machine's has taken its display out of the
// layout, one back on it has brought it back. Whether anything changed; inside a commit.
bool landInputEffects(World& w, std::vector<std::pair<std::string, nlohmann::json>>& events);

std::string hexBytes(std::span<const std::uint8_t> bytes);

}  // namespace lumaren::sim
