/*
 * Checks control request handlers by feeding them JSON requests and comparing the whole result:
 * the response sent back and the change left for the caller to carry out. Snapshot holds a fixed
 * app state plus lookup callbacks, so no real display is needed; its handle function decodes a
 * request, picks the handler by command and passes it that state. The tests then cover selecting a
 * display, the order of refusals, accepted changes, answers that need no change, and a few helper
 * rules. Rows and lookups share display ids, so editing one entry can alter expectations in
 * several tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LumarenApp/control/LumarenControlHandlers.hpp"

using namespace lumaren::control;
namespace Model = LumarenControlModel;
using Command = LumarenControlRequest::Command;

namespace {

// Leaving connected unset is a case of its own, not the same as false: the handlers treat such a
// row as connected. Display 2 is unset, so connectDisplay finds nothing to do there, while
// disconnectDisplay yields a change.
LumarenControlDisplay row(std::uint32_t id, std::optional<std::string> uuid, bool builtin = false,
                          std::optional<bool> connected = {}, std::optional<double> max = 100) {
    LumarenControlDisplay d;
    d.id = id;
    d.name = "Display " + std::to_string(id);
    d.brightness = 50;
    d.maxBrightness = max;
    d.isBuiltin = builtin;
    d.uuid = std::move(uuid);
    d.connected = connected;
    return d;
}

LumarenControlPreset preset(std::string id, std::string name) {
    return {std::move(id), std::move(name), {"brightness"}, {}, false};
}

// Each row gets the same 60 and false, which lets the reconfigure test expect 60 and false for a
// request that gives neither.
LumarenControlVirtualDisplay virtualRow(std::string id, std::string name, std::int64_t w,
                                        std::int64_t h, bool active) {
    return {std::move(id), std::move(name), w, h, false, active, 60, {}};
}

// A snapshot of the app's state, and the dispatch by command that command execution does.
struct Snapshot {
    // The rows differ so that each can trigger its own refusals. Display 2 has a maximum of 150
    // for the limit tests, and display 7 has no maximum, so brightness above 100 is refused there
    // even with the boost on. Display 5 has the UUID "7" while another row has the id 7, which
    // makes the selector "7" ambiguous on purpose.
    std::vector<LumarenControlDisplay> displays = {
        row(1, "AAAA-1", true),
        row(2, "BBBB-2", false, {}, 150),
        row(3, "CCCC-3", false, false, std::nullopt),  // held out of the layout
        row(4, std::nullopt),                          // no stable uuid
        row(5, "7"),                                   // a UUID that looks like a number
        row(7, "DDDD-7", false, {}, std::nullopt),
    };
    // "Day" and "day" differ only in case, so a lookup that ignores case finds two and must
    // refuse. "Night" is unique, so "night" resolves to P-1.
    std::vector<LumarenControlPreset> presets = {preset("P-1", "Night"), preset("P-2", "Day"),
                                                 preset("P-3", "day")};
    // "Odd" has odd sizes, so asking only for HiDPI is enough to be refused. The two "Twin" rows
    // make that name ambiguous, leaving the id as the way to pick one. "Desk" alone is active, so
    // turning it on is the case without a change.
    std::vector<LumarenControlVirtualDisplay> virtuals = {
        virtualRow("V-1", "Desk", 1920, 1080, true), virtualRow("V-2", "Odd", 1921, 1081, false),
        virtualRow("V-3", "Twin", 1920, 1080, false), virtualRow("V-4", "Twin", 1280, 720, false)};

    // The first flag is eligibility and the second is whether the boost is on. Display 1 is
    // eligible but off and display 5 is on but not eligible, so the two refusals can be told
    // apart. Display 4 has no state at all, which setBrightness reports as disabled.
    Model::BrightnessBoostLookup boost =
        [](std::uint32_t id) -> std::optional<LumarenControlBrightnessBoostState> {
        if (id == 1) return LumarenControlBrightnessBoostState{1, true, false};
        if (id == 2) return LumarenControlBrightnessBoostState{2, true, true};
        if (id == 5) return LumarenControlBrightnessBoostState{5, false, true};
        if (id == 7) return LumarenControlBrightnessBoostState{7, true, true};
        return std::nullopt;
    };
    // Display 1 has an HDR state although it is built in. Its refusal therefore has to come from
    // the built-in check, not from a missing state. Display 5 has none and gets the external
    // display message.
    Model::HDRStateLookup hdr = [](std::uint32_t id) -> std::optional<LumarenControlHDRState> {
        if (id == 1 || id == 2 || id == 7) return LumarenControlHDRState{id, id == 2};
        return std::nullopt;
    };
    // Display 7 separates two ways of selecting for setHDR. The selector "7" is accepted and the
    // change carries "EEEE-7" from this lookup, while "DDDD-7" names the stored UUID, disagrees
    // with the live one and is refused.
    Model::HDRIdentityLookup identity = [](std::uint32_t id) -> std::optional<std::string> {
        if (id == 2) return "BBBB-2";
        if (id == 7) return "EEEE-7";  // the live display no longer matches the stored UUID
        return std::nullopt;
    };
    // Display 4 is not marked as disconnected, yet image requests for it answer "display is not
    // connected". A missing image state is enough for that refusal.
    Model::ImageAdjustmentLookup image =
        [](std::uint32_t id) -> std::optional<LumarenControlImageAdjustment> {
        if (id == 3 || id == 4) return std::nullopt;
        LumarenControlImageAdjustment a;
        a.displayID = id;
        return a;
    };
    // Display 3 is marked disconnected and display 7 is not, though neither has an angle here.
    // They get different messages: "display is not connected" for 3 and "rotation is not
    // available" for 7.
    Model::RotationLookup rotation = [](std::uint32_t id) -> std::optional<std::int64_t> {
        if (id == 1) return 0;
        if (id == 2) return 90;
        return std::nullopt;
    };

    // The request must decode, because the value is taken without a check. Requests here can be
    // incomplete, such as a missing brightness, but not malformed; incomplete ones are for the
    // handlers to refuse.
    LumarenControlResult handle(const std::string& json) const {
        const auto request = LumarenControlRequest::decode(json).value();
        switch (request.command) {
            case Command::setBrightness:
                return Model::handleSetBrightness(request, displays, boost);
            case Command::getBrightnessBoost:
            case Command::setBrightnessBoost:
                return Model::handleBrightnessBoost(request, displays, boost);
            case Command::getHDR:
            case Command::setHDR:
                return Model::handleHDR(request, displays, hdr, identity);
            case Command::connectDisplay:
            case Command::disconnectDisplay:
            case Command::toggleDisplay:
                return Model::handleConnection(request, displays);
            case Command::listPresets:
            case Command::applyPreset:
                return Model::handlePreset(request, presets);
            case Command::getImage:
            case Command::setImage:
            case Command::resetImage:
                return Model::handleImage(request, displays, image);
            case Command::listInputs:
            case Command::setInput:
                return Model::handleInput(request, displays);
            case Command::listVirtualDisplays:
            case Command::setVirtualDisplay:
                return Model::handleVirtualDisplay(request, virtuals);
            case Command::createVirtualDisplay:
            case Command::reconfigureVirtualDisplay:
            case Command::removeVirtualDisplay:
                return Model::handleVirtualDisplayEdit(request, virtuals);
            case Command::getRotation:
            case Command::setRotation:
                return Model::handleRotation(request, displays, rotation);
            // This text appears in no expectation, so a command missing from the switch shows up
            // as a wrong error message even in the refusal test.
            default:
                return LumarenControlResult::refusal("no handler");
        }
    }
};

struct Refusal {
    const char* request;
    const char* error;
};

}  // namespace

TEST(ControlHandlers, DisplaySelection) {
    const Snapshot s;
    // Ids are unsigned 32-bit numbers, so widening to 64 bits keeps -1 free to mean "no display"
    // without colliding with a real id.
    auto idOf = [&](const char* selector) -> std::int64_t {
        auto r = Model::resolve(selector, s.displays);
        return r ? static_cast<std::int64_t>(r->id) : -1;
    };
    EXPECT_EQ(idOf("7"), 7);  // the number wins over a UUID "7"
    // A leading plus is read as part of a number. As a UUID "+7" would match nothing, so finding
    // display 7 proves the numeric path was taken.
    EXPECT_EQ(idOf("+7"), 7);
    EXPECT_EQ(idOf(" 7"), -1);  // compared as a UUID only
    EXPECT_EQ(idOf("-0"), -1);  // reads as 0, and no display has it
    EXPECT_EQ(idOf("-5"), -1);
    EXPECT_EQ(idOf("bbbb-2"), 2);      // UUIDs in any letter case
    EXPECT_EQ(idOf("Display 2"), -1);  // names never match
    EXPECT_EQ(idOf(""), -1);
    // One more than the largest 32-bit value. It must be rejected rather than wrap around to 0.
    EXPECT_EQ(idOf("4294967296"), -1);
    EXPECT_EQ(Model::displayNumber("-0"), 0u);
    // The upper end of the id range still parses, even though no row has that id.
    EXPECT_EQ(Model::displayNumber("4294967295"), 4294967295u);
    // A sign without digits is not a number, which is different from the number 0 returned for
    // "-0".
    EXPECT_EQ(Model::displayNumber("+"), std::nullopt);

    // The request can name a display by number or by selector. With no selector set, the number 2
    // is used.
    LumarenControlRequest byNumber;
    byNumber.display = 2;
    EXPECT_EQ(Model::target(byNumber, s.displays)->id, 2u);
    byNumber.selector = "";  // a selector, even empty, decides
    // The number 2 is still set here, but it is not a fallback: the empty selector matches no row,
    // so there is no target.
    EXPECT_FALSE(Model::target(byNumber, s.displays));
}

// Many requests break more than one rule, and the expected text shows which check runs first.
// Selector "99" with brightness -1 gets the brightness message, not "display not found". Likewise
// a width of 600 with a refresh rate of 59 gets the size message. Reordering checks in a handler
// will fail here even if each check still works.
TEST(ControlHandlers, RefusalsComeInTheOrderOfTheChecks) {
    const Snapshot s;
    // Numeric limits are probed just outside the range, and the accepted requests in the next test
    // sit on the edge: 100.5 against 100 without the boost, 150.5 against 150 with it, -100.1
    // against -100 for contrast. Ambiguous names list the matching ids in stored order and echo
    // the selector as typed. Names made of spaces, tabs, no-break spaces or ideographic spaces
    // count as empty.
    const Refusal cases[] = {
        // setBrightness: required, then finite, then target, then the Extra Brightness rule.
        {R"({"command":"setBrightness","brightness":50})", "display and brightness are required"},
        {R"({"command":"setBrightness","selector":"2"})", "display and brightness are required"},
        {R"({"command":"setBrightness","selector":"99","brightness":-1})",
         "brightness must be finite and nonnegative"},
        {R"({"command":"setBrightness","selector":"99","brightness":5})", "display not found"},
        {R"({"command":"setBrightness","selector":"1","brightness":100.5})",
         "extra brightness is disabled for this display"},
        {R"({"command":"setBrightness","selector":"4","brightness":101})",
         "extra brightness is disabled for this display"},
        {R"({"command":"setBrightness","selector":"5","brightness":101})",
         "extra brightness is not eligible for this display"},
        {R"({"command":"setBrightness","selector":"7","brightness":101})",
         "extra brightness maximum is unavailable for this display"},
        {R"({"command":"setBrightness","selector":"2","brightness":150.5})",
         "brightness exceeds the live maximum of 150.0"},
        // Extra Brightness.
        {R"({"command":"getBrightnessBoost"})", "display is required"},
        {R"({"command":"getBrightnessBoost","selector":"99"})", "display not found"},
        {R"({"command":"getBrightnessBoost","selector":"3"})", "display not found"},
        {R"({"command":"setBrightnessBoost","selector":"2"})", "display and state are required"},
        {R"({"command":"setBrightnessBoost","enabled":true,"selector":"99"})", "display not found"},
        // HDR.
        {R"({"command":"getHDR"})", "display is required"},
        {R"({"command":"getHDR","selector":"99"})", "display not found"},
        {R"({"command":"getHDR","selector":"1"})",
         "explicit HDR is unsupported for built-in displays; use Extra Brightness with "
         "'lumarenctl brightness boost set <display> on' when eligible"},
        {R"({"command":"getHDR","selector":"5"})",
         "explicit HDR is unsupported for this external display"},
        {R"({"command":"setHDR","selector":"5"})",
         "explicit HDR is unsupported for this external display"},
        {R"({"command":"setHDR","selector":"2"})", "display and state are required"},
        {R"({"command":"setHDR","selector":"DDDD-7","enabled":true})",
         "unique live display identity does not match selector"},
        // Connections.
        {R"({"command":"disconnectDisplay"})", "display is required"},
        {R"({"command":"toggleDisplay","selector":"99"})", "display not found"},
        {R"({"command":"disconnectDisplay","selector":"4"})",
         "display has no stable uuid, so it could not be reconnected"},
        {R"({"command":"connectDisplay","display":4})",
         "display has no stable uuid, so it could not be reconnected"},
        // Presets.
        {R"({"command":"applyPreset"})", "preset is required"},
        {R"({"command":"applyPreset","selector":""})", "preset is required"},
        {R"({"command":"applyPreset","selector":"day"})",
         "2 presets are named 'day'; use an id: P-2, P-3"},
        {R"({"command":"applyPreset","selector":"Dusk"})",
         "no preset named 'Dusk'; presets: Night, Day, day"},
        // Image.
        {R"({"command":"resetImage","selector":"3"})", "display is not connected"},
        {R"({"command":"getImage","selector":"4"})", "display is not connected"},
        {R"({"command":"setImage","selector":"2","value":3})", "setting and value are required"},
        {R"({"command":"setImage","selector":"3","value":3})", "display is not connected"},
        {R"({"command":"setImage","selector":"2","setting":"quantization","value":2.5})",
         "quantization must be 2 to 256"},
        {R"({"command":"setImage","selector":"2","setting":"quantization","value":1})",
         "quantization must be 2 to 256"},
        {R"({"command":"setImage","selector":"2","setting":"invert","value":2})",
         "invert must be on or off"},
        {R"({"command":"setImage","selector":"2","setting":"contrast","value":-100.1})",
         "contrast must be -100 to 100"},
        {R"({"command":"setImage","selector":"2","setting":"red-gain","value":101})",
         "red-gain must be -100 to 100"},
        // Inputs.
        {R"({"command":"listInputs"})", "display is required"},
        {R"({"command":"listInputs","selector":"1"})", "the built-in display has no inputs"},
        {R"({"command":"setInput","selector":"3","input":"hdmi1"})",
         "display is not connected; 'display connect' switches it back to this Mac"},
        {R"({"command":"setInput","selector":"2","input":""})", "input is required"},
        // Virtual displays.
        {R"({"command":"setVirtualDisplay","selector":"Desk"})",
         "virtual display and on|off are required"},
        {R"({"command":"setVirtualDisplay","selector":"Nope","enabled":true})",
         "no virtual display named 'Nope'; virtual displays: Desk, Odd, Twin, Twin"},
        {R"({"command":"createVirtualDisplay","width":1920})", "width and height are required"},
        {R"({"command":"createVirtualDisplay","width":600,"height":1080,"refreshRate":59})",
         "size must be 640 to 8192 by 480 to 8192"},
        {R"({"command":"createVirtualDisplay","width":1920,"height":1080,"refreshRate":59})",
         "refresh rate must be 50, 60, 75, 120 or 144"},
        {R"({"command":"createVirtualDisplay","width":1921,"height":1080,"hiDPI":true})",
         "HiDPI needs an even width and height"},
        {R"({"command":"createVirtualDisplay","width":1920,"height":1080,"name":"   "})",
         "name must not be empty"},
        {"{\"command\":\"createVirtualDisplay\",\"width\":1920,\"height\":1080,"
         "\"name\":\"\\t\\u00a0\\u3000\"}",
         "name must not be empty"},
        {R"({"command":"reconfigureVirtualDisplay"})", "virtual display is required"},
        {R"({"command":"reconfigureVirtualDisplay","selector":"Desk"})",
         "nothing to change; give --width, --height, --refresh, --hidpi, --no-hidpi or --name"},
        {R"({"command":"reconfigureVirtualDisplay","selector":"Odd","hiDPI":true})",
         "HiDPI needs an even width and height"},
        {R"({"command":"reconfigureVirtualDisplay","selector":"Desk","name":""})",
         "name must not be empty"},
        {R"({"command":"removeVirtualDisplay","selector":"twin"})",
         "2 virtual displays are named 'twin'; use an id: V-3, V-4"},
        // Rotation.
        {R"({"command":"getRotation"})", "display is required"},
        {R"({"command":"getRotation","selector":"3"})", "display is not connected"},
        {R"({"command":"getRotation","selector":"7"})",
         "rotation is not available for this display"},
        {R"({"command":"setRotation","selector":"2","rotation":45})",
         "rotation must be 0, 90, 180 or 270"},
        {R"({"command":"setRotation","selector":"2"})", "rotation must be 0, 90, 180 or 270"},
    };
    for (const auto& c : cases) {
        const auto result = s.handle(c.request);
        EXPECT_FALSE(result.response.ok) << c.request;
        // An absent error becomes an empty string, so it is reported as a mismatch instead of
        // failing on the access.
        EXPECT_EQ(result.response.error.value_or(""), c.error) << c.request;
        EXPECT_EQ(result.changeCount(), 0) << c.request;
        // Comparing the whole response also catches stray data attached to a refusal, which the
        // checks of the flag and the text would miss.
        EXPECT_EQ(result.response, LumarenControlResponse::failure(c.error)) << c.request;
    }
}

TEST(ControlHandlers, AcceptedRequestsCarryTheirOneChange) {
    const Snapshot s;
    // The field is a pointer to a member of the result, so one helper can check every kind of
    // change. The count of 1 together with the matching field proves that no other change was set.
    // It fits only requests answered by a bare success; connection and rotation changes also
    // return data and are tested separately.
    auto check = [&](const char* json, auto field, auto change) {
        const auto result = s.handle(json);
        EXPECT_EQ(result.response, LumarenControlResponse::success()) << json;
        EXPECT_EQ(result.changeCount(), 1) << json;
        EXPECT_EQ(result.*field, change) << json;
    };
    using R = LumarenControlResult;
    // Exactly 100 needs no boost, so it passes on display 1, where the boost is off.
    check(R"({"command":"setBrightness","selector":"1","brightness":100})", &R::brightnessChange,
          LumarenControlBrightnessChange{1, 100});
    // The maximum itself is allowed, and the change carries the numeric id although the request
    // used a UUID.
    check(R"({"command":"setBrightness","selector":"bbbb-2","brightness":150})",
          &R::brightnessChange, LumarenControlBrightnessChange{2, 150});
    // Display 5 is not eligible, yet the handler accepts the request and passes the change on.
    // Eligibility is refused in setBrightness, not here.
    check(R"({"command":"setBrightnessBoost","display":5,"enabled":true})",
          &R::brightnessBoostChange, LumarenControlBrightnessBoostChange{5, true});
    check(R"({"command":"setHDR","selector":"2","enabled":false})", &R::hdrChange,
          LumarenControlHDRChange{2, "BBBB-2", false});
    // Selecting by UUID also requires the live identity to agree. The comparison ignores case, and
    // the change carries the identity as the lookup spells it.
    check(R"({"command":"setHDR","selector":"bbbb-2","enabled":true})", &R::hdrChange,
          LumarenControlHDRChange{2, "BBBB-2", true});
    check(R"({"command":"setHDR","selector":"7","enabled":true})", &R::hdrChange,
          LumarenControlHDRChange{7, "EEEE-7", true});  // a number needs only an identity
    // Preset ids ignore case too, and the change holds the stored "P-1" rather than the typed
    // "p-1".
    check(R"({"command":"applyPreset","selector":"p-1"})", &R::presetToApply,
          std::optional<std::string>("P-1"));
    check(R"({"command":"applyPreset","selector":"night"})", &R::presetToApply,
          std::optional<std::string>("P-1"));
    // A reset is expressed as an image change with no setting and the value 0.
    check(R"({"command":"resetImage","selector":"2"})", &R::imageChange,
          LumarenControlImageChange{2, std::nullopt, 0});
    check(R"({"command":"setImage","selector":"2","setting":"quantization","value":256})",
          &R::imageChange,
          LumarenControlImageChange{2, LumarenControlImageSetting::quantization, 256});
    check(R"({"command":"setImage","selector":"2","setting":"invert","value":0.5})",
          &R::imageChange, LumarenControlImageChange{2, LumarenControlImageSetting::invert, 0.5});
    check(R"({"command":"setImage","selector":"2","setting":"contrast","value":-100})",
          &R::imageChange,
          LumarenControlImageChange{2, LumarenControlImageSetting::contrast, -100});
    // Listing inputs counts as a change: the handler only names the display, and the caller has to
    // fetch the list.
    check(R"({"command":"listInputs","selector":"2"})", &R::inputListDisplayID,
          std::optional<std::uint32_t>(2));
    // The input text is passed on as typed, with its space and capitals. The handler only refuses
    // an empty one.
    check(R"({"command":"setInput","selector":"2","input":"HDMI 1"})", &R::inputChange,
          LumarenControlInputChange{2, "HDMI 1"});
    check(R"({"command":"setVirtualDisplay","selector":"odd","enabled":true})",
          &R::virtualDisplayChange, LumarenControlVirtualDisplayChange{"V-2", true});

    using Action = LumarenControlVirtualDisplayEdit::Action;
    // Fields left out of a create request fall back to 60, no HiDPI and no name.
    check(R"({"command":"createVirtualDisplay","width":1920,"height":1080})",
          &R::virtualDisplayEdit,
          LumarenControlVirtualDisplayEdit{Action::create(), std::nullopt, 1920, 1080, 60, false});
    // Only the height and name are given, so the width of 1920 comes from the existing row. The
    // spaces around the name are kept: trimming only decides whether a name is empty and does not
    // alter what is stored in the edit.
    check(
        R"({"command":"reconfigureVirtualDisplay","selector":"V-1","height":1200,"name":" Desk "})",
        &R::virtualDisplayEdit,
        LumarenControlVirtualDisplayEdit{Action::reconfigure("V-1"), " Desk ", 1920, 1200, 60,
                                         false});
    // Sizes of 0 are fine here because a removal is not held to the size limits. The id gets past
    // the ambiguous name "Twin".
    check(R"({"command":"removeVirtualDisplay","selector":"V-4"})", &R::virtualDisplayEdit,
          LumarenControlVirtualDisplayEdit{Action::remove("V-4"), std::nullopt, 0, 0, 60, false});
}

TEST(ControlHandlers, AnswersThatNeedNoChange) {
    const Snapshot s;
    // Success with a change count of 0 tells the caller that the response is complete and nothing
    // is left to carry out.
    auto answer = [&](const char* json) {
        const auto result = s.handle(json);
        EXPECT_TRUE(result.response.ok) << json;
        EXPECT_EQ(result.changeCount(), 0) << json;
        return result.response;
    };
    // The extra parentheses are required: the preprocessor does not treat braces as grouping, so
    // the commas inside would split the macro's arguments.
    EXPECT_EQ(answer(R"({"command":"getBrightnessBoost","selector":"2"})").brightnessBoost,
              (LumarenControlBrightnessBoostState{2, true, true}));
    EXPECT_EQ(answer(R"({"command":"getHDR","selector":"2"})"),
              LumarenControlResponse::success(LumarenControlHDRState{2, true}));
    EXPECT_EQ(answer(R"({"command":"listPresets"})").presets, s.presets);
    EXPECT_EQ(answer(R"({"command":"listVirtualDisplays"})").virtualDisplays, s.virtuals);
    EXPECT_EQ(answer(R"({"command":"getImage","selector":"2"})").image->displayID, 2u);
    // Already in the wanted state: the row answers and nothing is carried out.
    EXPECT_EQ(answer(R"({"command":"setVirtualDisplay","selector":"Desk","enabled":true})"),
              LumarenControlResponse::success(s.virtuals[0]));
    // Display 2 already stands at 90 in the rotation lookup, so the request is answered with the
    // current state.
    EXPECT_EQ(answer(R"({"command":"setRotation","selector":"2","rotation":90})"),
              LumarenControlResponse::success(LumarenControlRotationState{2, 90}));
    // An angle of 0 is a real answer and must not be confused with a lookup that returns nothing.
    EXPECT_EQ(answer(R"({"command":"getRotation","selector":"1"})"),
              LumarenControlResponse::success(LumarenControlRotationState{1, 0}));
    // The row leaves connected unset, but the response fills it in as true.
    EXPECT_EQ(answer(R"({"command":"connectDisplay","selector":"2"})").display->connected, true);
}

TEST(ControlHandlers, ConnectionAndRotationChangesOnlyWhenTheStateDiffers) {
    const Snapshot s;
    // Display 3 is the row with connected set to false, so the toggle resolves to connecting it.
    auto toggle = s.handle(R"({"command":"toggleDisplay","selector":"3"})");
    EXPECT_EQ(toggle.connectionChange, (LumarenControlConnectionChange{"CCCC-3", true}));
    // The response already shows the wanted state, although the snapshot is const and still says
    // false. The same holds for the disconnect and rotation below.
    EXPECT_EQ(toggle.response.display->connected, true);

    auto disconnect = s.handle(R"({"command":"disconnectDisplay","selector":"2"})");
    EXPECT_EQ(disconnect.connectionChange, (LumarenControlConnectionChange{"BBBB-2", false}));
    EXPECT_EQ(disconnect.response.display->connected, false);

    // 270 differs from the current 90, so this time there is a change as well as a state in the
    // response.
    auto rotate = s.handle(R"({"command":"setRotation","selector":"2","rotation":270})");
    EXPECT_EQ(rotate.rotationChange, (LumarenControlRotationChange{2, 270}));
    EXPECT_EQ(rotate.response,
              LumarenControlResponse::success(LumarenControlRotationState{2, 270}));
}

TEST(ControlHandlers, SmallRules) {
    // Whole numbers keep one decimal, which is why the brightness refusal reads "150.0". Other
    // values use the fewest digits that identify them, so 0.1 stays "0.1".
    EXPECT_EQ(Model::shortestText(150), "150.0");
    EXPECT_EQ(Model::shortestText(187.5), "187.5");
    EXPECT_EQ(Model::shortestText(0.1), "0.1");
    // The first argument is the wanted state and the second whether it was achieved. On failure
    // the first one picks between "enabled" and "disabled" in the message.
    EXPECT_EQ(Model::brightnessBoostSetResponse(true, true), LumarenControlResponse::success());
    EXPECT_EQ(Model::brightnessBoostSetResponse(true, false).error,
              "extra brightness could not be enabled");
    EXPECT_EQ(Model::brightnessBoostSetResponse(false, false).error,
              "extra brightness could not be disabled");
    // Needs full case folding, where "ß" becomes "ss". Comparing character by character would
    // fail, since the two strings differ in length.
    EXPECT_TRUE(Model::equalsIgnoringCase("Straße", "STRASSE"));
    // A matching prefix is not enough; both strings must end together.
    EXPECT_FALSE(Model::equalsIgnoringCase("Night", "Nigh"));
    // A line break is not trimmed: such a name is kept.
    LumarenControlVirtualDisplayEdit edit{
        LumarenControlVirtualDisplayEdit::Action::create(), "\n", 1920, 1080, 144, true};
    // The rest of the edit is within the rules, with 144 an accepted rate and both sizes even for
    // HiDPI, so only the name could cause a refusal.
    EXPECT_TRUE(Model::checked(edit).response.ok);
    // An empty preset list says so in the refusal.
    EXPECT_EQ(
        Model::handlePreset(
            LumarenControlRequest::decode(R"({"command":"applyPreset","selector":"x"})").value(),
            {})
            .response.error,
        "no preset named 'x'; presets: none saved");
}
