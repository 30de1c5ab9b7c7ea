/*
 * Checks how the peak brightness of a display in nits is found and how often the registry is
 * walked for it. The built-in panel's value comes from the system's information dictionary; an
 * external display is paired with a registry node by the matcher, and the node's luminance is then
 * decoded. The service reads through a counting wrapper around the machine's registry, so the
 * tests can tell a cached answer from a fresh walk. Time is the loop's simulated clock, and
 * advancing it is what ages the cache.
 */
#include <atomic>

#include "LumarenApp/DisplayTestSupport.hpp"
#include "LumarenApp/displays/DisplayLuminanceService.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

using namespace lumaren;
using namespace lumaren::displaytest;
using platform::PropertyValue;

namespace {

// Counts the registry walks of the machine's registry.
class CountingRegistry final : public platform::Registry {
public:
    explicit CountingRegistry(platform::Registry& inner) : inner_(inner) {}
    // Atomic because the last test makes its lookups from background tasks.
    std::atomic<int> walks{0};

    // Calls other than walk() go straight to the machine's registry and are not counted.
    platform::RegistryEntry root() override { return inner_.root(); }
    tl::expected<std::vector<platform::RegistryEntry>, platform::RegistryError> walk(
        platform::RegistryEntry from, std::string_view plane) override {
        // Counted before the call is passed on, so a walk that fails is counted too.
        ++walks;
        return inner_.walk(from, plane);
    }
    tl::expected<std::vector<platform::RegistryEntry>, platform::RegistryError> matching(
        std::string_view className) override {
        return inner_.matching(className);
    }
    std::string className(platform::RegistryEntry entry) override {
        return inner_.className(entry);
    }
    std::optional<PropertyValue> property(platform::RegistryEntry entry,
                                          std::string_view key) override {
        return inner_.property(entry, key);
    }
    tl::expected<platform::RegistryEntry, platform::RegistryError> parent(
        platform::RegistryEntry entry, std::string_view plane) override {
        return inner_.parent(entry, plane);
    }
    platform::RegistryEntry registryEntry(platform::DisplayID display) override {
        return inner_.registryEntry(display);
    }
    std::optional<PropertyValue::Dictionary> displayInfo(platform::RegistryEntry entry,
                                                         std::uint32_t options) override {
        return inner_.displayInfo(entry, options);
    }
    tl::expected<float, platform::RegistryError> floatParameter(platform::RegistryEntry entry,
                                                                std::string_view name) override {
        return inner_.floatParameter(entry, name);
    }
    tl::expected<void, platform::RegistryError> setFloatParameter(platform::RegistryEntry entry,
                                                                  std::string_view name,
                                                                  float value) override {
        return inner_.setFloatParameter(entry, name, value);
    }

private:
    // Not owned. Once a test resets the machine this refers to the old one's registry, so make()
    // must run again before the next lookup.
    platform::Registry& inner_;
};

struct Luminance : DisplayFixture {
    PairByIdentity matcher;
    // Declared before the service, which works through it, so that the service is destroyed first.
    std::unique_ptr<CountingRegistry> registry;
    std::unique_ptr<DisplayLuminanceService> service;

    // Builds a new service with an empty cache and a walk count of zero. References from an
    // earlier make() are no longer valid afterwards. A null matcher leaves external displays
    // without a node.
    DisplayLuminanceService& make(DDCMatcherCalls* withMatcher) {
        registry = std::make_unique<CountingRegistry>(machine().registry());
        service = std::make_unique<DisplayLuminanceService>(
            ws(), *registry, machine().nativeBrightness(), loop.clock(), withMatcher);
        return *service;
    }
    DisplayLuminanceService& make() { return make(&matcher); }
};

TEST(LuminanceValue, MaxIsNitsOrSixteenDotSixteenWithinFortyToTenThousand) {
    auto dict = [](PropertyValue max) {
        return PropertyValue(PropertyValue::Dictionary{{"Max", std::move(max)}});
    };
    // A number from 40 to 10000 is taken as nits. A larger one is read as 16.16 and must land in
    // the same range: 350 * 65536 + 32768 divided by 65536 is 350.5, while 10001 * 65536 gives
    // 10001 and is refused. Text, a missing Max and a bare number give nothing.
    const std::vector<std::pair<PropertyValue, std::optional<double>>> cases{
        {dict(std::int64_t{500} * 65536), 500.0},
        {dict(std::int64_t{350} * 65536 + 32768), 350.5},
        {dict(10000), 10000.0},
        {dict(10001), std::nullopt},  // 10001 / 65536 is far below 40
        {dict(40), 40.0},
        {dict(39), std::nullopt},
        {dict(0), std::nullopt},
        {dict(-500), std::nullopt},
        {dict(250.5), 250.5},
        {dict("500"), std::nullopt},
        {dict(std::int64_t{10001} * 65536), std::nullopt},
        {PropertyValue(PropertyValue::Dictionary{{"Min", 100}}), std::nullopt},
        {PropertyValue(500), std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(DisplayLuminanceService::maximumNits(&cases[i].first), cases[i].second)
            << "case " << i;
    EXPECT_EQ(DisplayLuminanceService::maximumNits(nullptr), std::nullopt);
}

TEST_F(Luminance, TheBuiltInPanelTakesTheFirstValidPeakAsGiven) {
    struct Case {
        std::map<std::string, double> info;
        std::optional<double> nits;
    };
    // The non-reference peak is tried first and the reference peak only if that is missing or out
    // of range: 30 is too low, so the second case falls through to 500. With 20000 in both,
    // neither is usable.
    const std::vector<Case> cases{
        {{{"NonReferencePeakSDRLuminance", 500}, {"ReferencePeakSDRLuminance", 100}}, 500.0},
        {{{"NonReferencePeakSDRLuminance", 30}, {"ReferencePeakSDRLuminance", 500}}, 500.0},
        {{{"NonReferencePeakSDRLuminance", 20000}, {"ReferencePeakSDRLuminance", 20000}},
         std::nullopt},
        {{{"ReferencePeakSDRLuminance", 1600}}, 1600.0},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        world.findKey("int")->info = cases[i].info;
        // The machine is built again from the edited world on the next machine() call, so the edit
        // has to come before the reset, and make() after it.
        machinePtr.reset();
        EXPECT_EQ(make().maximumSDRNits(1, true), cases[i].nits) << "case " << i;
    }
    // Without the system's information function there is nothing to ask.
    world = sim::defaultWorld();
    // The default world is restored because the last case left the panel without any values, which
    // would give nothing even if the fault had no effect.
    machinePtr.reset();
    ASSERT_TRUE(machine().setFault("nb.infoDictionary=absent"));
    EXPECT_EQ(make().maximumSDRNits(1, true), std::nullopt);
}

TEST_F(Luminance, AnExternalDisplayTakesTheLuminanceOfItsRegistryNode) {
    auto& svc = make();
    EXPECT_EQ(svc.maximumSDRNits(2, false), 350.0);  // written in 16.16
    EXPECT_EQ(svc.maximumSDRNits(3, false), 250.0);
    EXPECT_EQ(svc.registryNodes().size(), 3u);  // the built-in panel's node too

    // A node without luminance, a display the matcher can't pair, no matcher at all.
    ASSERT_TRUE(machine().setFault("reg.luminance@ext1080=absent"));
    // Lets the cached walk run out so that the next lookup sees the fault. An age of exactly
    // kCacheSeconds already counts as expired.
    loop.advance(DisplayLuminanceService::kCacheSeconds);
    EXPECT_EQ(svc.maximumSDRNits(3, false), std::nullopt);
    EXPECT_EQ(svc.maximumSDRNits(2, false), 350.0);
    EXPECT_EQ(svc.maximumSDRNits(99, false), std::nullopt);
    // This replaces the service that svc refers to, so svc must not be used from here on.
    EXPECT_EQ(make(nullptr).maximumSDRNits(2, false), std::nullopt);

    const auto lines = platform::Log::readBack(50);
    auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    // The log shows what follows from the peak: a known one lets combined brightness work by
    // luminance, an unknown one leaves it proportional.
    EXPECT_TRUE(logged("display 2: nominal peak 350 nits, combined brightness by luminance"));
    EXPECT_TRUE(logged("display 3: nominal peak unknown nits, combined brightness proportional"));
}

TEST_F(Luminance, OneRegistryWalkServesEveryDisplayForFiveSeconds) {
    auto& svc = make();
    svc.maximumSDRNits(2, false);
    // 4.9 seconds after the first walk its nodes still serve, even for a different display. The
    // next step brings the age to 6.0 seconds, past the limit of five, and causes the second walk.
    loop.advance(4.9);
    svc.maximumSDRNits(3, false);
    EXPECT_EQ(registry->walks, 1);
    loop.advance(1.1);
    svc.maximumSDRNits(2, false);
    EXPECT_EQ(registry->walks, 2);

    // A failed walk gives nothing and leaves the cache alone; the next call walks again.
    loop.advance(6);
    // The fault is limited to one call, so the lookup after it finds a working registry without
    // any time passing.
    ASSERT_TRUE(machine().setFault("reg.walk=fail", "count:1"));
    EXPECT_EQ(svc.maximumSDRNits(2, false), std::nullopt);
    EXPECT_EQ(svc.maximumSDRNits(2, false), 350.0);
    // Two walks from before, the failed one and the one that succeeded. Had the failure been
    // cached, there would be three and the last lookup would have found nothing.
    EXPECT_EQ(registry->walks, 4);
}

TEST_F(Luminance, ConcurrentLookupsShareOneWalk) {
    auto& svc = make();
    // Sized in advance so that each task writes only its own element and no lock is needed.
    std::vector<std::optional<double>> results(8);
    std::atomic<int> done{0};
    for (std::size_t i = 0; i < results.size(); ++i)
        platform::runInBackground([&, i] {
            results[i] = svc.maximumSDRNits(i % 2 ? 2 : 3, false);
            // Raised after the result is written, so a count of 8 means that every element is
            // filled.
            ++done;
        });
    // The tasks hold references to these locals, so they must finish before the test returns.
    // Whatever order they run in, whichever finds the cache empty makes the one walk and the
    // others use it.
    settle();
    ASSERT_EQ(done, 8);
    EXPECT_EQ(registry->walks, 1);
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i % 2 ? 350.0 : 250.0);
}

}  // namespace
