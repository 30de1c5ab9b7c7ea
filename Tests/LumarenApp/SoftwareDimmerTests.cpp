// The software dimmer on the simulated gamma tables: the ramp, coalescing, the saved factor
// across an app restart and the legacy keys.
#include "LumarenApp/BrightnessTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::brightnesstest;

namespace {

constexpr const char* kMonitorUUID = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0003";

struct Dimmer : BrightnessFixture {
    std::string key(const std::string& uuid) {
        return BrightnessService::kSoftBrightnessKeyPrefix + uuid;
    }
    std::size_t gammaWrites(DisplayID d) {
        std::size_t n = 0;
        for (const auto& e : machine().events().ofKind("ws.gamma"))
            if (e["display"] == d && e.contains("last")) ++n;
        return n;
    }
};

}  // namespace

TEST_F(Dimmer, TheRampScalesEveryLevelByTheFactor) {
    make();
    struct Case {
        double percent;
        double factor;
    };
    for (const auto& c : {Case{40, 0.4}, Case{2, 0.05}, Case{0, 0.05}, Case{150, 1.5}}) {
        service->setSoftwareBrightness(c.percent, 3);
        const auto table = machine().windowServer().gammaTable(3, 256).value();
        EXPECT_FLOAT_EQ(table.red[255], static_cast<float>(c.factor)) << c.percent;
        EXPECT_FLOAT_EQ(table.green[128], static_cast<float>(128.0 / 255 * c.factor)) << c.percent;
        EXPECT_EQ(table.blue, table.red);
        EXPECT_EQ(service->currentSoftwareBrightness(3), c.factor);
        EXPECT_EQ(defaults->doubleForKey(key(kMonitorUUID)), c.factor);
    }

    // While an image adjustment is in effect the gamma service folds the factor in instead.
    fakes.setActiveAdjustment(3);
    const auto before = gammaWrites(3);
    service->setSoftwareBrightness(60, 3);
    EXPECT_EQ(gammaWrites(3), before);
    EXPECT_EQ(fakes.reapplied(), std::vector<DisplayID>{3});
    EXPECT_EQ(service->currentSoftwareBrightness(3), 0.6);

    // The reset writes identity tables and keeps the factor.
    service->resetSoftwareBrightness(2);
    EXPECT_FLOAT_EQ(gammaTop(2), 1.0f);
}

TEST_F(Dimmer, OnlyTheLatestOfABurstIsApplied) {
    make();
    auto builtin = display(1);
    // Hold the brightness queue with a native write that hangs in the system.
    ASSERT_TRUE(machine().setFault("nb.set@int=hang"));
    service->setBrightness(20, builtin, false);
    loop.advance(0.01);
    service->applyLatestSoftwareBrightness(30, 3);
    service->applyLatestSoftwareBrightness(70, 3);
    machine().clearFault("all");
    loop.advance(0.1);
    EXPECT_EQ(gammaWrites(3), 1u);
    EXPECT_NEAR(gammaTop(3), 0.7, 1e-6);
}

TEST_F(Dimmer, SoftwareBrightnessSurvivesAnAppRestart) {
    make();
    auto monitor = display(3);
    service->setBrightnessControl(BrightnessControlRoute::software, monitor);
    service->setBrightness(40, monitor, false);
    loop.advance(0.2);
    EXPECT_NEAR(gammaTop(3), 0.4, 1e-6);

    // The app ends: the system drops its gamma tables. The next launch reads the saved factor
    // and puts the dimming back once the display is online.
    dropService();
    machine().processEnded(sim::ProcessIdentity::current());
    EXPECT_FLOAT_EQ(gammaTop(3), 1.0f);
    defaults = std::make_unique<platform::UserDefaults>(defaultsFile);
    make();
    monitor = display(3);
    EXPECT_TRUE(service->routeState(3).forcedSoftware);
    EXPECT_FALSE(service->currentSoftwareBrightness(3));
    EXPECT_TRUE(service->hasDimmingToReapply(*monitor));
    service->reapplySoftwareBrightnessIfNeeded(monitor);
    EXPECT_NEAR(gammaTop(3), 0.4, 1e-6);
    EXPECT_EQ(service->currentSoftwareBrightness(3), 0.4);

    // A saved factor of 1 is no dimming: nothing is written.
    defaults->setDouble(key("37D8832A-2D66-4A4E-9C61-0C1F5B3E0002"), 1.0);
    const auto before = gammaWrites(2);
    EXPECT_FALSE(service->hasDimmingToReapply(*display(2)));
    service->reapplySoftwareBrightnessIfNeeded(display(2));
    EXPECT_EQ(gammaWrites(2), before);
    // Native displays never get a dimming back.
    defaults->setDouble(key("37D8832A-2D66-4A4E-9C61-0C1F5B3E0001"), 0.3);
    EXPECT_FALSE(service->hasDimmingToReapply(*display(1)));
    service->reapplySoftwareBrightnessIfNeeded(display(1));
    EXPECT_EQ(gammaWrites(1), 0u);
}

TEST_F(Dimmer, LegacyKeysMoveToTheUUIDOnce) {
    defaults->setDouble("lumaren.softBrightness_3", 0.3);
    defaults->setDouble("lumaren.softBrightness_2", 0.5);
    defaults->setDouble(key("37D8832A-2D66-4A4E-9C61-0C1F5B3E0002"), 0.8);
    make();
    service->migrateLegacySoftBrightnessIfNeeded({display(1), display(2), display(3)});
    EXPECT_EQ(defaults->doubleForKey(key(kMonitorUUID)), 0.3);
    EXPECT_FALSE(defaults->objectExists("lumaren.softBrightness_3"));
    // Both there: the UUID's value wins, the legacy key goes.
    EXPECT_EQ(defaults->doubleForKey(key("37D8832A-2D66-4A4E-9C61-0C1F5B3E0002")), 0.8);
    EXPECT_FALSE(defaults->objectExists("lumaren.softBrightness_2"));
    service->reapplySoftwareBrightnessIfNeeded(display(3));
    EXPECT_NEAR(gammaTop(3), 0.3, 1e-6);
}

TEST_F(Dimmer, ADisplayWithoutAUUIDKeepsItsNumberedEntry) {
    ASSERT_TRUE(machine().setFault("ws.uuid@ext1080=absent"));
    defaults->setDouble("lumaren.softBrightness_3", 0.3);
    make();
    service->migrateLegacySoftBrightnessIfNeeded({display(3)});
    EXPECT_TRUE(defaults->objectExists("lumaren.softBrightness_3"));
    service->setSoftwareBrightness(45, 3);
    EXPECT_EQ(defaults->doubleForKey("lumaren.softBrightness_3"), 0.45);
    EXPECT_FALSE(defaults->objectExists(key(kMonitorUUID)));
}
