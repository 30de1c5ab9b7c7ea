// The brightness views' decisions without widgets: the combined mapping per display kind, the
// edit state machine with its glide hold, the row and combined models over a recording service,
// the route-picker and auto-brightness texts, and the guards of the Extra Brightness and HDR
// switches.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LumarenApp/brightness/CombinedBrightnessMath.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "LumarenApp/views/brightness/BoostSwitchModels.hpp"
#include "LumarenApp/views/brightness/BrightnessEditState.hpp"
#include "LumarenApp/views/brightness/BrightnessRouteTexts.hpp"
#include "LumarenApp/views/brightness/BrightnessSliderModel.hpp"
#include "LumarenApp/views/brightness/CombinedBrightnessModel.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren {
namespace {

using Math = CombinedBrightnessMath;
using Display = CombinedBrightnessMath::Display;

// ---- The mapping ----

TEST(CombinedMappingTest, LuminanceCurveAndInverse) {
    EXPECT_DOUBLE_EQ(Math::luminance(15), 0.15);
    EXPECT_DOUBLE_EQ(Math::luminance(10), 100.0 / 1500);
    EXPECT_DOUBLE_EQ(Math::luminance(50), 0.5);
    EXPECT_DOUBLE_EQ(Math::luminance(100), 1);
    EXPECT_DOUBLE_EQ(Math::luminance(140), 1);
    EXPECT_DOUBLE_EQ(Math::luminance(std::nan("")), 0);
    for (double b : {0.0, 3.0, 10.0, 14.9, 15.0, 37.5, 99.0})
        EXPECT_NEAR(Math::inverseLuminance(Math::luminance(b)), b, 1e-9) << b;
    EXPECT_EQ(Math::inverseLuminance(1.2), 100);
    EXPECT_EQ(Math::inverseLuminance(-1), 0);
}

// Each display kind both ways: its value on the slider for its brightness, and its target for a
// slider percentage, over a list of displays (the reference decides the peak R).
TEST(CombinedMappingTest, PerDisplayKind) {
    const auto ext = [](double b, std::optional<double> nits, double max = 100) {
        return Display{false, false, b, max, nits};
    };
    const auto soft = [](double b, std::optional<double> nits, double max = 100) {
        return Display{false, true, b, max, nits};
    };
    const auto builtin = [](double b, std::optional<double> nits, double max = 100) {
        return Display{true, false, b, max, nits};
    };
    struct Case {
        const char* what;
        std::vector<Display> displays;
        bool match;
        double average;            // the slider's value
        double percent;            // a slider value to send…
        std::vector<double> sent;  // …and what each display gets
    };
    const Case cases[] = {
        {"400 and 200 nits at 50", {ext(50, 400), ext(50, 200)}, true, 50, 50, {37.5, 75}},
        {"matching off: percentages", {ext(60, 400), ext(30, 200)}, false, 45, 30, {30, 30}},
        {"below 15 on the square piece",
         {ext(10, 300)},
         true,
         100.0 / 1500 * 100,
         4,
         {std::sqrt(1500 * 0.04)}},
        {"Extra Brightness 160 falls back to percentage",
         {ext(80, 400, 160)},
         true,
         50,
         100,
         {160}},
        {"software, no nits: the square both ways", {soft(50, std::nullopt)}, true, 25, 25, {50}},
        // The software target reads on the 0…100 scale, capped by an Extra Brightness maximum
        // (it used to scale by the maximum while the value read b/100).
        {"software with a maximum of 160", {soft(50, std::nullopt, 160)}, true, 25, 25, {50}},
        {"software at 100 with a maximum of 160",
         {soft(100, std::nullopt, 160)},
         true,
         100,
         100,
         {100}},
        {"software with nits",
         {soft(50, 300), ext(50, 300)},
         true,
         (25 + 50) / 2.0,
         50,
         {70.71067811865476, 50}},
        // A maximum of 0 reads as 0 instead of dividing by it.
        {"maximum 0", {ext(40, std::nullopt, 0)}, false, 0, 50, {0}},
        {"no nits falls back to percentage", {ext(70, std::nullopt)}, true, 70, 40, {40}},
        // The built-in panel alone is its own reference: percentages both ways, so it reads back
        // what it was sent below 15 as well.
        {"built-in alone, matching off", {builtin(40, 500)}, false, 40, 40, {40}},
        {"built-in alone below 15, matching on", {builtin(10, 500)}, true, 10, 10, {10}},
        {"built-in beside an external display",
         {builtin(30, 500), ext(60, 300)},
         true,
         60,
         50,
         {50, 50}},
        {"no displays", {}, true, 50, 50, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(Math::averageBrightness(c.displays, c.match), c.average, 1e-9);
        const auto R = Math::referenceMaxNits(c.displays, c.match);
        const bool own = Math::builtinIsOwnReference(c.displays);
        for (size_t i = 0; i < c.displays.size(); ++i)
            EXPECT_NEAR(Math::targetBrightness(c.percent, c.displays[i], R, own), c.sent[i], 1e-9)
                << i;
    }
}

TEST(CombinedMappingTest, ReadsBackWhatItSent) {
    // 400 and 200 nits sent to 50 both read 50.
    std::vector<Display> ds{{false, false, 0, 100, 400.0}, {false, false, 0, 100, 200.0}};
    const auto R = Math::referenceMaxNits(ds, true);
    EXPECT_EQ(*R, 300);
    for (auto& d : ds) d.brightness = Math::targetBrightness(50, d, R);
    EXPECT_NEAR(ds[0].brightness, 37.5, 1e-9);
    EXPECT_NEAR(Math::displayValue(ds[0], R), 50, 1e-9);
    EXPECT_NEAR(Math::displayValue(ds[1], R), 50, 1e-9);
    // The software route on a boosted monitor: sent p, reads p (the slider no longer jumps).
    const Display soft{false, true, 0, 160, std::nullopt};
    for (double p : {10.0, 49.0, 81.0}) {
        Display sent = soft;
        sent.brightness = Math::targetBrightness(p, soft, std::nullopt);
        EXPECT_NEAR(Math::displayValue(sent, std::nullopt), p, 1e-9) << p;
    }
}

TEST(CombinedMappingTest, BuiltinLinearTarget) {
    const Display panel{true, false, 50, 100, 500.0};
    struct Case {
        const char* what;
        Display display;
        std::optional<double> R;
        bool linear;
        double factor;
        bool own;
        std::optional<double> level;
    };
    const auto nan = std::nan("");
    const Case cases[] = {
        {"factor 1.2 at 300 nits, p 50", panel, 300.0, true, 1.2, false, 0.36},
        {"factor above 1.5 used as 1.5", panel, 300.0, true, 3, false, 1.5 * 150 / 500},
        {"factor below 0.1 used as 0.1", panel, 300.0, true, 0.01, false, 0.1 * 150 / 500},
        {"factor not finite used as 1", panel, 300.0, true, nan, false, 150.0 / 500},
        {"clamped to 1", panel, 1000.0, true, 1.5, false, 1},
        {"no linear setter", panel, 300.0, false, 1, false, std::nullopt},
        {"matching off (no R)", panel, std::nullopt, true, 1, false, std::nullopt},
        {"Extra Brightness raised",
         {true, false, 50, 160, 500.0},
         300.0,
         true,
         1,
         false,
         std::nullopt},
        {"external display", {false, false, 50, 100, 500.0}, 300.0, true, 1, false, std::nullopt},
        // No usable peak used to answer 0, a black panel; the percentage target decides now.
        {"panel peak 0", {true, false, 50, 100, 0.0}, 300.0, true, 1, false, std::nullopt},
        {"reference peak not finite", panel, nan, true, 1, false, std::nullopt},
        {"panel is its own reference", panel, 500.0, true, 1, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto level = Math::builtinLinearTarget(50, c.display, c.R, c.linear, c.factor, c.own);
        ASSERT_EQ(level.has_value(), c.level.has_value());
        if (level) {
            EXPECT_NEAR(*level, *c.level, 1e-9);
        }
    }
}

// ---- The edit state machine ----

TEST(BrightnessEditStateTest, ClickDragAndGlideHold) {
    platform::ManualMainLoop loop;
    BrightnessEditState edit(loop);
    using C = BrightnessEditState::Change;
    // Outside an edit a change is ignored.
    EXPECT_EQ(edit.change(), C::ignored);
    // A click: held, then released into a glide.
    edit.begin();
    EXPECT_EQ(edit.change(), C::held);
    int ended = 0;
    const auto resting = platform::Motion::running();
    EXPECT_EQ(edit.end([&] { ++ended; }), BrightnessEditState::Release::click);
    EXPECT_TRUE(edit.clickGliding());
    EXPECT_EQ(platform::Motion::running(), resting + 1) << "no rest before the hold ends";
    // During the glide the slider stays; a value within 0.75 ends the glide early.
    EXPECT_FALSE(edit.follow(40, 60, 0.1));
    EXPECT_TRUE(edit.clickGliding());
    EXPECT_FALSE(edit.follow(59.3, 60, 0.1));
    EXPECT_FALSE(edit.clickGliding());
    EXPECT_TRUE(edit.follow(59.3, 60, 0.1));
    EXPECT_FALSE(edit.follow(59.95, 60, 0.1));  // under 0.1 is not followed
    loop.advance(0.6);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(platform::Motion::running(), resting);

    // A drag: the second change and every later one are written.
    edit.begin();
    EXPECT_EQ(edit.change(), C::held);
    EXPECT_EQ(edit.change(), C::write);
    EXPECT_EQ(edit.change(), C::write);
    EXPECT_FALSE(edit.follow(10, 60, 0.1));  // an edit holds the slider
    EXPECT_EQ(edit.end({}), BrightnessEditState::Release::drag);
    EXPECT_FALSE(edit.clickGliding());

    // Two clicks in a row: the first glide's timer does not end the second glide.
    edit.begin();
    edit.end([&] { ended += 10; });
    loop.advance(0.4);
    edit.begin();
    edit.end([&] { ended += 100; });
    loop.advance(0.3);  // the first timer's time has passed
    EXPECT_TRUE(edit.clickGliding());
    loop.advance(0.3);
    EXPECT_FALSE(edit.clickGliding());
    EXPECT_EQ(ended, 101);
}

// ---- The models over a recording service ----

class RecordingBrightnessCalls final : public BrightnessViewCalls {
public:
    std::vector<std::string> log;
    BrightnessControlRouteRow row{true, BrightnessControlRoute::hardware, true, false};
    std::optional<bool> ddc = true;
    bool linear = true;

    static std::string num(double v) {
        std::ostringstream s;
        s << std::round(v * 1000) / 1000;
        return s.str();
    }
    void setBrightness(double v, const std::shared_ptr<DisplayInfo>& d) override {
        log.push_back("set " + std::to_string(d->displayID) + " " + num(v));
        d->brightness = v;
    }
    void setBrightnessSmooth(double v, const std::shared_ptr<DisplayInfo>& d, double t) override {
        log.push_back("glide " + std::to_string(d->displayID) + " " + num(v) + " " + num(t));
    }
    platform::Task<void> setBuiltinLinearBrightness(double level,
                                                    std::shared_ptr<DisplayInfo> d) override {
        log.push_back("linear " + std::to_string(d->displayID) + " " + num(level));
        co_return;
    }
    void setBuiltinLinearBrightnessSmooth(double level, const std::shared_ptr<DisplayInfo>& d,
                                          double t) override {
        log.push_back("linear glide " + std::to_string(d->displayID) + " " + num(level) + " " +
                      num(t));
    }
    bool supportsLinearBrightness() override { return linear; }
    BrightnessControlRouteRow brightnessControlRow(const DisplayInfo&) override { return row; }
    void setBrightnessControl(BrightnessControlRoute route,
                              const std::shared_ptr<DisplayInfo>& d) override {
        log.push_back(std::string("route ") + std::to_string(d->displayID) +
                      (route == BrightnessControlRoute::software ? " software" : " hardware"));
    }
    std::optional<bool> isDDCAvailable(platform::DisplayID) override { return ddc; }
};

struct ModelFixture : ::testing::Test {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock(), sim::defaultWorld()};
    platform::UserDefaults defaults{lumaren::testing::sandbox() / "models-defaults.json"};
    platform::NotificationCenter notifications{loop};
    lumaren::testing::RecordingUsageEvents usage;
    RecordingBrightnessCalls calls;
    std::shared_ptr<const DisplayInfo::Context> context =
        std::make_shared<DisplayInfo::Context>(DisplayInfo::Context{
            loop, machine.windowServer(), machine.screens(), defaults, nullptr, nullptr, false});

    std::shared_ptr<DisplayInfo> display(platform::DisplayID id, double brightness,
                                         std::optional<double> nits = std::nullopt) {
        auto d = DisplayInfo::make(context, id);
        d->brightness = brightness;
        d->nominalMaxNits = nits;
        return d;
    }
    std::vector<std::string> drain() { return std::exchange(calls.log, {}); }
    ~ModelFixture() override { loop.manualClock().shutdown(); }
};

using Log = std::vector<std::string>;

TEST_F(ModelFixture, RowClickDragStepAndGlideEnd) {
    auto d = display(2, 70);
    BrightnessSliderModel row({loop, calls, notifications, &usage}, d);
    EXPECT_EQ(row.localBrightness.get(), 70);
    EXPECT_EQ(row.ddcStatus.get(), true);

    // A click at 30: nothing while pressed, one glide at the release, the knob holds.
    row.editingChanged(true);
    row.valueChanged(30);
    EXPECT_TRUE(drain().empty());
    row.editingChanged(false);
    EXPECT_EQ(drain(), (Log{"glide 2 30 0.2"}));
    ASSERT_EQ(usage.settings().size(), 1u);
    EXPECT_EQ(usage.settings()[0].key, "brightness");
    d->brightness = 60;  // the glide on its way
    EXPECT_EQ(row.localBrightness.get(), 30);
    // The glide never comes within 0.75 (the monitor stopped at 31.2): at 600 ms the slider
    // shows where the display is instead of a value no display has.
    d->brightness = 31.2;
    loop.advance(0.6);
    EXPECT_EQ(row.localBrightness.get(), 31.2);

    // A drag: the first value held, the rest written live, the last once more at the release.
    row.editingChanged(true);
    for (double v : {40.0, 45.0, 50.4}) row.valueChanged(v);
    EXPECT_EQ(row.localBrightness.get(), 50.4);
    row.editingChanged(false);
    EXPECT_EQ(drain(), (Log{"set 2 45", "set 2 50.4", "set 2 50.4"}));
    EXPECT_EQ(std::get<std::int64_t>(usage.settings().back().value), 50);

    // Steps start from the live value and stop at the display's maximum and at 0.
    d->brightness = 95;
    row.step(10);
    d->brightness = 5;
    row.step(-10);
    d->maxBrightness = 80;
    d->brightness = 75;
    row.step(10);
    EXPECT_EQ(drain(), (Log{"glide 2 100 0.2", "glide 2 0 0.2", "glide 2 80 0.2"}));
    EXPECT_EQ(row.sliderMaximum(), 100);     // a maximum below 100 still spans 0…100
    EXPECT_EQ(usage.settings().size(), 2u);  // steps send no usage event
}

TEST_F(ModelFixture, RowFollowsTheDisplayAndTheRoute) {
    auto d = display(2, 70);
    BrightnessSliderModel row({loop, calls, notifications, &usage}, d);
    d->brightness = 70.05;
    EXPECT_EQ(row.localBrightness.get(), 70);
    d->brightness = 70.125;
    EXPECT_EQ(row.localBrightness.get(), 70.125);
    // A glide that reaches the slider ends early; the timer then changes nothing.
    row.editingChanged(true);
    row.editingChanged(false);  // a release without change glides to the slider value
    EXPECT_EQ(drain(), (Log{"glide 2 70.125 0.2"}));
    d->brightness = 70.5;
    EXPECT_FALSE(row.edit().clickGliding());
    d->brightness = 66;
    EXPECT_EQ(row.localBrightness.get(), 66);
    // The route notification refreshes the status, the software route shows orange.
    calls.row.shown = BrightnessControlRoute::software;
    notifications.post(BrightnessService::kRouteChanged);
    EXPECT_EQ(row.ddcStatus.get(), false);
    EXPECT_EQ(row.localBrightness.get(), 66);
    // Extra Brightness: range, mark and tint.
    d->maxBrightness = 160;
    EXPECT_EQ(row.sliderMaximum(), 160);
    EXPECT_TRUE(row.showsHundredMark());
    d->brightness = 100.5;
    EXPECT_EQ(row.boostTintTarget(), 0);
    d->brightness = 100.75;
    EXPECT_EQ(row.boostTintTarget(), 1);
}

TEST(BrightnessStatusLineTest, Rows) {
    using S = BrightnessStatusLine;
    struct Case {
        bool native;
        std::optional<bool> ddc;
        S expected;
    } cases[] = {
        {true, false, {S::Dot::blue, "System", "Brightness control mode: System"}},
        {false, true, {S::Dot::green, "DDC", "Brightness control mode: DDC hardware"}},
        {false, false, {S::Dot::orange, "Software", "Brightness control mode: Software emulation"}},
        {false, std::nullopt, {S::Dot::none, "", "Brightness control mode: Software emulation"}},
    };
    for (const auto& c : cases) EXPECT_EQ(S::of(c.native, c.ddc), c.expected);
}

struct CombinedFixture : ModelFixture {
    bool match = true;
    double factor = 1.0;
    platform::Signal<> matchChanged, factorChanged;

    CombinedBrightnessSettings settings() {
        return {[this] { return match; }, [this] { return factor; },
                [this](std::function<void()> f) { return matchChanged.connect(std::move(f)); },
                [this](std::function<void()> f) { return factorChanged.connect(std::move(f)); }};
    }
};

TEST_F(CombinedFixture, NoDisplays) {
    CombinedBrightnessModel model({loop, calls, notifications, &usage}, {}, settings());
    EXPECT_EQ(model.combinedBrightness.get(), 50);
    model.stepAll(10);
    model.editingChanged(true);
    model.valueChanged(80);
    model.editingChanged(false);
    loop.advance(1);
    EXPECT_TRUE(drain().empty());
    ASSERT_EQ(usage.settings().size(), 1u);
    EXPECT_EQ(usage.settings()[0].key, "combined_brightness");
}

TEST_F(CombinedFixture, ClickDragAndFollow) {
    auto panel = display(1, 60, 500.0);
    auto a = display(2, 50, 400.0);
    auto b = display(3, 50, 200.0);
    CombinedBrightnessModel model({loop, calls, notifications, &usage}, {panel, a, b}, settings());
    EXPECT_NEAR(model.combinedBrightness.get(), 50, 1e-9);

    // A click at 50 glides each display to its own target; the panel by linear level.
    model.editingChanged(true);
    model.valueChanged(50);
    model.editingChanged(false);
    EXPECT_EQ(drain(), (Log{"linear glide 1 0.3 0.2", "glide 2 37.5 0.2", "glide 3 75 0.2"}));

    // During a drag the displays' changes do not move the slider; after it they do.
    loop.advance(0.6);
    model.editingChanged(true);
    model.valueChanged(20);
    model.valueChanged(30);
    loop.runUntilIdle();
    EXPECT_EQ(model.combinedBrightness.get(), 30);
    a->brightness = 90;
    EXPECT_EQ(model.combinedBrightness.get(), 30);
    model.editingChanged(false);
    loop.runUntilIdle();
    EXPECT_EQ(drain(), (Log{"linear 1 0.18", "set 2 22.5", "set 3 45", "linear 1 0.18",
                            "set 2 22.5", "set 3 45"}));
    // After it: 90 on 400 nits reads 100 (clamped), 45 on 200 nits reads 30.
    a->brightness = 90;
    EXPECT_NEAR(model.combinedBrightness.get(), 65, 1e-9);

    // The step buttons glide from the slider value and leave it alone.
    const double before = model.combinedBrightness.get();
    model.stepAll(10);
    EXPECT_EQ(model.combinedBrightness.get(), before);
    EXPECT_EQ(drain().size(), 3u);
}

TEST_F(CombinedFixture, AGlideThatNeverArrivesReSyncsAt600ms) {
    match = false;
    auto a = display(2, 70);
    auto b = display(3, 50);
    CombinedBrightnessModel model({loop, calls, notifications, &usage}, {a, b}, settings());
    model.editingChanged(true);
    model.valueChanged(100);
    model.editingChanged(false);
    EXPECT_EQ(drain(), (Log{"glide 2 100 0.2", "glide 3 100 0.2"}));
    // The monitors top out short of it (the 400- and 250-nit pair of the field report).
    a->brightness = 90;
    b->brightness = 86;
    EXPECT_EQ(model.combinedBrightness.get(), 100);
    loop.advance(0.6);
    EXPECT_EQ(model.combinedBrightness.get(), 88);
    // A new edit running at 600 ms is left alone; each timer ends only its own glide.
    model.editingChanged(true);
    model.editingChanged(false);
    loop.advance(0.4);
    model.editingChanged(true);
    model.valueChanged(20);
    loop.advance(0.3);
    EXPECT_EQ(model.combinedBrightness.get(), 20);
    model.editingChanged(false);
}

TEST_F(CombinedFixture, SettingsAndRouteChanges) {
    auto panel = display(1, 60, 500.0);
    auto a = display(2, 50, 300.0);
    CombinedBrightnessModel model({loop, calls, notifications, &usage}, {panel, a}, settings());
    // A factor change glides the panel while matching.
    factor = 1.2;
    factorChanged.emit();
    EXPECT_EQ(drain(), (Log{"linear glide 1 0.36 0.2"}));
    // Not while matching is off (the factor does not apply then).
    match = false;
    matchChanged.emit();
    factor = 0.5;
    factorChanged.emit();
    EXPECT_TRUE(drain().empty());
    // Nor during a drag.
    match = true;
    model.editingChanged(true);
    factorChanged.emit();
    EXPECT_TRUE(drain().empty());
    model.editingChanged(false);
    drain();
    // A route change counts and re-syncs: the software route reads the square curve.
    loop.advance(0.6);
    calls.row.shown = BrightnessControlRoute::software;
    notifications.post(BrightnessService::kRouteChanged);
    EXPECT_EQ(model.routeChanges.get(), 1);
    EXPECT_NEAR(model.combinedBrightness.get(), 25, 1e-9);
    // Nits learned later show at the next trigger only.
    a->nominalMaxNits = 150.0;
    EXPECT_NEAR(model.combinedBrightness.get(), 25, 1e-9);
}

// ---- Route picker and auto brightness ----

TEST(BrightnessRouteTextsTest, Detail) {
    using R = BrightnessControlRoute;
    struct Case {
        bool selectable, fallback;
        R shown;
        const char* text;
    } cases[] = {
        {true, false, R::hardware, "Changes the monitor's backlight."},
        {true, false, R::software,
         "Darkens the picture. For a monitor that ignores brightness commands."},
        {true, true, R::hardware,
         "The monitor stopped answering. Click to keep brightness in software."},
        {true, true, R::software,
         "The monitor stopped answering. Click to keep brightness in software."},
        {false, true, R::software, "HDR is on, so the monitor sets its own backlight."},
        {false, false, R::hardware, "HDR is on, so the monitor sets its own backlight."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrightnessRouteTexts::detail({true, c.shown, c.selectable, c.fallback}), c.text);
}

TEST_F(ModelFixture, AutoBrightnessCaptionAndEnabled) {
    using A = AutoBrightnessTexts;
    EXPECT_TRUE(A::builtinUnavailable({}));
    EXPECT_TRUE(A::builtinUnavailable({display(2, 50)}));
    EXPECT_FALSE(A::builtinUnavailable({display(2, 50), display(1, 50)}));
    struct Case {
        bool unavailable, enabled;
        const char* caption;
        bool switchEnabled, offsets;
        const char* value;
    } cases[] = {
        {true, false, "No built-in display detected", false, false, "Off"},
        {true, true, "No built-in display detected", true, false,
         "Syncing with built-in display brightness"},
        {false, false, "External displays follow the built-in display's brightness", true, false,
         "Off"},
        {false, true, "External displays follow the built-in display's brightness", true, true,
         "Syncing with built-in display brightness"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(A::statusText(c.unavailable), c.caption);
        EXPECT_EQ(A::switchEnabled(c.unavailable, c.enabled), c.switchEnabled);
        EXPECT_EQ(A::offsetsShown(c.unavailable, c.enabled), c.offsets);
        EXPECT_EQ(A::accessibilityValue(c.enabled), c.value);
    }
}

// ---- Extra Brightness and HDR ----

class FakeBoost final : public BoostViewCalls {
public:
    platform::MainLoop& loop;
    bool eligible = true, hdrEligible = true, hdr = false, flag = false;
    bool accept = true;
    double delay = 1.0;
    std::vector<std::string> requests;

    explicit FakeBoost(platform::MainLoop& l) : loop(l) {}
    bool isEligible(const DisplayInfo&) override { return eligible; }
    bool isEligibleForHDRToggle(const DisplayInfo&) override { return hdrEligible; }
    bool isHDREnabled(const DisplayInfo&) override { return hdr; }
    bool isEnabledFlag(const DisplayInfo&) override { return flag; }
    platform::Task<bool> setEnabled(bool on, std::shared_ptr<DisplayInfo>) override {
        requests.push_back(on ? "xdr on" : "xdr off");
        co_await platform::sleepFor(delay);
        if (accept) flag = on;
        co_return accept;
    }
    platform::Task<bool> setHDREnabled(bool on, std::shared_ptr<DisplayInfo>) override {
        requests.push_back(on ? "hdr on" : "hdr off");
        co_await platform::sleepFor(delay);
        if (accept) hdr = on;
        co_return accept;
    }
};

TEST_F(ModelFixture, ExtraBrightnessGuards) {
    FakeBoost boost(loop);
    auto d = display(1, 50);
    boost.flag = true;
    ExtraBrightnessModel model(loop, boost, notifications, d);
    EXPECT_TRUE(model.isOn.get());  // the stored flag at appearing
    // A refused turn-off leaves Extra Brightness on: the switch says so.
    boost.accept = false;
    model.userChanged(false);
    EXPECT_FALSE(model.isOn.get());
    loop.advance(1.1);
    EXPECT_TRUE(model.isOn.get());
    // A refused turn-on shows off.
    boost.flag = false;
    model.isOn = false;
    model.userChanged(true);
    loop.advance(1.1);
    EXPECT_FALSE(model.isOn.get());
    EXPECT_EQ(boost.requests, (std::vector<std::string>{"xdr off", "xdr on"}));
    // Opening the panel re-reads the flag changed elsewhere.
    boost.flag = true;
    notifications.post(SettingsService::kPanelDidOpen);
    EXPECT_TRUE(model.isOn.get());
    // The maximum watch: 100.6 leaves it, 100.5 with the flag still set leaves it, 100.5 with
    // the flag cleared turns it off.
    boost.flag = false;
    d->maxBrightness = 100.6;
    EXPECT_TRUE(model.isOn.get());
    boost.flag = true;
    d->maxBrightness = 100.5;
    EXPECT_TRUE(model.isOn.get());
    boost.flag = false;
    d->maxBrightness = 100.5;
    EXPECT_FALSE(model.isOn.get());
    EXPECT_EQ(boost.requests.size(), 2u);  // none of these sent anything
}

TEST_F(ModelFixture, HDRGuards) {
    FakeBoost boost(loop);
    auto d = display(2, 50);
    platform::Signal<> screenParameters;
    HDRToggleModel model(
        loop, boost,
        [&](std::function<void()> f) { return screenParameters.connect(std::move(f)); }, d);
    EXPECT_FALSE(model.isOn.get());
    // Set to the live state: nothing sent.
    boost.hdr = true;
    model.userChanged(true);
    EXPECT_TRUE(boost.requests.empty());
    EXPECT_TRUE(model.isOn.get());
    // Refused while the screen changes: the switch holds, then shows the live state.
    boost.accept = false;
    model.userChanged(false);
    EXPECT_TRUE(model.requestInFlight());
    EXPECT_FALSE(model.isOn.get());
    screenParameters.emit();
    loop.advance(0.6);  // the debounced resync is held off by the request
    EXPECT_FALSE(model.isOn.get());
    loop.advance(0.5);
    EXPECT_FALSE(model.requestInFlight());
    EXPECT_TRUE(model.isOn.get());
    EXPECT_EQ(boost.requests, (std::vector<std::string>{"hdr off"}));
    // A burst of screen-parameter reports resyncs once, 500 ms after the last.
    boost.hdr = false;
    const auto resting = platform::Motion::running();
    screenParameters.emit();
    loop.advance(0.3);
    screenParameters.emit();
    loop.advance(0.3);
    EXPECT_TRUE(model.isOn.get());
    EXPECT_EQ(platform::Motion::running(), resting + 1) << "not at rest before the resync";
    loop.advance(0.2);
    EXPECT_FALSE(model.isOn.get());
    EXPECT_EQ(platform::Motion::running(), resting);
}

}  // namespace
}  // namespace lumaren
