#include <gtest/gtest.h>

#include <vector>

#include "DDCPacket.hpp"

using namespace lumaren;
using Kind = DDCPacket::ReplyError::Kind;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The reply for 0x10 with maximum 100 and current 50.
const Bytes kGoodReply{0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0xF2, 0x00};

Bytes resealed(Bytes r) {
    std::uint8_t sum = 0x50;
    for (int i = 0; i < 10; ++i) sum ^= r[i];
    r[10] = sum;
    return r;
}

}  // namespace

TEST(DDCPacket, RequestsCarryTheirChecksums) {
    EXPECT_EQ(DDCPacket::setRequest(0x10, 50),
              (DDCPacket::SetRequest{0x51, 0x84, 0x03, 0x10, 0x00, 0x32, 0x9A}));
    EXPECT_EQ(DDCPacket::getRequest(0x10), (DDCPacket::GetRequest{0x51, 0x82, 0x01, 0x10, 0xAC}));
    // The high byte goes first.
    EXPECT_EQ(
        DDCPacket::setRequest(0x60, 0x011B),
        (DDCPacket::SetRequest{0x51, 0x84, 0x03, 0x60, 0x01, 0x1B, 0xB8 ^ 0x60 ^ 0x01 ^ 0x1B}));
}

TEST(DDCPacket, AValidReplyGivesCurrentAndMaximum) {
    EXPECT_EQ(DDCPacket::parseGetReply(kGoodReply, 0x10).value(), (VCPReading{50, 100}));
    // Byte 1 (length), byte 5 (type) and byte 11 are not checked.
    for (int byte : {1, 5}) {
        auto r = kGoodReply;
        r[byte] ^= 0x04;
        EXPECT_TRUE(DDCPacket::parseGetReply(resealed(r), 0x10)) << byte;
    }
    auto last = kGoodReply;
    last[11] = 0xFF;
    EXPECT_TRUE(DDCPacket::parseGetReply(last, 0x10));
    // 16-bit values, big-endian.
    EXPECT_EQ(DDCPacket::parseGetReply(resealed({0x6E, 0x88, 0x02, 0x00, 0x60, 0x00, 0x00, 0x12,
                                                 0x01, 0x11, 0x00, 0x00}),
                                       0x60)
                  .value(),
              (VCPReading{0x0111, 0x0012}));
}

TEST(DDCPacket, EachSingleCorruptionIsRejected) {
    struct Case {
        const char* what;
        int byte;
        std::uint8_t value;
        bool reseal;  // fix the checksum, so only this field is wrong
        Kind expected;
    };
    const std::vector<Case> cases{
        {"source", 0, 0x6F, true, Kind::wrongSource},
        {"null reply opcode", 2, 0xBE, true, Kind::wrongOpcode},
        {"opcode", 2, 0x03, true, Kind::wrongOpcode},
        {"result code", 3, 0x01, true, Kind::unsupported},
        {"echoed code", 4, 0x11, true, Kind::wrongCode},
        {"checksum off by one bit", 10, 0xF3, false, Kind::checksum},
        {"current changed in transit", 9, 0x33, false, Kind::checksum},
        {"maximum 0", 7, 0x00, true, Kind::zeroMaximum},
    };
    for (const auto& c : cases) {
        auto r = kGoodReply;
        r[c.byte] = c.value;
        if (c.reseal) r = resealed(r);
        auto parsed = DDCPacket::parseGetReply(r, 0x10);
        ASSERT_FALSE(parsed) << c.what;
        EXPECT_EQ(parsed.error().kind, c.expected) << c.what;
        EXPECT_FALSE(parsed.error().description().empty());
    }
    EXPECT_EQ(DDCPacket::parseGetReply(Bytes(kGoodReply.begin(), kGoodReply.end() - 1), 0x10)
                  .error()
                  .kind,
              Kind::tooShort);
    EXPECT_EQ(DDCPacket::parseGetReply(kGoodReply, 0x12).error().kind, Kind::wrongCode);
}

TEST(DDCPacket, AMaximumOfZeroIsAcceptedOnlyForTheInputSource) {
    for (std::uint8_t code : {0x10, 0x12, 0x60, 0x62}) {
        auto reply = resealed({0x6E, 0x88, 0x02, 0x00, code, 0x00, 0x00, 0x00, 0x00, 0x1B, 0, 0});
        EXPECT_EQ(DDCPacket::parseGetReply(reply, code).has_value(), code == 0x60) << int(code);
    }
}
