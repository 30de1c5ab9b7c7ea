/*
 * Pins down, character by character, the plain text the tool prints for a reply. render takes a
 * reply and the command it answers, and the command decides whether the result is a table, a
 * single line or nothing. The smaller helpers for tables, numbers and printable text are tested
 * directly at the end, and the tables above show their rules at work.
 */
#include <gtest/gtest.h>

#include <string>

#include "lumarenctl/LumarenControlText.hpp"

using namespace lumarenctl::LumarenControlText;
using namespace lumaren::control;
using Command = LumarenControlRequest::Command;

namespace {

// Builds a display whose uuid follows from its id, so id 2 gets UUID-2. connected keeps its
// default, which the tests below see as connected; passing nullopt as max leaves the maximum
// unknown.
LumarenControlDisplay display(std::uint32_t id, std::string name, double brightness,
                              std::optional<double> max = 100) {
    LumarenControlDisplay d;
    d.id = id;
    d.name = std::move(name);
    d.brightness = brightness;
    d.maxBrightness = max;
    d.uuid = "UUID-" + std::to_string(id);
    return d;
}

}  // namespace

TEST(Text, DisplayTable) {
    EXPECT_EQ(render(LumarenControlResponse::success(std::vector<LumarenControlDisplay>{}),
                     Command::list),
              "ID  NAME  BRIGHTNESS  RESOLUTION  BACKEND  UUID");

    auto built = display(1, "Built-in", 100);
    built.resolution = LumarenControlResolution{1512, 982, 3024, 1964, 120, true};
    built.brightnessBackend = LumarenControlBrightnessBackend::builtin;
    // The name holds an escape character and a newline. Each becomes one question mark, so a name
    // can neither start a terminal sequence nor break the row.
    auto boosted = display(2, "Studio\x1b[31m\nX", 100, 150);
    boosted.resolution = LumarenControlResolution{2560, 1440, 2560, 1440, 59.94, false};
    // Has a brightness and a resolution, yet the row shows neither: brightness becomes a dash and
    // the resolution gives way to the word disconnected. The missing uuid is a dash too.
    auto held = display(3, "Held", 80, std::nullopt);
    held.connected = false;
    held.resolution = built.resolution;
    held.uuid.reset();
    EXPECT_EQ(displayTable({built, boosted, held}),
              "ID  NAME           BRIGHTNESS    RESOLUTION            BACKEND  UUID\n"
              "1   Built-in       100%          1512x982 120Hz HiDPI  builtin  UUID-1\n"
              "2   Studio?[31m?X  100% of 150%  2560x1440 59.94Hz     -        UUID-2\n"
              "3   Held           -             disconnected          -        -");
}

TEST(Text, OneLineAnswers) {
    LumarenControlResponse boost = LumarenControlResponse::success();
    // Eligibility wins over the switch: the boost is on here but reads as off until eligible is
    // set, after which the same reply gives on.
    boost.brightnessBoost = LumarenControlBrightnessBoostState{2, false, true};
    EXPECT_EQ(render(boost, Command::getBrightnessBoost), "off (not eligible)");
    boost.brightnessBoost->eligible = true;
    EXPECT_EQ(render(boost, Command::getBrightnessBoost), "on");
    EXPECT_EQ(
        render(LumarenControlResponse::success(LumarenControlHDRState{2, false}), Command::getHDR),
        "off");
    EXPECT_EQ(render(LumarenControlResponse::success(LumarenControlRotationState{2, 270}),
                     Command::getRotation),
              "270");
    auto held = display(3, "Left\tpanel", 0);
    held.connected = false;
    EXPECT_EQ(render(LumarenControlResponse::success(held), Command::toggleDisplay),
              "Left?panel disconnected");
    EXPECT_EQ(render(LumarenControlResponse::success(display(3, "A", 0)), Command::setInput),
              "A connected");
    // These commands have nothing to report on success, so they print an empty string.
    for (auto command : {Command::setBrightness, Command::setBrightnessBoost, Command::setHDR,
                         Command::setImage, Command::resetImage, Command::removeVirtualDisplay,
                         Command::setRotation, Command::applyPreset})
        EXPECT_EQ(render(LumarenControlResponse::success(), command), "");
    // applyPreset does speak when displays were skipped, with one line for each. The newline
    // inside the second id is replaced, which keeps it to a single line.
    EXPECT_EQ(render(LumarenControlResponse::success(LumarenControlPreset{"P", "N", {}, {}, false},
                                                     {"U-1", "U\n2"}),
                     Command::applyPreset),
              "skipped U-1: not connected\nskipped U?2: not connected");
}

TEST(Text, PresetInputAndVirtualLists) {
    LumarenControlResponse presets = LumarenControlResponse::success();
    EXPECT_EQ(render(presets, Command::listPresets), "no presets");
    presets.presets = std::vector<LumarenControlPreset>{
        {"P-1", "Night", {"brightness", "hdr"}, {}, false},
        {"P-2", "Day", {}, {}, true},
    };
    // The unnamed first column marks the active preset. It is one character wide plus two of
    // separator, so the other rows start with three spaces. Captures are joined by commas without
    // spaces.
    EXPECT_EQ(render(presets, Command::listPresets),
              "   NAME   CAPTURES        ID\n"
              "   Night  brightness,hdr  P-1\n"
              "*  Day                    P-2");

    LumarenControlResponse inputs = LumarenControlResponse::success(
        LumarenControlInputs{2, "U", std::nullopt, {{17, "HDMI 1"}, {15, "DisplayPort 1"}}});
    // No marker in any row: the marker column is empty and only the separator remains.
    EXPECT_EQ(render(inputs, Command::listInputs), "  HDMI 1         17\n  DisplayPort 1  15");
    inputs.inputs->current = 15;
    // The marker goes to the input whose number equals current, here 15. Rows keep the order of
    // the reply and are not sorted by number.
    EXPECT_EQ(render(inputs, Command::listInputs), "   HDMI 1         17\n*  DisplayPort 1  15");

    LumarenControlResponse virtuals = LumarenControlResponse::success();
    virtuals.virtualDisplays = std::vector<LumarenControlVirtualDisplay>{};
    EXPECT_EQ(render(virtuals, Command::listVirtualDisplays), "no virtual displays");
    const LumarenControlVirtualDisplay desk{"V-1", "Desk", 3840, 2160, true, true, 60, 9};
    // The same payload gives a short line for setVirtualDisplay but a full table for
    // createVirtualDisplay, where the caller needs to see the new ID.
    EXPECT_EQ(render(LumarenControlResponse::success(desk), Command::setVirtualDisplay), "Desk on");
    EXPECT_EQ(render(LumarenControlResponse::success(desk), Command::createVirtualDisplay),
              "NAME  RESOLUTION       STATE  ID\nDesk  3840x2160 HiDPI  on     V-1");
}

TEST(Text, ImageTable) {
    LumarenControlImageAdjustment a;
    a.displayID = 2;
    a.name = "Studio";
    a.contrast = 12.5;
    a.temperature = -100;
    a.quantization = 64;
    a.invert = true;
    const std::string text = render(LumarenControlResponse::success(a), Command::getImage);
    // Settings left untouched above still get a row with their default. Values line up two spaces
    // after quantization, the longest label, and the title line has no part in that width.
    EXPECT_EQ(text,
              "Studio (2)\n"
              "contrast      12.5\n"
              "gamma         0\n"
              "gain          0\n"
              "temperature   -100\n"
              "red-gamma     0\n"
              "green-gamma   0\n"
              "blue-gamma    0\n"
              "red-gain      0\n"
              "green-gain    0\n"
              "blue-gain     0\n"
              "quantization  64\n"
              "invert        on\n"
              "paused        no");
}

TEST(Text, SmallFormats) {
    EXPECT_EQ(percent(49.5), "50%");
    // Halves round away from zero; rounding to even would give -0 here.
    EXPECT_EQ(percent(-0.5), "-1%");
    EXPECT_EQ(percent(75), "75%");
    EXPECT_EQ(percent(1e300), "1e+300%");  // never from a conforming app; must not crash
    EXPECT_EQ(general(60), "60");
    EXPECT_EQ(general(59.94), "59.94");
    EXPECT_EQ(general(0.00001), "1e-05");
    // The literal is split because a hex escape takes in every hex digit that follows, so d and e
    // would become part of it. The two bytes C2 85 encode one control character and give one
    // question mark, while the accented letter stays.
    EXPECT_EQ(printable("a\tb\nc\x7f"
                        "d\xC2\x85"
                        "e\xC3\xA9"),
              "a?b?c?d?e\xC3\xA9");
    // A byte that is not valid UTF-8 becomes U+FFFD, the three bytes EF BF BD, and not a question
    // mark.
    EXPECT_EQ(printable("bad\xff"), "bad\xEF\xBF\xBD");
    // Embeddings, overrides and isolates would reorder what follows them on the line; the marks
    // around them and right-to-left letters themselves stay.
    for (const char* reorders :
         {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"})
        EXPECT_EQ(printable(std::string("evil") + reorders + "txt.exe"), "evil?txt.exe")
            << reorders;
    EXPECT_EQ(printable("\u200F\u05D0\u2029"), "\u200F\u05D0\u2029");
    // Rows carry no trailing spaces: padding the first to the width of bbb plus the separator
    // would leave five after the a. A table with one blank row and one with no rows both give an
    // empty string.
    EXPECT_EQ(table({{"a", ""}, {"bbb", ""}}), "a\nbbb");
    EXPECT_EQ(table({{"", ""}}), "");
    EXPECT_EQ(table({}), "");
}
