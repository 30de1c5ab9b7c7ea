// The native route: the built-in panel and the maker's displays through the system's display
// services, the registry fallback, linear brightness and the system's change callbacks.
#include "LumarenApp/BrightnessTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::brightnesstest;

namespace {

struct Native : BrightnessFixture {
    // The registrations run on their own queue: settled before the system changes anything.
    void observe(const DisplayList& displays) {
        service->startObservingNativeBrightness(displays);
        settle();
    }
    double panelValue(const std::string& key) {
        return machine().world().findKey(key)->native->value;
    }
    std::vector<std::string> panelSources() {
        std::vector<std::string> out;
        for (const auto& e : machine().events().ofKind("brightness.native"))
            out.push_back(e["source"]);
        return out;
    }
};

// The 1080p monitor made by the system's maker: its brightness is the system's to drive.
struct MakersDisplay : Native {
    void SetUp() override { world.findKey("ext1080")->identity.vendor = 0x0610; }
    // The display as the list makes it, once its first refresh asked the services about it.
    std::shared_ptr<DisplayInfo> refreshed(DisplayID id) {
        auto d = display(id);
        service->refreshBrightness(d, false).detach(loop);
        loop.advance(0.1);
        return d;
    }
};

}  // namespace

TEST_F(Native, TheBuiltinPanelFollowsChangesMadeOnTheSystemSide) {
    make();
    auto builtin = display(1);
    ASSERT_TRUE(builtin->hasNativeBrightness);
    builtin->brightness.set(37.5);
    observe(accessor.displays);

    // Less than half a point away: left as shown.
    ASSERT_TRUE(machine().systemBrightness("int", 0.372));
    settle();
    EXPECT_EQ(builtin->brightness.get(), 37.5);
    EXPECT_EQ(countPosted(BrightnessService::kBuiltinBrightnessDidChange), 0u);

    ASSERT_TRUE(machine().systemBrightness("int", 0.381));
    settle();
    EXPECT_NEAR(builtin->brightness.get(), 38.1, 1e-4);
    EXPECT_EQ(countPosted(BrightnessService::kBuiltinBrightnessDidChange), 1u);

    // The room gets darker: compensation moves the panel over a second, and the display shows it.
    ASSERT_TRUE(machine().ambient(0));
    loop.advance(0.5);
    const double halfway = builtin->brightness.get();
    EXPECT_LT(halfway, 38.1);
    loop.advance(0.6);
    EXPECT_NEAR(builtin->brightness.get(), panelValue("int") * 100, 1e-4);
    EXPECT_LT(builtin->brightness.get(), halfway);

    // Extra Brightness above 100 is the app's own.
    builtin->maxBrightness.set(150);
    builtin->brightness.set(120);
    ASSERT_TRUE(machine().systemBrightness("int", 0.9));
    settle();
    EXPECT_EQ(builtin->brightness.get(), 120);

    // Gone from the list: no longer followed.
    observe({});
    builtin->brightness.set(50);
    ASSERT_TRUE(machine().systemBrightness("int", 0.2));
    settle();
    EXPECT_EQ(builtin->brightness.get(), 50);
}

TEST_F(MakersDisplay, IsNativeOnlyWhenTheServicesSayTheyCanChangeIt) {
    make();
    // Made without asking; the first refresh asks, off the main loop.
    auto studio = display(3);
    EXPECT_FALSE(studio->hasNativeBrightness);
    studio = refreshed(3);
    EXPECT_TRUE(studio->hasNativeBrightness);
    EXPECT_TRUE(service->hasNativeBrightness(3));
    EXPECT_FALSE(service->hasNativeBrightness(2));
    EXPECT_NEAR(studio->brightness.get(), 50, 1e-4);  // read natively

    // The answer holds for the display's stay; back again, it is asked again.
    ASSERT_TRUE(machine().setFault("nb.canChange@ext1080=fail"));
    EXPECT_TRUE(service->hasNativeBrightness(3));
    std::erase(accessor.displays, studio);
    service->invalidateDDCState(3);
    EXPECT_FALSE(refreshed(3)->hasNativeBrightness);
    EXPECT_FALSE(service->hasNativeBrightness(3));
    EXPECT_TRUE(service->hasNativeBrightness(1));  // the built-in panel always is
}

TEST_F(MakersDisplay, TakesTheNativeRouteAndIsFollowedWhileListed) {
    make();
    auto builtin = display(1);
    auto studio = refreshed(3);
    ASSERT_TRUE(studio->hasNativeBrightness);
    service->setBrightness(30, studio, false);
    loop.advance(0.2);
    EXPECT_NEAR(panelValue("ext1080"), 0.3, 1e-6);
    EXPECT_TRUE(writes(3).empty());

    // A refresh that drops it unregisters it; one that lists it again registers it again.
    observe({builtin, studio});
    ASSERT_TRUE(machine().systemBrightness("ext1080", 0.8));
    settle();
    EXPECT_NEAR(studio->brightness.get(), 80, 1e-4);
    observe({builtin});
    ASSERT_TRUE(machine().systemBrightness("ext1080", 0.6));
    settle();
    EXPECT_NEAR(studio->brightness.get(), 80, 1e-4);
    observe({builtin, studio});
    ASSERT_TRUE(machine().systemBrightness("ext1080", 0.55));
    settle();
    EXPECT_NEAR(studio->brightness.get(), 55, 1e-4);
    // Only the built-in panel's changes are announced.
    EXPECT_EQ(countPosted(BrightnessService::kBuiltinBrightnessDidChange), 0u);
}

TEST_F(MakersDisplay, WithoutTheServicesItTakesTheDDCRoute) {
    ASSERT_TRUE(machine().setFault("nb.canChange=absent"));
    make();
    auto studio = display(3);
    EXPECT_FALSE(studio->hasNativeBrightness);
    service->setBrightness(30, studio, false);
    loop.advance(0.5);
    EXPECT_EQ(writtenValues(3), std::vector<int>{30});
}

TEST_F(Native, WithoutTheServicesTheBuiltinPanelGoesThroughTheRegistry) {
    for (const char* f : {"nb.get=absent", "nb.set=absent", "nb.register=absent"})
        ASSERT_TRUE(machine().setFault(f));
    ASSERT_TRUE(machine().systemBrightness("int", 0.42));
    make();
    auto builtin = display(1);
    service->refreshBrightness(builtin, false).detach(loop);
    loop.advance(0.1);
    EXPECT_NEAR(builtin->brightness.get(), 42, 1e-4);

    service->setBrightness(70, builtin, false);
    loop.advance(0.1);
    EXPECT_NEAR(panelValue("int"), 0.7, 1e-6);
    EXPECT_EQ(panelSources().back(), "registry");

    // Without the panel's own entry, the first connect entry that is no monitor's answers.
    ASSERT_TRUE(machine().setFault("reg.servicePort@int=absent"));
    ASSERT_TRUE(machine().systemBrightness("int", 0.33));
    service->refreshBrightness(builtin, false).detach(loop);
    loop.advance(0.1);
    EXPECT_NEAR(builtin->brightness.get(), 33, 1e-4);
    service->setBrightness(64, builtin, false);
    loop.advance(0.1);
    EXPECT_NEAR(panelValue("int"), 0.64, 1e-6);

    // No change callbacks without the functions: nothing is registered and nothing breaks.
    observe(accessor.displays);
    ASSERT_TRUE(machine().systemBrightness("int", 0.1));
    settle();
    EXPECT_NEAR(builtin->brightness.get(), 64, 1e-4);
}

TEST_F(Native, AFailingSetFallsToTheRegistryAndAFailingGetReadsIt) {
    ASSERT_TRUE(machine().setFault("nb.set@int=fail"));
    ASSERT_TRUE(machine().setFault("nb.get@int=fail"));
    make();
    auto builtin = display(1);
    service->setBrightness(25, builtin, false);
    loop.advance(0.1);
    EXPECT_NEAR(panelValue("int"), 0.25, 1e-6);
    EXPECT_EQ(panelSources().back(), "registry");
    builtin->brightness.set(80);
    service->refreshBrightness(builtin, false).detach(loop);
    loop.advance(0.1);
    EXPECT_NEAR(builtin->brightness.get(), 25, 1e-4);
}

TEST_F(Native, LinearBrightnessSetsTheBuiltinPanelAndShowsWhatItReadsBack) {
    make();
    auto builtin = display(1);
    auto monitor = display(2);
    EXPECT_TRUE(service->supportsLinearBrightness());
    EXPECT_NEAR(*service->linearBrightness(1), std::pow(0.6, 2.2), 1e-6);

    // Not the built-in panel: nothing at all.
    service->setBuiltinLinearBrightness(0.5, monitor).detach(loop);
    loop.advance(0.1);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(monitor->brightness.get(), 50);

    service->setBuiltinLinearBrightness(0.25, builtin).detach(loop);
    loop.advance(0.1);
    EXPECT_NEAR(builtin->brightness.get(), std::pow(0.25, 1 / 2.2) * 100, 1e-3);
    EXPECT_EQ(postedNames(), std::vector<std::string>{BrightnessService::kBuiltinManualAdjust});
    EXPECT_EQ(fakes.manualChanges(), 1);
    EXPECT_EQ(fakes.overlaySyncs(), std::vector<DisplayID>{1});

    // A glide: 16 ms steps, at least 8.
    struct Case {
        double duration;
        int steps;
    };
    double linear = 0.25;
    for (const auto& c : {Case{0.2, 12}, Case{0.1, 8}}) {
        linear = linear < 0.5 ? 0.81 : 0.25;
        const auto before = panelSources().size();
        service->setBuiltinLinearBrightnessSmooth(linear, builtin, c.duration);
        loop.advance(1);
        EXPECT_EQ(panelSources().size() - before, static_cast<std::size_t>(c.steps)) << c.duration;
        EXPECT_NEAR(builtin->brightness.get(), std::pow(linear, 1 / 2.2) * 100, 1e-3);
    }
}

TEST_F(Native, TheSystemsChangeCallbackNeverHoldsTheServiceNorReachesItOnceGone) {
    std::thread::id goneOn, systemThread;
    deleter = [&goneOn](BrightnessService* s) {
        goneOn = std::this_thread::get_id();
        delete s;
    };
    make();
    observe({display(1)});
    // An observer of our own marks the thread the system calls back on.
    ASSERT_TRUE(machine().nativeBrightness().registerForChanges(
        1, 999, [&systemThread](DisplayID) { systemThread = std::this_thread::get_id(); }));

    // A change comes in while reading the panel hangs; the app lets the service go meanwhile,
    // and the system keeps its registration.
    ASSERT_TRUE(machine().setFault("nb.get=hang"));
    ASSERT_TRUE(machine().setFault("nb.unregister=fail"));
    ASSERT_TRUE(machine().systemBrightness("int", 0.3));
    settle();
    const std::weak_ptr<BrightnessService> weak = service;
    dropService();
    machine().clearFault("nb.get");
    settle();
    EXPECT_TRUE(weak.expired());
    EXPECT_NE(systemThread, std::thread::id{});
    EXPECT_NE(goneOn, systemThread);

    // A later change still calls the registration the system kept: it reaches nothing.
    ASSERT_TRUE(machine().systemBrightness("int", 0.4));
    settle();
    loop.advance(BrightnessService::kPlatformCallTimeout);
}

TEST_F(Native, LettingTheServiceGoWaitsForAHungUnregistrationOnlyBriefly) {
    make();
    observe({display(1)});
    ASSERT_TRUE(machine().setFault("nb.unregister=hang"));
    const double before = loop.clock().monotonic();
    dropService();
    EXPECT_LE(loop.clock().monotonic() - before, BrightnessService::kPlatformCallTimeout);
    // The call ends when the system answers, after the service.
    machine().clearFault("all");
    settle();
}
