#include <gtest/gtest.h>

#include <atomic>

#include "BrightnessTestSupport.hpp"
#include "LaunchService.hpp"
#include "ManualMainLoop.hpp"
#include "NotificationCenter.hpp"
#include "RecordingUsageEvents.hpp"
#include "SettingsService.hpp"
#include "TestSupport.hpp"
#include "UserDefaults.hpp"

using namespace lumaren;
using platform::LoginItemError;
using platform::LoginItemStatus;
using Setting = lumaren::testing::RecordingUsageEvents::Setting;

namespace {

class FakeLoginItems final : public platform::LoginItems {
public:
    bool refuse = false;
    LoginItemStatus current = LoginItemStatus::notRegistered;
    int registrations = 0;

    tl::expected<void, LoginItemError> registerApp() override {
        ++registrations;
        if (refuse) return tl::unexpected(LoginItemError{LoginItemError::Kind::refused, {}});
        current = LoginItemStatus::enabled;
        return {};
    }
    tl::expected<void, LoginItemError> unregisterApp() override {
        current = LoginItemStatus::notRegistered;
        return {};
    }
    LoginItemStatus status() override { return current; }
};

struct RecordingServices final : EdgeCrossingControl, HotkeyRegistrations, PresetShortcuts {
    std::vector<std::string> calls;
    void start() override { calls.push_back("edge.start"); }
    void stop() override { calls.push_back("edge.stop"); }
    void syncRegistrations() override { calls.push_back("hotkeys.sync"); }
    void stealShortcutFromPresets(const KeyboardShortcut& s) override {
        calls.push_back("presets.steal " + s.keyLabel);
    }
};

struct SettingsTest : ::testing::Test {
    platform::ManualMainLoop loop;
    platform::NotificationCenter notifications{loop};
    std::filesystem::path file =
        lumaren::testing::sandbox() / "config" / "lumaren" /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json");
    std::unique_ptr<platform::UserDefaults> defaults =
        std::make_unique<platform::UserDefaults>(file);
    FakeLoginItems items;
    LaunchService launch{items};
    lumaren::testing::RecordingUsageEvents usage;
    RecordingServices services;

    std::unique_ptr<SettingsService> make(bool demo = false) {
        return std::make_unique<SettingsService>(SettingsService::Dependencies{
            .loop = loop,
            .defaults = *defaults,
            .launch = launch,
            .usage = usage,
            .notifications = notifications,
            .demo = demo,
            .supportDir = lumaren::testing::sandbox() / "data" / "Lumaren",
            .edgeCrossing = &services,
            .hotkeys = &services,
            .presets = &services,
        });
    }
    // What a later launch reads.
    platform::UserDefaults reread() { return platform::UserDefaults(file); }
};

KeyboardShortcut shortcut(std::uint32_t key, std::uint32_t modifiers, std::string label) {
    return {key, modifiers, std::move(label)};
}

}  // namespace

TEST_F(SettingsTest, AFirstRunStoresEveryDefaultAndRegistersTheLoginItem) {
    auto settings = make();
    EXPECT_TRUE(settings->loaded());
    EXPECT_EQ(items.registrations, 1);
    EXPECT_TRUE(settings->launchAtLogin.get());

    const auto stored = reread();
    const nlohmann::json expected = {
        {"lumaren.launchAtLogin", true},
        {"lumaren.launchAtLogin.prompted", false},
        {"lumaren.menuWidth", 320.0},
        {"lumaren.showCombinedBrightness", true},
        {"lumaren.combinedMatchByLuminance", true},
        {"lumaren.smoothBrightnessChanges", true},
        {"lumaren.combinedBuiltinBrightnessAdjustment", 1.0},
        {"lumaren.showVolumeSliders", true},
        {"lumaren.showCombinedVolume", false},
        {"lumaren.showConnectionSwitches", false},
        {"lumaren.showKeepAwakeInMenuBar", false},
        {"lumaren.crossDisplayGaps", false},
        {"lumaren.disconnectBuiltinWhenDocked", false},
        {"lumaren.ddcCacheTTL", 5.0},
        {"lumaren.colorPickerHistory", nlohmann::json::array()},
        {"lumaren.brightnessKeyTarget", "underCursor"},
        {"lumaren.brightnessKeySelectedDisplays", nlohmann::json::array()},
        {"lumaren.volumeKeyTarget", "audioOutput"},
        {"lumaren.volumeKeySelectedDisplays", nlohmann::json::array()},
    };
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(stored.object(key), value) << key;
    for (const char* key :
         {"lumaren.hidpiShortcut", "lumaren.brightnessUpShortcut", "lumaren.brightnessDownShortcut",
          "lumaren.volumeUpShortcut", "lumaren.volumeDownShortcut", "lumaren.muteShortcut"})
        EXPECT_FALSE(stored.objectExists(key)) << key;
    // Loading assigns every setting without a report; the registration after it is a change.
    EXPECT_EQ(usage.settings(), (std::vector<Setting>{{"launchAtLogin", true}}));
    // The edge crossing follows the loaded value.
    EXPECT_EQ(services.calls, std::vector<std::string>{"edge.stop"});
}

TEST_F(SettingsTest, TheLoginItemIsOnlyRegisteredOnTheFirstRunAndFollowsTheSystemAfter) {
    items.refuse = true;
    {
        auto settings = make();
        EXPECT_EQ(items.registrations, 1);
        EXPECT_FALSE(settings->launchAtLogin.get());
    }
    // The key exists now: a later launch mirrors the system and registers nothing.
    items.refuse = false;
    auto settings = make();
    EXPECT_EQ(items.registrations, 1);
    EXPECT_FALSE(settings->launchAtLogin.get());

    // The user turned it on elsewhere: the next panel opening notices.
    items.current = LoginItemStatus::enabled;
    notifications.post(SettingsService::kPanelDidOpen);
    loop.runUntilIdle();
    EXPECT_TRUE(settings->launchAtLogin.get());
    EXPECT_EQ(usage.settings(), (std::vector<Setting>{{"launchAtLogin", true}}));
    // Waiting for approval is not enabled.
    items.current = LoginItemStatus::requiresApproval;
    notifications.post(SettingsService::kPanelDidOpen);
    loop.runUntilIdle();
    EXPECT_FALSE(settings->launchAtLogin.get());
}

TEST_F(SettingsTest, StoredValuesLoadByTheirRulesAndAreWrittenBackAsLoaded) {
    const auto bad = platform::Data{'{', 'x'};
    defaults->setDouble("lumaren.combinedBuiltinBrightnessAdjustment", 3.0);
    defaults->setString("lumaren.brightnessKeyTarget", "everywhere");
    defaults->setString("lumaren.volumeKeyTarget", "selected");
    defaults->setObject("lumaren.colorPickerHistory", {"#FF0000", 7});
    defaults->setStringArray("lumaren.brightnessKeySelectedDisplays", {"B", "A", "B"});
    defaults->setBool("lumaren.showVolumeSliders", false);
    defaults->setString("lumaren.showCombinedVolume", "yes");
    defaults->setData("lumaren.hidpiShortcut", bad);
    const std::string mute = R"({"keyLabel":"M","keyCode":46,"carbonModifiers":4352,"extra":1})";
    defaults->setData("lumaren.muteShortcut", platform::Data(mute.begin(), mute.end()));
    defaults->setBool(SettingsService::kLaunchAtLoginKey, false);

    auto settings = make();
    EXPECT_EQ(settings->combinedBuiltinBrightnessFactor.get(), 1.5);
    EXPECT_EQ(settings->brightnessKeyTarget.get(), BrightnessKeyTarget::underCursor);
    EXPECT_EQ(settings->volumeKeyTarget.get(), VolumeKeyTarget::selected);
    EXPECT_TRUE(settings->colorPickerHistory.get().empty());
    EXPECT_EQ(settings->brightnessKeySelectedDisplayUUIDs.get(), (std::set<std::string>{"A", "B"}));
    EXPECT_FALSE(settings->showVolumeSliders.get());
    EXPECT_TRUE(settings->showCombinedVolume.get());
    EXPECT_FALSE(settings->hidpiShortcut.get());
    EXPECT_EQ(settings->muteShortcut.get(), shortcut(46, 4352, "M"));

    const auto stored = reread();
    EXPECT_EQ(stored.object("lumaren.combinedBuiltinBrightnessAdjustment"), 1.5);
    EXPECT_EQ(stored.object("lumaren.brightnessKeyTarget"), "underCursor");
    EXPECT_EQ(stored.object("lumaren.showCombinedVolume"), true);
    EXPECT_FALSE(stored.objectExists("lumaren.hidpiShortcut"));
    EXPECT_TRUE(usage.settings().empty());

    // The clamp belongs to loading only; at run time the value is stored as given.
    settings->combinedBuiltinBrightnessFactor = 3.0;
    EXPECT_EQ(reread().object("lumaren.combinedBuiltinBrightnessAdjustment"), 3.0);
    defaults->setDouble("lumaren.combinedBuiltinBrightnessAdjustment", 0.0);
    EXPECT_EQ(make()->combinedBuiltinBrightnessFactor.get(), 0.1);
    defaults->setString("lumaren.combinedBuiltinBrightnessAdjustment", "much");
    EXPECT_EQ(make()->combinedBuiltinBrightnessFactor.get(), 0.1);
}

TEST_F(SettingsTest, AnAssignmentAlwaysWritesButReportsOnlyAChange) {
    items.current = LoginItemStatus::enabled;
    auto settings = make();
    services.calls.clear();

    defaults->removeObject("lumaren.showVolumeSliders");
    settings->showVolumeSliders = true;
    EXPECT_EQ(defaults->object("lumaren.showVolumeSliders"), true);
    EXPECT_TRUE(usage.settings().empty());
    settings->showVolumeSliders = false;

    settings->brightnessKeyTarget = BrightnessKeyTarget::selected;
    settings->volumeKeyTarget = VolumeKeyTarget::selected;
    settings->menuWidth = 400;  // stored, never reported
    settings->crossDisplayGaps = true;
    settings->crossDisplayGaps = true;
    EXPECT_EQ(usage.settings(), (std::vector<Setting>{{"showVolumeSliders", false},
                                                      {"brightness_key_target", std::int64_t{2}},
                                                      {"volume_key_target", std::int64_t{1}},
                                                      {"cross_edges", true}}));
    EXPECT_EQ(services.calls, (std::vector<std::string>{"edge.start", "edge.start"}));
    EXPECT_EQ(reread().object("lumaren.brightnessKeyTarget"), "selected");
    EXPECT_EQ(reread().object("lumaren.menuWidth"), 400.0);

    // Observers hear of every assignment, changed or not.
    int announced = 0;
    auto connection =
        settings->showCombinedVolume.didChange().connect([&](const bool&) { ++announced; });
    settings->showCombinedVolume = false;
    settings->showCombinedVolume = false;
    EXPECT_EQ(announced, 2);
}

TEST_F(SettingsTest, AFixedShortcutIsTakenFromWhereverItWas) {
    items.current = LoginItemStatus::enabled;
    auto settings = make();
    services.calls.clear();
    settings->muteShortcut = shortcut(11, 0x1800, "old label");
    settings->volumeUpShortcut = shortcut(126, 0x100, "↑");

    const auto controlOptionB = shortcut(11, 0x1800, "B");
    settings->assignStaticShortcut(controlOptionB,
                                   [&](const auto& s) { settings->hidpiShortcut = s; });
    EXPECT_FALSE(settings->muteShortcut.get());
    EXPECT_FALSE(defaults->objectExists("lumaren.muteShortcut"));
    EXPECT_EQ(settings->hidpiShortcut.get(), controlOptionB);
    EXPECT_TRUE(settings->volumeUpShortcut.get());
    const auto data = reread().dataForKey("lumaren.hidpiShortcut");
    ASSERT_TRUE(data);
    EXPECT_EQ(nlohmann::json::parse(data->begin(), data->end()),
              (nlohmann::json{{"keyCode", 11}, {"carbonModifiers", 0x1800}, {"keyLabel", "B"}}));

    // Given again to the action that holds it, it stays there.
    settings->assignStaticShortcut(controlOptionB,
                                   [&](const auto& s) { settings->hidpiShortcut = s; });
    EXPECT_EQ(settings->hidpiShortcut.get(), controlOptionB);

    settings->assignStaticShortcut(std::nullopt,
                                   [&](const auto& s) { settings->hidpiShortcut = s; });
    EXPECT_FALSE(defaults->objectExists("lumaren.hidpiShortcut"));
    EXPECT_EQ(usage.settings(), (std::vector<Setting>{{"shortcut_assigned", true},
                                                      {"shortcut_assigned", true},
                                                      {"shortcut_assigned", false}}));
    EXPECT_EQ(services.calls,
              (std::vector<std::string>{"presets.steal B", "presets.steal B", "hotkeys.sync"}));
}

TEST_F(SettingsTest, ColourHistoryBrightnessLookupAndSaving) {
    auto settings = make();
    std::vector<std::string> full;
    for (int i = 0; i < 20; ++i) full.push_back("#0000" + std::to_string(10 + i));
    settings->colorPickerHistory = full;
    settings->addColorToHistory("#000012");
    EXPECT_EQ(settings->colorPickerHistory.get().size(), 20u);
    EXPECT_EQ(settings->colorPickerHistory.get()[0], "#000012");
    EXPECT_EQ(settings->colorPickerHistory.get()[3], "#000013");
    settings->addColorToHistory("#ABCDEF");
    EXPECT_EQ(settings->colorPickerHistory.get().size(), 20u);
    EXPECT_EQ(settings->colorPickerHistory.get().back(), "#000028");
    EXPECT_EQ(reread().stringArrayForKey("lumaren.colorPickerHistory")->front(), "#ABCDEF");

    EXPECT_FALSE(settings->brightness("37D8832A-2D66-02CA-B9F7-8F30A301B230"));
    defaults->setDouble("lumaren.brightness.uuid.37D8832A-2D66-02CA-B9F7-8F30A301B230", 40);
    EXPECT_EQ(settings->brightness("37D8832A-2D66-02CA-B9F7-8F30A301B230"), 40.0);

    ASSERT_TRUE(settings->save({{"presets", nlohmann::json::array()}}, "presets.json"));
    EXPECT_EQ(
        nlohmann::json::parse(lumaren::testing::readFile(settings->supportDir() / "presets.json")),
        (nlohmann::json{{"presets", nlohmann::json::array()}}));
}

TEST_F(SettingsTest, TheDemonstrationReadsNothingAndNeverLoads) {
    defaults->setBool("lumaren.showVolumeSliders", false);
    auto settings = make(true);
    EXPECT_FALSE(settings->loaded());
    EXPECT_TRUE(settings->showVolumeSliders.get());
    EXPECT_EQ(items.registrations, 0);
    settings->showVolumeSliders = true;
    EXPECT_TRUE(usage.settings().empty());
}

TEST_F(SettingsTest, StartRemovesWhatAKilledSaveLeftInTheSupportFolder) {
    const auto leftover = lumaren::testing::leftoverOfKilledWriter(
        lumaren::testing::sandbox() / "data" / "Lumaren" / "presets.json");
    ASSERT_TRUE(std::filesystem::exists(leftover));
    auto settings = make();
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

namespace {

// The brightness service with the settings kept as the app keeps them, on a writer that counts.
struct SettingsDuringADrag : brightnesstest::BrightnessFixture {
    std::shared_ptr<std::atomic<int>> fileWrites = std::make_shared<std::atomic<int>>(0);

    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(
            defaultsFile, loop, platform::UserDefaults::kWriteDelay,
            [writes = fileWrites](const std::filesystem::path&,
                                  std::string_view) -> tl::expected<void, std::string> {
                ++*writes;
                return {};
            });
        make();
    }
};

}  // namespace

TEST_F(SettingsDuringADrag, ABrightnessDragWritesTheSettingsFileOnlyAHandfulOfTimes) {
    auto monitor = display(2);
    // Two seconds of a slider drag, a new value every frame, each one remembered.
    for (int i = 0; i <= 120; ++i) {
        service->setBrightness(20 + i * 0.5, monitor, false);
        loop.advance(1.0 / 60);
    }
    loop.advance(2);
    EXPECT_EQ(monitor->brightness.get(), 80);
    EXPECT_EQ(defaults->doubleForKey(DisplayInfo::kBrightnessKeyPrefix + monitor->displayUUID()),
              80);
    EXPECT_GE(fileWrites->load(), 1);
    EXPECT_LE(fileWrites->load(), 4);
}

TEST(KeyboardShortcutRecord, DecodesOnlyCompleteRecordsWithinRange) {
    const auto decode = [](const char* text) {
        return KeyboardShortcut::fromJSON(nlohmann::json::parse(text));
    };
    EXPECT_EQ(decode(R"({"keyCode":17,"carbonModifiers":2304,"keyLabel":"T","x":0})"),
              (KeyboardShortcut{17, 2304, "T"}));
    EXPECT_FALSE(decode(R"({"keyCode":17,"carbonModifiers":2304})"));
    EXPECT_FALSE(decode(R"({"keyCode":-1,"carbonModifiers":2304,"keyLabel":"T"})"));
    EXPECT_FALSE(decode(R"({"keyCode":4294967296,"carbonModifiers":0,"keyLabel":"T"})"));
    EXPECT_FALSE(decode(R"({"keyCode":"17","carbonModifiers":0,"keyLabel":"T"})"));
    EXPECT_FALSE(decode(R"([17, 2304, "T"])"));
    EXPECT_NE((KeyboardShortcut{17, 2304, "T"}), (KeyboardShortcut{17, 2304, "t"}));
}
