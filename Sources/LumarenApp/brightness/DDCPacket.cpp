#include "LumarenApp/brightness/DDCPacket.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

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

CapabilitiesRequest capabilitiesRequest(std::uint16_t offset) {
    CapabilitiesRequest m{kHostAddress,
                          0x83,
                          0xF3,
                          static_cast<std::uint8_t>(offset >> 8),
                          static_cast<std::uint8_t>(offset & 0xFF),
                          0};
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
        case Kind::wrongOffset:
            return "the reply is for another part of the capabilities";
        case Kind::tooLong:
            return "the reply's length does not fit";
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

tl::expected<std::string, ReplyError> parseCapabilitiesReply(std::span<const std::uint8_t> r,
                                                             std::uint16_t offset) {
    using Kind = ReplyError::Kind;
    if (r.size() < 6) return tl::unexpected(ReplyError{Kind::tooShort});
    if (r[0] != kWriteAddress) return tl::unexpected(ReplyError{Kind::wrongSource});
    if (r[2] != 0xE3) return tl::unexpected(ReplyError{Kind::wrongOpcode});
    const std::size_t length = r[1] & 0x7F;
    if ((r[1] & 0x80) == 0 || length < 3) return tl::unexpected(ReplyError{Kind::wrongOpcode});
    const std::size_t n = length - 3;
    if (n > kCapabilitiesFragment) return tl::unexpected(ReplyError{Kind::tooLong});
    if (r.size() < 6 + n) return tl::unexpected(ReplyError{Kind::tooShort});
    if ((r[3] << 8 | r[4]) != offset) return tl::unexpected(ReplyError{Kind::wrongOffset});
    std::uint8_t sum = kReplyChecksumSeed;
    for (std::size_t i = 0; i < 5 + n; ++i) sum ^= r[i];
    if (sum != r[5 + n]) return tl::unexpected(ReplyError{Kind::checksum});
    return std::string(r.begin() + 5, r.begin() + 5 + static_cast<std::ptrdiff_t>(n));
}

namespace {

// Reads one hex code at `pos` (after spaces); none when there is none.
std::optional<std::uint16_t> hexCodeAt(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    std::size_t end = pos;
    unsigned value = 0;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) &&
           end - pos < 2) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[end])));
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
        ++end;
    }
    if (end == pos) return std::nullopt;
    pos = end;
    return static_cast<std::uint16_t>(value);
}

// Skips a parenthesised group starting at `pos` (at its '('); false when it never closes.
bool skipGroup(std::string_view text, std::size_t& pos) {
    int depth = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] == '(') ++depth;
        if (text[pos] == ')' && --depth == 0) {
            ++pos;
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::uint16_t> inputCodes(std::string_view caps) {
    // "vcp(" at the top level of the string (the whole string may sit in one outer group).
    std::size_t pos = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = 0; i < caps.size(); ++i) {
        if (caps[i] == '(') {
            ++depth;
        } else if (caps[i] == ')') {
            --depth;
        } else if (depth <= 1 && caps.substr(i, 4) == "vcp(" &&
                   (i == 0 || !std::isalnum(static_cast<unsigned char>(caps[i - 1])))) {
            pos = i + 4;
            break;
        }
    }
    if (pos == std::string_view::npos) return {};
    // Codes, each optionally followed by its values in parentheses, up to the closing ')'.
    while (pos < caps.size()) {
        while (pos < caps.size() && std::isspace(static_cast<unsigned char>(caps[pos]))) ++pos;
        if (pos >= caps.size() || caps[pos] == ')') return {};
        if (caps[pos] == '(') {  // values of no code: skipped
            if (!skipGroup(caps, pos)) return {};
            continue;
        }
        const auto code = hexCodeAt(caps, pos);
        if (!code) return {};
        while (pos < caps.size() && std::isspace(static_cast<unsigned char>(caps[pos]))) ++pos;
        if (pos >= caps.size() || caps[pos] != '(') continue;
        if (*code != kInputSource) {
            if (!skipGroup(caps, pos)) return {};
            continue;
        }
        std::vector<std::uint16_t> inputs;
        ++pos;
        while (true) {
            while (pos < caps.size() && std::isspace(static_cast<unsigned char>(caps[pos]))) ++pos;
            if (pos >= caps.size()) return {};
            if (caps[pos] == ')') return inputs;
            const auto input = hexCodeAt(caps, pos);
            if (!input) return {};
            if (std::find(inputs.begin(), inputs.end(), *input) == inputs.end())
                inputs.push_back(*input);
        }
    }
    return {};
}

}  // namespace lumaren::DDCPacket
