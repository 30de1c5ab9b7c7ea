/*
 * Pins the JSON form of control requests and responses: which texts decode, exactly which bytes
 * are written, and what survives a round trip. Tables of JSON texts run through the two decode
 * functions and compare only whether a value came back; separate checks then look at decoded
 * fields. Requests are written by their own encoded(), which can fail, while responses go through
 * LumarenControlModel::encode, which returns a newline-ended line even for values JSON cannot
 * hold. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ControlProtocol/LumarenControlModel.hpp"
#include "ControlProtocol/LumarenControlRequest.hpp"
#include "ControlProtocol/LumarenControlResponse.hpp"

using namespace lumaren::control;
using Command = LumarenControlRequest::Command;

namespace {

// Varies only the name and brightness, the two fields that the encoder test feeds with unwritable
// values; everything not set here keeps its default.
LumarenControlDisplay plainDisplay(std::string name, double brightness) {
    LumarenControlDisplay d;
    d.id = 1;
    d.name = std::move(name);
    d.brightness = brightness;
    return d;
}

// One row of a decoding table: the input text and whether decode must return a value for it.
struct DecodeCase {
    const char* json;
    bool decodes;
};

}  // namespace

TEST(ControlRecords, RequestDecodingIsStrict) {
    // The number rows sit on the edges of the integer ranges. A display fits 32 unsigned bits, so
    // 4294967295 passes and 4294967296 fails. A rotation fits 64 signed bits, so
    // 9223372036854775807 passes and one more fails; parsing through a double would merge those
    // two. 1e300 is whole and finite but still out of range. The last row is an ordinary literal
    // because a raw one would keep \xff as four characters.
    const DecodeCase cases[] = {
        {R"({"command":"list"})", true},
        {R"({"command":"List"})", false},                // text values are exact
        {R"({"command":"list","colour":"red"})", true},  // unknown members are ignored
        {R"({"selector":"2"})", false},                  // command is required
        {R"({"command":null})", false},
        {R"({"command":"nope"})", false},
        {R"(["command","list"])", false},
        {R"("list")", false},
        {"", false},
        {"{\"command\":\"list\"", false},
        {R"({"command":"getBrightness","display":2})", true},
        {R"({"command":"getBrightness","display":-1})", false},
        {R"({"command":"getBrightness","display":4294967295})", true},
        {R"({"command":"getBrightness","display":4294967296})", false},
        {R"({"command":"getBrightness","display":"2"})", false},
        {R"({"command":"getBrightness","display":2.5})", false},  // a fraction is not whole
        {R"({"command":"getBrightness","display":2.0})", true},   // a whole number in any form
        {R"({"command":"setBrightness","brightness":null})", true},
        {R"({"command":"setBrightness","brightness":"50"})", false},
        {R"({"command":"setBrightness","brightness":1e400})", false},  // not finite
        {R"({"command":"setBrightness","brightness":50})", true},
        {R"({"command":"setHDR","enabled":1})", false},
        {R"({"command":"setHDR","enabled":true})", true},
        {R"({"command":"setImage","setting":"red-gamma"})", true},
        {R"({"command":"setImage","setting":"redGamma"})", false},
        {R"({"command":"setRotation","rotation":9223372036854775807})", true},
        {R"({"command":"setRotation","rotation":9223372036854775808})", false},
        {R"({"command":"setRotation","rotation":-9223372036854775808})", true},
        {R"({"command":"setRotation","rotation":90.5})", false},
        {R"({"command":"setRotation","rotation":1e300})", false},
        {"{\"command\":\"list\",\"name\":\"\xff\"}", false},  // not UTF-8
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed JSON shows which row
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(LumarenControlRequest::decode(c.json).has_value(), c.decodes) << c.json;

    const auto list = LumarenControlRequest::decode(R"({"command":"list"})").value();
    // A request with no fields set is the list command, so a decoded bare list must equal a
    // default-constructed request.
    EXPECT_EQ(list, LumarenControlRequest{});
    const auto setting =
        LumarenControlRequest::decode(R"({"command":"setImage","setting":"red-gamma"})").value();
    EXPECT_EQ(setting.setting, LumarenControlImageSetting::redGamma);
    // An explicit null reads the same as a missing member; it is neither an error nor zero.
    EXPECT_EQ(LumarenControlRequest::decode(R"({"command":"setBrightness","brightness":null})")
                  .value()
                  .brightness,
              std::nullopt);
}

TEST(ControlRecords, EveryCommandAndSettingRoundTripsThroughItsText) {
    // Casting each index relies on the command values running from 0 to commandCount - 1 without
    // gaps.
    for (std::size_t i = 0; i < LumarenControlRequest::commandCount; ++i) {
        const auto command = static_cast<Command>(i);
        EXPECT_EQ(commandFromText(toText(command)), command);
    }
    // A round trip alone would still pass if both directions changed together, so one literal text
    // is pinned here and another for the settings below.
    EXPECT_EQ(toText(Command::reconfigureVirtualDisplay), "reconfigureVirtualDisplay");
    for (auto setting : allImageSettings) EXPECT_EQ(imageSettingFromText(toText(setting)), setting);
    EXPECT_EQ(toText(LumarenControlImageSetting::blueGain), "blue-gain");
}

TEST(ControlRecords, RequestsAreWrittenWithSortedMembersAndNoAbsentOnes) {
    // The fields are set out of alphabetical order, so the sorted output cannot come from
    // assignment order.
    LumarenControlRequest r;
    r.command = Command::createVirtualDisplay;
    r.width = 1920;
    r.refreshRate = 60;
    r.name = "Desk";
    r.hiDPI = true;
    r.height = 1080;
    // The whole numbers show the field types: width is written as 1920, but refreshRate, a
    // floating-point field, as 60.0.
    EXPECT_EQ(r.encoded().value(),
              R"({"command":"createVirtualDisplay","height":1080,"hiDPI":true,"name":"Desk",)"
              R"("refreshRate":60.0,"width":1920})");

    LumarenControlRequest brightness;
    brightness.command = Command::setBrightness;
    brightness.selector = "2";
    brightness.brightness = 40;
    EXPECT_EQ(brightness.encoded().value(),
              R"({"brightness":40.0,"command":"setBrightness","selector":"2"})");

    // JSON has no form for NaN, so a request reports failure instead of writing null, which would
    // decode as an absent brightness.
    brightness.brightness = std::nan("");
    EXPECT_FALSE(brightness.encoded());

    // An absent and a present optional field make two different requests.
    LumarenControlRequest withDisplay;
    // Zero is the value most easily mistaken for an absent one.
    withDisplay.display = 0;
    EXPECT_NE(withDisplay, LumarenControlRequest{});
}

TEST(ControlRecords, ResponseDecodingFollowsTheSameRules) {
    // One bad nested value rejects the whole response: the stray 3 in displays discards the good
    // entry before it, and an unknown backend text is not treated as absent.
    const DecodeCase cases[] = {
        {R"({"ok":true})", true},
        {R"({"error":"x"})", false},
        {R"({"ok":"true"})", false},
        {R"({"ok":true,"display":{"id":1,"name":"A","brightness":50,"isBuiltin":false}})", true},
        {R"({"ok":true,"display":{"id":1,"name":"A","brightness":50}})", false},  // deep failure
        {R"({"ok":true,"displays":[{"id":1,"name":"A","brightness":50,"isBuiltin":false},3]})",
         false},
        {R"({"ok":true,"display":{"id":1,"name":"A","brightness":50,"isBuiltin":false,)"
         R"("brightnessBackend":"magic"}})",
         false},
        {R"({"ok":true,"inputs":{"displayID":2,"uuid":"U","inputs":[]}})", true},
        {R"({"ok":true,"inputs":{"displayID":2,"uuid":"U","current":null,"inputs":[]}})", true},
        {R"({"ok":true,"inputs":{"displayID":2,"uuid":"U","current":"17","inputs":[]}})", false},
        {R"({"ok":true,"rotation":{"displayID":2,"degrees":90}})", true},
        {R"({"ok":true,"hdr":null})", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LumarenControlResponse::decode(c.json).has_value(), c.decodes) << c.json;

    const auto row =
        LumarenControlResponse::decode(
            R"({"ok":true,"display":{"id":1,"name":"A","brightness":50,"isBuiltin":false}})")
            .value();
    EXPECT_TRUE(row.display->isConnected());  // no `connected` reads as connected
}

TEST(ControlRecords, AFullResponseSurvivesEncodingAndDecoding) {
    // These initializers are positional, so reordering the members of a record changes what each
    // value here means.
    LumarenControlDisplay display{7,
                                  "Studio \xE2\x80\x94 left",
                                  62.5,
                                  150.0,
                                  false,
                                  "37D8832A-2D66-02CA-B9F7-8F30A301B230",
                                  LumarenControlResolution{2560, 1440, 5120, 2880, 59.94, true},
                                  LumarenControlBrightnessBackend::ddc,
                                  false};
    // The default display beside the filled one takes unset optional fields through the same round
    // trip.
    LumarenControlResponse r = LumarenControlResponse::success({display, LumarenControlDisplay{}});
    r.display = display;
    r.brightnessBoost = LumarenControlBrightnessBoostState{7, true, false};
    r.hdr = LumarenControlHDRState{7, true};
    r.presets = std::vector{LumarenControlPreset{"P1", "Night", {"brightness"}, {"U"}, true}};
    r.preset = r.presets->front();
    r.skippedDisplays = std::vector<std::string>{"X"};
    // Distinct numbers make a mix-up between members visible; the fifth, 5, is the redGamma looked
    // for in the text below.
    r.image = LumarenControlImageAdjustment{7, "U", "Studio", -1, 2,  3,  4,    5,
                                            6, 7,   8,        9,  10, 64, true, false};
    // Unlike the absent members of a request, an absent current input is written out as null.
    r.inputs = LumarenControlInputs{7, "U", std::nullopt, {{17, "HDMI 1"}, {15, "DisplayPort 1"}}};
    r.virtualDisplays =
        std::vector{LumarenControlVirtualDisplay{"V", "Desk", 1920, 1080, true, true, 60, 9}};
    r.virtualDisplay = r.virtualDisplays->front();
    r.rotation = LumarenControlRotationState{7, 270};

    const std::string line = LumarenControlModel::encode(r);
    ASSERT_EQ(line.back(), '\n');
    // The first newline is also the last character, so one response is exactly one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_NE(line.find(R"("current":null)"), std::string::npos);
    EXPECT_NE(line.find(R"("redGamma":5.0)"), std::string::npos);
    // The line is decoded with its newline still attached, so decode has to accept trailing
    // whitespace.
    EXPECT_EQ(LumarenControlResponse::decode(line).value(), r);
}

TEST(ControlRecords, TheEncoderNeverFails) {
    // A number that is not finite cannot be written: the fixed failure line goes instead of null.
    LumarenControlResponse r =
        LumarenControlResponse::success(plainDisplay("A", std::numeric_limits<double>::infinity()));
    const std::string line = LumarenControlModel::encode(r);
    // Here ok comes before error, while a normally encoded failure has its members sorted, as in
    // the last check of this test.
    EXPECT_EQ(line, "{\"ok\":false,\"error\":\"response encoding failed\"}\n");
    EXPECT_EQ(line.size(), 48u);

    // Text that is not UTF-8 is repaired, never a failed response.
    const auto repaired = LumarenControlModel::encode(
        LumarenControlResponse::success(plainDisplay("Bad\xff\xfe name", 50)));
    // Each invalid byte becomes its own U+FFFD, written EF BF BD in UTF-8, so two bad bytes give
    // two replacements.
    EXPECT_EQ(LumarenControlResponse::decode(repaired).value().display->name,
              "Bad\xEF\xBF\xBD\xEF\xBF\xBD name");

    // A line break inside a text is escaped, so the only newline ends the line.
    const auto escaped = LumarenControlModel::encode(LumarenControlResponse::failure("a\nb"));
    EXPECT_EQ(escaped, "{\"error\":\"a\\nb\",\"ok\":false}\n");
}
