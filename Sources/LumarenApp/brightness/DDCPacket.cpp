#include "DDCPacket.hpp"

namespace lumaren::DDCPacket {

namespace {

template <std::size_t N>
void sealRequest(std::array<std::uint8_t, N>& message) {
    std::uint8_t sum = kWriteAddress;
    for (std::size_t i = 0; i + 1 < N; ++i) sum ^= message[i];
    message[N - 1] = sum;
}

}  // namespace

SetRequest setRequest(std::uint8_t code, std::uint16_t value) {
    SetRequest m{kHostAddress,
                 0x84,
                 0x03,
                 code,
                 static_cast<std::uint8_t>(value >> 8),
                 static_cast<std::uint8_t>(value & 0xFF),
                 0};
    sealRequest(m);
    return m;
}

GetRequest getRequest(std::uint8_t code) {
    GetRequest m{kHostAddress, 0x82, 0x01, code, 0};
    sealRequest(m);
    return m;
}

std::string ReplyError::description() const {
    switch (kind) {
        case Kind::tooShort:
            return "the reply is shorter than 12 bytes";
        case Kind::wrongSource:
            return "the reply does not come from the monitor";
        case Kind::wrongOpcode:
            return "the reply is not a VCP feature reply";
        case Kind::unsupported:
            return "the monitor does not support the VCP code";
        case Kind::wrongCode:
            return "the reply is for another VCP code";
        case Kind::checksum:
            return "the reply's checksum is wrong";
        case Kind::zeroMaximum:
            return "the reply gives a maximum of 0";
    }
    return "the reply is invalid";
}

tl::expected<VCPReading, ReplyError> parseGetReply(std::span<const std::uint8_t> r,
                                                   std::uint8_t code) {
    using Kind = ReplyError::Kind;
    if (r.size() < kReplyLength) return tl::unexpected(ReplyError{Kind::tooShort});
    if (r[0] != kWriteAddress) return tl::unexpected(ReplyError{Kind::wrongSource});
    if (r[2] != 0x02) return tl::unexpected(ReplyError{Kind::wrongOpcode});
    if (r[4] != code) return tl::unexpected(ReplyError{Kind::wrongCode});
    std::uint8_t sum = kReplyChecksumSeed;
    for (std::size_t i = 0; i < 10; ++i) sum ^= r[i];
    if (sum != r[10]) return tl::unexpected(ReplyError{Kind::checksum});
    // Checked after the code and the checksum, so that "unsupported" is the monitor's own word
    // about this code and not a damaged reply.
    if (r[3] != 0x00) return tl::unexpected(ReplyError{Kind::unsupported});
    VCPReading reading{static_cast<std::uint16_t>(r[8] << 8 | r[9]),
                       static_cast<std::uint16_t>(r[6] << 8 | r[7])};
    if (reading.max == 0 && code != kInputSource)
        return tl::unexpected(ReplyError{Kind::zeroMaximum});
    return reading;
}

}  // namespace lumaren::DDCPacket
