/*
 * Checks which colour encodings a simulated display offers, when a switch between them takes
 * effect, and how faults change this. A test fetches a display's object from the machine, picks
 * one of its modes by width, encoding and depth, hands it to setCurrentMode and moves the clock by
 * hand with loop.advance. An object keeps showing the mode it last read until update() is called,
 * while a newly fetched one shows the machine's present state. The tests use both, so it matters
 * whether a check goes through a held object or a new one.
 */
#include <gtest/gtest.h>

#include <set>

#include "Platform/Sim/SimTestSupport.hpp"

namespace lumaren::simtest {
namespace {

using platform::ColorModeDisplay;
using platform::ColorModeObject;

struct ColorModeTest : MachineTest {
    // Asks the machine afresh on every call, so the result shows the state of that moment. An
    // unknown display, or no list at all, records a test failure and gives null.
    std::shared_ptr<ColorModeDisplay> object(DisplayID d) {
        auto all = machine.colorModes().displays();
        if (all)
            for (auto& o : *all)
                if (o->displayNumber() == d) return o;
        ADD_FAILURE() << "no colour-mode object for display " << d;
        return nullptr;
    }
    // Turns a value into text so that one comparison covers strings, integers and absent keys: a
    // depth of 10 becomes "10", an absent key "<missing>".
    static std::string field(const ColorModeObject& m, const char* key) {
        auto it = m.find(key);
        if (it == m.end()) return "<missing>";
        if (auto s = it->second.string()) return *s;
        if (auto n = it->second.integer()) return std::to_string(*n);
        return "<other>";
    }
    // Looks only at 60 Hz modes and matches the width in pixels; the height is not compared, and
    // the first match wins. Without a match it records a failure and returns an empty object.
    static ColorModeObject modeAt(const ColorModeDisplay& o, std::int64_t width,
                                  const std::string& colorMode, std::int64_t depth) {
        const auto modes = o.availableModes();
        if (modes)
            for (const auto& m : *modes)
                if (m.at("width").integer() == width && field(m, "colorMode") == colorMode &&
                    field(m, "bitDepth") == std::to_string(depth) &&
                    m.at("refreshRate").real() == 60.0)
                    return m;
        ADD_FAILURE() << "no " << colorMode << " " << depth << " at width " << width;
        return {};
    }
    // Goes through a new object, so it reports what the machine has in effect, whatever an older
    // object still shows.
    std::string currentEncoding(DisplayID d) {
        auto o = object(d);
        auto m = *o->currentMode();
        return field(m, "colorMode") + " " + field(m, "bitDepth");
    }
};

TEST_F(ColorModeTest, EveryOneXTimingInEveryEncodingWithStableIds) {
    auto o = object(2);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->external(), true);
    EXPECT_EQ(object(1)->external(), false);
    EXPECT_FALSE(object(1)->currentMode());  // the built-in panel has none

    // Five usable 1x sizes at three rates, six encodings.
    const auto modes = *o->availableModes();
    EXPECT_EQ(modes.size(), 5u * 3u * 6u);
    std::set<std::int64_t> ids;
    for (const auto& m : modes) ids.insert(*m.at("internalRepresentation").integer());
    // The set drops duplicates, so equal sizes mean that all 90 ids differ.
    EXPECT_EQ(ids.size(), modes.size());

    // The current mode is the 1920 × 1080 HiDPI one: its timing is 3840 × 2160 pixels.
    const auto current = *o->currentMode();
    EXPECT_EQ(current.at("width").integer(), 3840);
    EXPECT_EQ(current.at("height").integer(), 2160);
    EXPECT_EQ(field(current, "colorMode"), "RGB_FullRange");
    EXPECT_EQ(field(current, "bitDepth"), "10");
    EXPECT_EQ(field(current, "hdrMode"), "SDR");
    EXPECT_EQ(field(*o->preferredMode(), "colorMode"), "RGB_FullRange");

    // Another machine on the same world gives the same ids.
    sim::Machine again(loop.clock());
    auto other = *again.colorModes().displays();
    for (auto& d : other)
        if (d->displayNumber() == 2) {
            EXPECT_EQ(*d->availableModes(), modes);
        }
}

TEST_F(ColorModeTest, SwitchShowsHalfASecondLaterAndLastsUntilTimingChangeOrReplug) {
    auto o = object(2);
    // The width is the timing's 3840 pixels, not the 1920 points of the HiDPI mode.
    o->setCurrentMode(modeAt(*o, 3840, "YCbCr444_LimitedRange", 10));
    EXPECT_EQ(machine.events().ofKind("colormode.set").size(), 1u);
    // The clock stops at 0.49 s, just short of the half second, and the later step of 0.02 takes
    // it to 0.51. An update() in between must not bring the switch forward.
    loop.advance(0.49);
    EXPECT_EQ(currentEncoding(2), "RGB_FullRange 10");
    o->update();
    EXPECT_EQ(field(*o->currentMode(), "colorMode"), "RGB_FullRange");
    loop.advance(0.02);
    EXPECT_EQ(currentEncoding(2), "YCbCr444_LimitedRange 10");
    // The object itself shows it only after an update.
    EXPECT_EQ(field(*o->currentMode(), "colorMode"), "RGB_FullRange");
    o->update();
    EXPECT_EQ(field(*o->currentMode(), "colorMode"), "YCbCr444_LimitedRange");
    ASSERT_EQ(machine.events().ofKind("colormode.effective").size(), 1u);
    EXPECT_EQ(machine.worldJson()["displays"][1]["colorModes"]["current"]["colorMode"],
              "YCbCr444_LimitedRange");

    // Another timing, and back: the preferred encoding again.
    ASSERT_TRUE(ws.setDisplayMode(2, findMode(ws, 2, 2560, 1440, false, 60)));
    EXPECT_EQ(currentEncoding(2), "RGB_FullRange 10");
    // Returning to the first timing does not bring YCbCr back: the switch was dropped, not
    // remembered for that timing.
    ASSERT_TRUE(ws.setDisplayMode(2, findMode(ws, 2, 1920, 1080, true, 60)));
    EXPECT_EQ(currentEncoding(2), "RGB_FullRange 10");

    // A different encoding and depth from the first switch, so that the check below cannot be met
    // by a leftover of it.
    o->setCurrentMode(modeAt(*o, 3840, "RGB_LimitedRange", 8));
    loop.advance(0.5);
    EXPECT_EQ(currentEncoding(2), "RGB_LimitedRange 8");
    ASSERT_TRUE(machine.unplug("ext4k"));
    ASSERT_TRUE(machine.plug("ext4k"));
    EXPECT_EQ(currentEncoding(2), "RGB_FullRange 10");
}

TEST_F(ColorModeTest, FaultSwitches) {
    // The number after @ limits a fault to one display, so each check on display 2 has a
    // counterpart on display 3 that must be unaffected.
    ASSERT_TRUE(machine.setFault("cm.noSetter@2"));
    ASSERT_TRUE(machine.setFault("cm.noUpdate@3"));
    ASSERT_TRUE(machine.setFault("cm.modeField@2=bitDepth"));
    EXPECT_FALSE(object(2)->respondsToSetCurrentMode());
    EXPECT_TRUE(object(2)->respondsToUpdate());
    EXPECT_FALSE(object(3)->respondsToUpdate());
    EXPECT_TRUE(object(3)->respondsToSetCurrentMode());
    EXPECT_EQ(field(*object(2)->currentMode(), "bitDepth"), "<missing>");
    EXPECT_EQ(field(*object(3)->currentMode(), "bitDepth"), "8");

    // A switch that never comes, and one that comes late.
    ASSERT_TRUE(machine.setFault("cm.set@3=never"));
    auto o = object(3);
    o->setCurrentMode(modeAt(*o, 1920, "YCbCr444_LimitedRange", 8));
    // Five seconds is ten times the usual delay, long enough to tell "never" from "late".
    loop.advance(5);
    EXPECT_EQ(currentEncoding(3), "RGB_FullRange 8");
    // The new fault takes the place of "never" on the same switch. 2.4 s is still too early, and
    // 0.1 s more reaches the 2.5 exactly.
    ASSERT_TRUE(machine.setFault("cm.set@3=delay:2.5"));
    o->setCurrentMode(modeAt(*o, 1920, "YCbCr444_LimitedRange", 8));
    loop.advance(2.4);
    EXPECT_EQ(currentEncoding(3), "RGB_FullRange 8");
    loop.advance(0.1);
    EXPECT_EQ(currentEncoding(3), "YCbCr444_LimitedRange 8");

    ASSERT_TRUE(machine.setFault("cm=absent"));
    // With the whole facility absent there is no list at all, as opposed to an empty one. object()
    // would record a failure from here on, so this comes last.
    EXPECT_FALSE(machine.colorModes().displays());
    EXPECT_FALSE(machine.setFault("cm=never"));
}

}  // namespace
}  // namespace lumaren::simtest
