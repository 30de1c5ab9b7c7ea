#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

// The DDC/CI messages the app exchanges with a monitor to read and write MCCS VCP features.
namespace lumaren {

// A VCP feature's value and maximum, as the monitor reports them.
struct VCPReading {
    std::uint16_t current = 0;
    std::uint16_t max = 0;
    bool operator==(const VCPReading&) const = default;
};

namespace DDCPacket {

inline constexpr std::uint8_t kWriteAddress = 0x6E;  // the monitor, written to
inline constexpr std::uint8_t kReadAddress = 0x6F;   // the monitor, read from
inline constexpr std::uint8_t kHostAddress = 0x51;   // the source address of our requests
inline constexpr std::uint8_t kReplyChecksumSeed = 0x50;
inline constexpr std::uint8_t kInputSource = 0x60;  // the one code whose maximum may read 0
inline constexpr std::size_t kReplyLength = 12;

using SetRequest = std::array<std::uint8_t, 7>;
using GetRequest = std::array<std::uint8_t, 5>;
using CapabilitiesRequest = std::array<std::uint8_t, 6>;

inline constexpr std::size_t kCapabilitiesFragment = 32;  // string bytes per reply, at most
// 6E len E3 offH offL, up to 32 bytes, chk.
inline constexpr std::size_t kCapabilitiesReplyLength = 6 + kCapabilitiesFragment;

// 51 84 03 code hi lo chk, chk = 0x6E ^ every byte before it.
SetRequest setRequest(std::uint8_t code, std::uint16_t value);
// 51 82 01 code chk.
GetRequest getRequest(std::uint8_t code);

// 51 83 F3 offH offL chk: the capabilities string's fragment at `offset`.
CapabilitiesRequest capabilitiesRequest(std::uint16_t offset);

// Why a Get reply was refused.
struct ReplyError {
    enum class Kind {
        tooShort,
        wrongSource,
        wrongOpcode,
        unsupported,  // result code other than 0
        wrongCode,    // the echoed code is not the one asked for
        checksum,
        zeroMaximum,
        wrongOffset,  // a capabilities fragment for another offset
        tooLong,      // a capabilities fragment longer than 32 bytes
    };
    Kind kind = Kind::tooShort;
    std::string description() const;
    bool operator==(const ReplyError&) const = default;
};

// Checks a 12-byte Get reply to a request for `code`: source 0x6E, opcode 0x02, the echoed code,
// the checksum (0x50 ^ bytes 0-9 == byte 10), result 0x00, then a non-zero maximum except for the
// input source, whose maximum may be 0.
tl::expected<VCPReading, ReplyError> parseGetReply(std::span<const std::uint8_t> reply,
                                                   std::uint8_t code);

// Checks a capabilities reply to a request at `offset`: source 0x6E, a length byte 0x80|(3+n)
// with n ≤ 32 that fits the reply, opcode 0xE3, the echoed offset and the checksum (0x50 ^ every
// byte before it). The fragment's bytes; empty when the string has ended.
tl::expected<std::string, ReplyError> parseCapabilitiesReply(std::span<const std::uint8_t> reply,
                                                             std::uint16_t offset);

// The input codes a capabilities string lists: the parenthesised hex list after code 60 inside
// "vcp(...)". Empty when there is no such list (or the string cannot be read).
std::vector<std::uint16_t> inputCodes(std::string_view capabilities);

}  // namespace DDCPacket
}  // namespace lumaren
