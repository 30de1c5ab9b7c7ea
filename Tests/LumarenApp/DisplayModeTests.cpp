/*
 * Checks how the mode list of a simulated display is put together, ordered and marked, and how
 * rates and rotations are read and shown. The list tests install a private mode table or take the
 * default world, ask for a display's modes, and compare the result in its exact order, so a change
 * in sorting fails them as surely as a change in filtering. The remaining tests call the sort
 * predicate, the aspect rule, the rate label and the rotation conversions directly with tables of
 * values. The last one looks up a minimum variable rate through the simulated registry.
 */
#include <cmath>
#include <limits>

#include "LumarenApp/DisplayTestSupport.hpp"
#include "LumarenApp/displays/DisplayRotation.hpp"
#include "LumarenApp/displays/RefreshRateFormat.hpp"
#include "LumarenApp/displays/VariableRefreshRange.hpp"

using namespace lumaren;
using namespace lumaren::displaytest;

namespace {

constexpr std::uint32_t kFixedHalf = platform::ModeRecord::kFixedRateHalfFlag;
constexpr std::uint32_t kNotForListing = platform::ModeRecord::kNotForListingFlag;
constexpr std::uint32_t kNative = platform::WindowServerMode::kNativeFlag;

// Builds a table entry that stays listed and usable unless wrapped in hidden() or unusable(). The
// rate is an integer, so fractional rates such as 59.94 can't be set up here; the order and label
// tests cover those.
sim::ModeEntry entry(std::int32_t id, std::uint32_t w, std::uint32_t h, float density,
                     std::uint16_t hz, std::uint32_t flags = 0) {
    sim::ModeEntry m;
    m.id = id;
    m.flags = flags;
    m.width = w;
    m.height = h;
    m.refresh = hz;
    m.density = density;
    return m;
}

// Takes its entry by value and returns the changed copy, so it can wrap an entry() call inside an
// initializer list.
sim::ModeEntry hidden(sim::ModeEntry m) {
    m.listed = false;
    return m;
}

sim::ModeEntry unusable(sim::ModeEntry m) {
    m.usable = false;
    return m;
}

// What a test compares: geometry, rate and the three marks.
struct Shown {
    // The fields are filled by position in shown() and in the expected lists. Swapping two
    // neighbouring ints or bools would still compile and would silently change what is compared.
    std::int32_t id;
    int width, height, pixelWidth, pixelHeight;
    double hz;
    bool hiDPI, native, variable;
    // Compares hz exactly, which holds because the table rates are whole numbers.
    bool operator==(const Shown&) const = default;
};

// GoogleTest prints values through this operator, so a failed list comparison shows readable modes
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "{" << s.id << " " << s.width << "x" << s.height << " (" << s.pixelWidth << "x"
               << s.pixelHeight << ") @" << s.hz << (s.hiDPI ? " HiDPI" : "")
               << (s.native ? " native" : "") << (s.variable ? " VRR" : "") << "}";
}

std::vector<Shown> shown(const std::vector<DisplayMode>& modes) {
    std::vector<Shown> out;
    for (const auto& m : modes)
        out.push_back({m.id, m.width, m.height, m.pixelWidth, m.pixelHeight, m.refreshRate,
                       m.isHiDPI, m.isNative, m.isVariableRefresh});
    return out;
}

// For tests where only membership and order matter. An id alone doesn't tell which of two entries
// sharing it was taken.
std::vector<std::int32_t> ids(const std::vector<DisplayMode>& modes) {
    std::vector<std::int32_t> out;
    for (const auto& m : modes) out.push_back(m.id);
    return out;
}

struct ModeList : DisplayFixture {
    // Gives the 1080p monitor (display 3) this private mode table.
    void useTable(std::vector<sim::ModeEntry> table) {
        // Edits the world description, so each test calls this before its first query through
        // ws().
        auto* d = world.findKey("ext1080");
        d->modes = std::move(table);
        // Read from d->modes because table has been moved from by now. The table must have at
        // least one entry, and its first becomes the default mode.
        d->defaultMode = d->modes.front().id;
    }
    std::vector<DisplayMode> modes() { return DisplayMode::availableModes(ws(), 3); }
};

// The result is ordered by width, not by table position, so the listed entry 2 comes after the
// hidden 3 and 4. Density gives the pixel size: 1280x720 at 1.5 is 1920x1080. That reaches the
// native width of 1920, so entry 4 is marked native as well as HiDPI, as are 3 and 2.
TEST_F(ModeList, MergesPublicModesWithTheHiddenHiDPIEntriesOfTheTable) {
    useTable({
        entry(1, 1920, 1080, 1.0f, 60, kNative),
        entry(2, 960, 540, 2.0f, 60),
        hidden(entry(3, 1600, 900, 2.0f, 60)),
        hidden(entry(4, 1280, 720, 1.5f, 60)),   // density 1.5 is enough
        hidden(entry(5, 1200, 675, 1.49f, 60)),  // 1.49 is not
        hidden(entry(2, 1280, 720, 2.0f, 50)),   // its id is listed already
        hidden(entry(6, 1664, 936, 2.0f, 60, kNotForListing)),
    });
    EXPECT_EQ(shown(modes()), (std::vector<Shown>{
                                  {1, 1920, 1080, 1920, 1080, 60, false, true, false},
                                  {3, 1600, 900, 3200, 1800, 60, true, true, false},
                                  {4, 1280, 720, 1920, 1080, 60, true, true, false},
                                  {2, 960, 540, 1920, 1080, 60, true, true, false},
                              }));
}

// The limit itself is outside. Against 2.0, 1020/500 = 2.04 and 980/500 = 1.96 are both off by
// 0.04, exactly 2 %, and go; 1010/500 = 2.02 is off by 1 % and stays.
TEST_F(ModeList, HiddenEntriesMustKeepTheNativeAspectWithinTwoPercent) {
    useTable({
        entry(1, 2000, 1000, 1.0f, 60, kNative),  // aspect 2.0
        hidden(entry(2, 1020, 500, 2.0f, 60)),    // +2 %: dropped
        hidden(entry(3, 1010, 500, 2.0f, 60)),    // +1 %
        hidden(entry(4, 980, 500, 2.0f, 60)),     // -2 %: dropped
    });
    EXPECT_EQ(ids(modes()), (std::vector<std::int32_t>{1, 3}));
}

// Twins share size, density and rate. The mark also decides their order, since a variable mode
// sorts before its fixed twin: 32 comes before 31 and 41 before 42, against their table order. The
// 120 Hz pair comes before entry 1, which has the same size at 60 Hz.
TEST_F(ModeList, PairsOfTwinEntriesMarkTheirAdaptiveHalfAsVariableRefresh) {
    useTable({
        entry(1, 1920, 1080, 1.0f, 60, kNative),
        // Only the second carries the fixed-rate flag: the first is variable.
        entry(21, 1920, 1080, 1.0f, 120),
        entry(22, 1920, 1080, 1.0f, 120, kFixedHalf),
        // The flagged one first: the other one is variable, and sorts first.
        entry(31, 1680, 945, 1.0f, 120, kFixedHalf),
        entry(32, 1680, 945, 1.0f, 120),
        // Neither or both flagged: the smaller id.
        entry(42, 1600, 900, 1.0f, 60),
        entry(41, 1600, 900, 1.0f, 60),
        entry(51, 1280, 720, 1.0f, 120, kFixedHalf),
        entry(52, 1280, 720, 1.0f, 120, kFixedHalf),
        // Three of a kind mark nothing.
        entry(61, 1024, 576, 1.0f, 60),
        entry(62, 1024, 576, 1.0f, 60),
        entry(63, 1024, 576, 1.0f, 60),
    });
    // Keeps id and mark together in list order, so one comparison checks both the choice of the
    // variable half and its place.
    std::vector<std::pair<std::int32_t, bool>> got;
    for (const auto& m : modes()) got.emplace_back(m.id, m.isVariableRefresh);
    EXPECT_EQ(got, (std::vector<std::pair<std::int32_t, bool>>{{21, true},
                                                               {22, false},
                                                               {1, false},
                                                               {32, true},
                                                               {31, false},
                                                               {41, true},
                                                               {42, false},
                                                               {51, true},
                                                               {52, false},
                                                               {61, false},
                                                               {62, false},
                                                               {63, false}}));
}

// Entry 7 has density 1.0, below the 1.5 that the hidden HiDPI entries need, so it can't come back
// by that way either. The next test shows the HiDPI case, where it does.
TEST_F(ModeList, AnIdCountsOnceAndOnlyUsableModesAreListed) {
    useTable({
        entry(1, 1920, 1080, 1.0f, 60, kNative),
        // Its first entry is unusable: the id is taken and neither entry is listed.
        unusable(entry(7, 1280, 720, 1.0f, 60)),
        entry(7, 1280, 720, 1.0f, 50),
        // Different ids of identical geometry are both listed.
        entry(8, 1680, 945, 1.0f, 60),
        entry(9, 1680, 945, 1.0f, 50),
        entry(10, 1680, 945, 1.0f, 50),
    });
    auto list = ids(modes());
    EXPECT_EQ(std::count(list.begin(), list.end(), 7), 0);
    EXPECT_EQ(list, (std::vector<std::int32_t>{1, 8, 9, 10}));
}

// The public modes leave 7 out as unusable, but don't claim its id against the hidden entries.
// With density 2.0 and the native 16:9 aspect it qualifies there and is listed after all.
TEST_F(ModeList, AnUnusableHiDPIIdIsNotExcludedFromTheHiddenPass) {
    useTable({
        entry(1, 1920, 1080, 1.0f, 60, kNative),
        unusable(entry(7, 960, 540, 2.0f, 60)),
    });
    const auto list = modes();
    // Stops the test here on a wrong size, because the next lines index list[1].
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].id, 7);
    EXPECT_TRUE(list[1].isHiDPI);
}

TEST_F(ModeList, WithoutAPublicListThereAreNoModesButTheCurrentOneIsKnown) {
    // Entry 2 would qualify as a hidden HiDPI mode. The list is still empty, so hidden entries
    // only add to a public list and never stand in for one.
    useTable({hidden(entry(1, 1920, 1080, 1.0f, 60)), hidden(entry(2, 960, 540, 2.0f, 60))});
    EXPECT_TRUE(modes().empty());

    // Puts back the world that useTable() changed and drops the machine built from it, so that
    // machine() below works on a new one. The fault has to be set after this, on the new machine.
    world = sim::defaultWorld();
    machinePtr.reset();
    ASSERT_TRUE(machine().setFault("ws.modes@3=absent"));
    EXPECT_TRUE(modes().empty());
    const auto current = DisplayMode::currentMode(ws(), 3);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->width, 1920);
    EXPECT_TRUE(current->isNative);  // against a native width of 0
}

TEST_F(ModeList, TheDefaultMonitorsListTheirModesInTheViewsOrder) {
    // 1x: 1920x1080 (native), 1680x945, 1280x720, 1024x576; HiDPI 960x540, its 1x twin, and
    // the hidden HiDPI 1600x900; all at 60 and 50 Hz.
    std::vector<std::tuple<int, int, double, bool>> got;
    // Ids are left out because the default world assigns them; size, rate and HiDPI are enough to
    // tell these fourteen modes apart.
    for (const auto& m : modes()) got.emplace_back(m.width, m.height, m.refreshRate, m.isHiDPI);
    EXPECT_EQ(got, (std::vector<std::tuple<int, int, double, bool>>{{1920, 1080, 60, false},
                                                                    {1920, 1080, 50, false},
                                                                    {1680, 945, 60, false},
                                                                    {1680, 945, 50, false},
                                                                    {1600, 900, 60, true},
                                                                    {1600, 900, 50, true},
                                                                    {1280, 720, 60, false},
                                                                    {1280, 720, 50, false},
                                                                    {1024, 576, 60, false},
                                                                    {1024, 576, 50, false},
                                                                    {960, 540, 60, true},
                                                                    {960, 540, 60, false},
                                                                    {960, 540, 50, true},
                                                                    {960, 540, 50, false}}));

    // The 4K monitor: the native mode listed twice counts once, the unusable 1024x576 is out,
    // and the hidden 3200x1800 HiDPI mode is in.
    const auto fourK = DisplayMode::availableModes(ws(), 2);
    // Counts instead of searching, so that a mode listed twice fails the test as well as a missing
    // one.
    auto count = [&](int w, int h, double hz, bool hiDPI) {
        return std::count_if(fourK.begin(), fourK.end(), [&](const DisplayMode& m) {
            return m.width == w && m.height == h && m.refreshRate == hz && m.isHiDPI == hiDPI;
        });
    };
    EXPECT_EQ(count(3840, 2160, 60, false), 1);
    EXPECT_EQ(count(1024, 576, 60, false), 0);
    EXPECT_EQ(count(3200, 1800, 60, true), 1);
    EXPECT_EQ(count(2304, 1296, 30, true), 1);
}

TEST_F(ModeList, TheBuiltInPanelOrdersItsAdaptivePairsAndHidesItsDecoys) {
    const auto list = DisplayMode::availableModes(ws(), 1);
    std::vector<std::tuple<double, bool, bool>> size1512;  // rate, variable, HiDPI
    for (const auto& m : list)
        if (m.width == 1512 && m.height == 982)
            size1512.emplace_back(m.refreshRate, m.isVariableRefresh, m.isHiDPI);
    // Shows the rank of the keys within one size: rate first, then variable, then HiDPI. The
    // variable 1x mode at 120 Hz therefore comes before the fixed HiDPI one at the same rate.
    EXPECT_EQ(size1512, (std::vector<std::tuple<double, bool, bool>>{{120, true, true},
                                                                     {120, true, false},
                                                                     {120, false, true},
                                                                     {120, false, false},
                                                                     {60, false, true},
                                                                     {60, false, false},
                                                                     {50, false, true},
                                                                     {50, false, false}}));
    // Matches any density and rate, so a false result means that the size is absent altogether.
    // For 1440x900, 1.6 is about 3.9 % above the panel's 1512/982 = 1.54, beyond the 2 % limit,
    // while 1600/1039 and 1280/831 are within 0.1 % of it.
    auto has = [&](int w, int h) {
        return std::any_of(list.begin(), list.end(),
                           [&](const DisplayMode& m) { return m.width == w && m.height == h; });
    };
    EXPECT_TRUE(has(1600, 1039));
    EXPECT_TRUE(has(1280, 831));
    EXPECT_FALSE(has(1440, 935));   // density 1.49
    EXPECT_FALSE(has(1440, 900));   // aspect 1.6
    EXPECT_FALSE(has(1664, 1080));  // not for listing
    EXPECT_EQ(list.front().width, 3024);
    EXPECT_TRUE(list.front().isNative);

    const auto current = DisplayMode::currentMode(ws(), 1);
    ASSERT_TRUE(current);
    EXPECT_EQ(std::tie(current->width, current->pixelWidth, current->refreshRate),
              std::make_tuple(1512, 3024, 120.0));
    EXPECT_TRUE(current->isVariableRefresh);
    EXPECT_TRUE(current->isNative);  // its 3024 backing pixels reach the panel's width
}

// In the first three cases the deciding key favours a while the lower keys favour b, so a key
// tested out of turn gives the wrong answer. The fourth shows that 59.94 and 60 count as different
// rates, even when the slower mode has both marks.
TEST(DisplayModeOrder, WiderTallerFasterThenVariableThenHiDPI) {
    auto mode = [](int w, int h, double hz, bool vrr, bool hiDPI) {
        DisplayMode m;
        m.width = w;
        m.height = h;
        m.refreshRate = hz;
        m.isVariableRefresh = vrr;
        m.isHiDPI = hiDPI;
        return m;
    };
    struct Case {
        DisplayMode a, b;
        bool before;
    };
    const std::vector<Case> cases{
        {mode(1920, 1080, 60, false, false), mode(1680, 1200, 120, true, true), true},
        {mode(1920, 1200, 60, false, false), mode(1920, 1080, 120, true, true), true},
        {mode(1920, 1080, 120, false, false), mode(1920, 1080, 60, true, true), true},
        {mode(1920, 1080, 59.94, true, true), mode(1920, 1080, 60, false, false), false},
        {mode(1920, 1080, 60, true, false), mode(1920, 1080, 60, false, true), true},
        {mode(1920, 1080, 60, true, true), mode(1920, 1080, 60, true, false), true},
        {mode(1920, 1080, 60, false, false), mode(1920, 1080, 60, false, true), false},
        {mode(1920, 1080, 60, false, true), mode(1920, 1080, 60, false, true), false},
    };
    // The last case compares equal modes and must give false: std::sort needs a strict ordering,
    // and true in both directions would be undefined behaviour.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(DisplayMode::sortsBefore(cases[i].a, cases[i].b), cases[i].before)
            << "case " << i;
}

// The first geometry has 3024 pixels over 1512 points, so it isn't 1:1. Of the other two,
// 3024x1964 has the larger area and gives about 1.54 rather than 1.6. In the second check both
// have 400000 points and 1600000 pixels; taking the later one's points would give 1000/400 = 2.5.
TEST(DisplayModeGeometryAspect, TakesTheLargestOneToOneGeometry) {
    using G = DisplayModeGeometry;
    EXPECT_DOUBLE_EQ(
        G::nativeAspect(
            {{1512, 982, 3024, 1964}, {3024, 1964, 3024, 1964}, {3024, 1890, 3024, 1890}}),
        3024.0 / 1964.0);
    // No 1:1 geometry: the largest of all; equal areas keep the first.
    EXPECT_DOUBLE_EQ(G::nativeAspect({{800, 500, 1600, 1000}, {1000, 400, 1600, 1000}}), 1.6);
    EXPECT_EQ(G::nativeAspect({}), 0);
    // A height of zero must give 0, not the infinity of a floating-point division.
    EXPECT_EQ(G::nativeAspect({{100, 0, 100, 0}}), 0);
}

TEST(RefreshRateLabel, WholeRatesWithoutDecimalsAndNoRateAsSixty) {
    // Rates very near a whole number lose their decimals, as 59.995 does, while 59.94 keeps two.
    // Others are rounded to two places, so 23.976 becomes 23.98. Zero, negative and NaN rates all
    // read as 60Hz.
    const std::vector<std::pair<double, std::string>> cases{
        {0, "60Hz"},        {-1, "60Hz"},       {std::numeric_limits<double>::quiet_NaN(), "60Hz"},
        {59.995, "60Hz"},   {143.999, "144Hz"}, {47.952, "47.95Hz"},
        {59.94, "59.94Hz"}, {120, "120Hz"},     {23.976, "23.98Hz"},
    };
    for (const auto& [rate, text] : cases) EXPECT_EQ(RefreshRateFormat::label(rate), text) << rate;
}

// Raw values must match one of the four angles exactly, so even 360 and -90 are refused. Degrees
// accept any angle and settle on a quarter turn.
TEST(Rotation, FromRawValuesAndFromTheWindowServersDegrees) {
    EXPECT_EQ(rotationFromRawValue(0), DisplayRotation::standard);
    EXPECT_EQ(rotationFromRawValue(90), DisplayRotation::quarter);
    EXPECT_EQ(rotationFromRawValue(180), DisplayRotation::half);
    EXPECT_EQ(rotationFromRawValue(270), DisplayRotation::threeQuarter);
    EXPECT_EQ(rotationFromRawValue(45), std::nullopt);
    EXPECT_EQ(rotationFromRawValue(-90), std::nullopt);
    EXPECT_EQ(rotationFromRawValue(360), std::nullopt);

    // The expected values follow from dividing by 90, rounding halves away from zero and wrapping
    // at four: 405 / 90 = 4.5 becomes 5, which wraps to 1, a quarter; -45 / 90 = -0.5 becomes -1,
    // which wraps to 3, three quarters. NaN has no nearest turn and gives standard.
    const std::vector<std::pair<double, DisplayRotation>> degrees{
        {0.0, DisplayRotation::standard},
        {44.9, DisplayRotation::standard},
        {45.0, DisplayRotation::quarter},
        {90.0, DisplayRotation::quarter},
        {180.0, DisplayRotation::half},
        {270.0, DisplayRotation::threeQuarter},
        {-90.0, DisplayRotation::threeQuarter},
        {-45.0, DisplayRotation::threeQuarter},
        {360.0, DisplayRotation::standard},
        {405.0, DisplayRotation::quarter},
        {std::nan(""), DisplayRotation::standard},
    };
    for (const auto& [angle, rotation] : degrees)
        EXPECT_EQ(rotationFromDegrees(angle), rotation) << angle;
}

TEST_F(ModeList, TheMinimumVariableRateComesFromTheMatchingFramebuffer) {
    auto& registry = machine().registry();
    EXPECT_EQ(VariableRefreshRange::minimumRate(registry, 0x0610, 0xA050), 24);
    // The model's bytes in the wrong order, a panel without timing elements, nobody.
    EXPECT_EQ(VariableRefreshRange::minimumRate(registry, 0x0610, 0x50A0), std::nullopt);
    EXPECT_EQ(VariableRefreshRange::minimumRate(registry, 0x31A1, 0x4B27), std::nullopt);
    EXPECT_EQ(VariableRefreshRange::minimumRate(registry, 0x1234, 0x5678), std::nullopt);
    // Repeats the lookup that gave 24 above, so the empty result can only come from the failed
    // registry match. The caller gets no value rather than an invented rate.
    ASSERT_TRUE(machine().setFault("reg.match=fail"));
    EXPECT_EQ(VariableRefreshRange::minimumRate(registry, 0x0610, 0xA050), std::nullopt);
}

}  // namespace
