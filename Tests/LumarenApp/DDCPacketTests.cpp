/*
 * Checks DDC/CI packets against literal byte sequences, with no bus or monitor involved. Requests
 * are compared whole, checksum included. Replies start out valid and are altered in one place; a
 * reply is then resealed when the test is after a field rather than the checksum, and the parser
 * has to give the expected value or the expected kind of error. The last test works on text
 * instead, taking the input codes out of a capabilities string.
 */
#include <gtest/gtest.h>

#include <vector>

#include "LumarenApp/brightness/DDCPacket.hpp"

using namespace lumaren;
using Kind = DDCPacket::ReplyError::Kind;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The reply for 0x10 with maximum 100 and current 50.
const Bytes kGoodReply{0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0xF2, 0x00};

// Sets byte 10 to the XOR of bytes 0 to 9, seeded with 0x50, so an altered reply passes the
// checksum and the parser has to judge the altered field itself. An unaltered kGoodReply gets its
// 0xF2 back. The reply is taken by value, so the caller's copy stays intact, and it must hold at
// least 11 bytes.
Bytes resealed(Bytes r) {
    std::uint8_t sum = 0x50;
    for (int i = 0; i < 10; ++i) sum ^= r[i];
    r[10] = sum;
    return r;
}

}  // namespace

TEST(DDCPacket, RequestsCarryTheirChecksums) {
    // The last byte is the XOR of the others seeded with 0x6E, which is not itself in the packet:
    // 0x6E ^ 0x51 ^ 0x84 ^ 0x03 ^ 0x10 ^ 0x00 ^ 0x32 = 0x9A. The 0xB8 further down is the same sum
    // taken only as far as 0x03.
    EXPECT_EQ(DDCPacket::setRequest(0x10, 50),
              (DDCPacket::SetRequest{0x51, 0x84, 0x03, 0x10, 0x00, 0x32, 0x9A}));
    EXPECT_EQ(DDCPacket::getRequest(0x10), (DDCPacket::GetRequest{0x51, 0x82, 0x01, 0x10, 0xAC}));
    // The high byte goes first.
    EXPECT_EQ(
        DDCPacket::setRequest(0x60, 0x011B),
        (DDCPacket::SetRequest{0x51, 0x84, 0x03, 0x60, 0x01, 0x1B, 0xB8 ^ 0x60 ^ 0x01 ^ 0x1B}));
}

TEST(DDCPacket, AValidReplyGivesCurrentAndMaximum) {
    // On the wire the maximum comes first (bytes 6 and 7, 0x0064) and the current value second
    // (bytes 8 and 9, 0x0032); VCPReading has them the other way round.
    EXPECT_EQ(DDCPacket::parseGetReply(kGoodReply, 0x10).value(), (VCPReading{50, 100}));
    // Byte 1 (length), byte 5 (type) and byte 11 are not checked.
    for (int byte : {1, 5}) {
        auto r = kGoodReply;
        // Turns 0x88 into 0x8C and 0x00 into 0x04. Both bytes count towards the checksum, so
        // without resealing the reply would fail for that reason.
        r[byte] ^= 0x04;
        EXPECT_TRUE(DDCPacket::parseGetReply(resealed(r), 0x10)) << byte;
    }
    // Byte 11 lies behind the checksum, so this reply needs no resealing.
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
    // Each row overwrites one byte of the good reply. The two checksum rows leave the old sum in
    // place: one damages the sum itself, the other the data under it. Writing 0 to byte 7 is
    // enough for a maximum of 0, because the high byte is 0 already.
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
    // Eleven bytes still include the checksum, yet the parser wants all twelve, even though the
    // value of the last one does not matter.
    EXPECT_EQ(DDCPacket::parseGetReply(Bytes(kGoodReply.begin(), kGoodReply.end() - 1), 0x10)
                  .error()
                  .kind,
              Kind::tooShort);
    // The reply is intact but answers 0x10, not the 0x12 that was asked for.
    EXPECT_EQ(DDCPacket::parseGetReply(kGoodReply, 0x12).error().kind, Kind::wrongCode);
}

TEST(DDCPacket, AMaximumOfZeroIsAcceptedOnlyForTheInputSource) {
    for (std::uint8_t code : {0x10, 0x12, 0x60, 0x62}) {
        auto reply = resealed({0x6E, 0x88, 0x02, 0x00, code, 0x00, 0x00, 0x00, 0x00, 0x1B, 0, 0});
        EXPECT_EQ(DDCPacket::parseGetReply(reply, code).has_value(), code == 0x60) << int(code);
    }
}

namespace {

// A capabilities reply: 6E 80|(3+n) E3 offH offL data chk.
Bytes capabilityReply(std::uint16_t offset, const std::string& data) {
    // The length byte counts the opcode, the two offset bytes and the data: "vcp(10)" has 7
    // characters, so it is 0x80 | 10 = 0x8A.
    Bytes r{0x6E, static_cast<std::uint8_t>(0x80 | (3 + data.size())), 0xE3,
            static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset)};
    r.insert(r.end(), data.begin(), data.end());
    std::uint8_t sum = 0x50;
    for (auto b : r) sum ^= b;
    // The checksum has to be added before the padding, since it belongs directly after the data,
    // at index 5 + n, and not at the end of the buffer.
    r.push_back(sum);
    r.resize(DDCPacket::kCapabilitiesReplyLength, 0);  // the rest of the read buffer
    return r;
}

}  // namespace

TEST(DDCPacket, TheCapabilitiesRequestNamesItsOffset) {
    EXPECT_EQ(
        DDCPacket::capabilitiesRequest(0),
        (DDCPacket::CapabilitiesRequest{0x51, 0x83, 0xF3, 0x00, 0x00, 0x6E ^ 0x51 ^ 0x83 ^ 0xF3}));
    EXPECT_EQ(DDCPacket::capabilitiesRequest(0x0120),
              (DDCPacket::CapabilitiesRequest{0x51, 0x83, 0xF3, 0x01, 0x20,
                                              0x6E ^ 0x51 ^ 0x83 ^ 0xF3 ^ 0x01 ^ 0x20}));
}

TEST(DDCPacket, CapabilitiesRepliesAreChecked) {
    const std::string full(32, 'x');
    auto badSum = capabilityReply(32, "vcp(10)");
    // Five header bytes and the 7 characters put the checksum at index 12.
    badSum[5 + 7] ^= 0x01;
    auto wrongOpcode = capabilityReply(32, "vcp(10)");
    wrongOpcode[2] = 0x02;
    auto tooLong = capabilityReply(0, full);
    // Claims 33 bytes of data, one more than a full fragment. The sum is not recomputed here, nor
    // for the wrong opcode and wrong source, so those errors must be reported ahead of a checksum
    // error.
    tooLong[1] = 0x80 | 36;
    auto wrongSource = capabilityReply(0, "a");
    wrongSource[0] = 0x6F;
    struct Case {
        const char* name;
        Bytes reply;
        std::uint16_t offset;
        tl::expected<std::string, Kind> expected;
    };
    const std::vector<Case> cases{
        {"good", capabilityReply(32, "vcp(10)"), 32, "vcp(10)"},
        {"full", capabilityReply(0, full), 0, full},
        {"empty: the end", capabilityReply(64, ""), 64, ""},
        {"bad checksum", badSum, 32, tl::unexpected(Kind::checksum)},
        {"wrong opcode", wrongOpcode, 32, tl::unexpected(Kind::wrongOpcode)},
        {"wrong offset", capabilityReply(32, "vcp(10)"), 0, tl::unexpected(Kind::wrongOffset)},
        {"too long", tooLong, 0, tl::unexpected(Kind::tooLong)},
        {"wrong source", wrongSource, 0, tl::unexpected(Kind::wrongSource)},
        {"cut short", Bytes{0x6E, 0x85, 0xE3, 0, 0}, 0, tl::unexpected(Kind::tooShort)},
    };
    for (const auto& c : cases) {
        const auto parsed = DDCPacket::parseCapabilitiesReply(c.reply, c.offset);
        // Stops the test on a mismatch, because the branches below read the value or the error
        // from both sides and need them to agree on which one is there.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.name;
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected) << c.name;
        } else {
            EXPECT_EQ(parsed.error().kind, c.expected.error()) << c.name;
        }
    }
}

TEST(DDCPacket, TheInputListIsFoundAfterCode60InsideVcp) {
    using Codes = std::vector<std::uint16_t>;
    // An empty result does not tell the cases apart: no vcp section, no 60, a 60 without a list
    // and a list that was never closed all give one.
    const std::vector<std::pair<std::string, Codes>> cases{
        {"(prot(monitor)type(LCD)model(SIM)cmds(01 02 03 0C E3 F3)vcp(10 12 60(0F 11 12 1B) "
         "62)mccs_ver(2.1))",
         {0x0F, 0x11, 0x12, 0x1B}},
        {"(vcp(02 04 14(05 08 0B) 10 12 60( 0f 11 ) 62 DC(00 (01 02) 03))mccs_ver(2.2))",
         {0x0F, 0x11}},
        {"(vcp(10 12 60 62)mccs_ver(2.1))", {}},        // 60 without a list
        {"(vcp(10 12 62)mccs_ver(2.1))", {}},           // no 60 at all
        {"(cmds(60(0F 11))vcp(10 60(1B)))", {0x1B}},    // only vcp's own 60 counts
        {"(vcp(1060(0F11 12)))", {0x0F, 0x11, 0x12}},   // codes of two digits, unspaced
        {"(vcp(10 60(0F11 12)))", {0x0F, 0x11, 0x12}},  // a list without spaces
        {"(vcp(10 60(0F 11)", {0x0F, 0x11}},            // the list whole, the rest cut
        {"(vcp(10 60(0F 11", {}},                       // the list never closed
        {"", {}},
        {"(prot(monitor)model(SIM))", {}},
    };
    for (const auto& [text, codes] : cases) EXPECT_EQ(DDCPacket::inputCodes(text), codes) << text;
}
