/*
 * Runs the settings service over a settings file in the sandbox, with a scripted login item and
 * recorders for usage reports and for calls to neighbouring services. A stored value travels from
 * the file through `make()` into a setting; an assignment travels back, and a second store opened
 * on the same file shows what a later launch would find. Answers from background work land on the
 * manual loop, so a test has to run it before looking at them. Two tests swap in a file writer of
 * their own before the service is built, to hold or count its writes. The shortcut record tests at
 * the end need none of this and check decoding, labels and modifier bits directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "LumarenApp/BrightnessTestSupport.hpp"
#include "LumarenApp/settings/LaunchService.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using platform::LoginItemError;
using platform::LoginItemStatus;
using Setting = lumaren::testing::RecordingUsageEvents::Setting;

namespace {

// A login item whose state the tests set by hand, to play the user or the system changing it
// behind the app's back. `namesThis` tells whether the entry starts this program, separately from
// whether it is enabled.
class FakeLoginItems final : public platform::LoginItems {
public:
    bool refuse = false;
    LoginItemStatus current = LoginItemStatus::notRegistered;
    int registrations = 0;
    bool namesThis = true;

    tl::expected<void, LoginItemError> registerApp() override {
        // Counted before the refusal, so a refused attempt shows up too, while the status and
        // `namesThis` stay as they were.
        ++registrations;
        if (refuse) return tl::unexpected(LoginItemError{LoginItemError::Kind::refused, {}});
        current = LoginItemStatus::enabled;
        namesThis = true;
        return {};
    }
    bool namesThisProgram() override { return namesThis; }
    tl::expected<void, LoginItemError> unregisterApp() override {
        current = LoginItemStatus::notRegistered;
        return {};
    }
    LoginItemStatus status() override { return current; }
};

// One list serves all three interfaces, so a test can check the order of calls across them, not
// just within one.
struct RecordingServices final : EdgeCrossingCalls, HotkeyRegistrationCalls, PresetShortcutCalls {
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
    // Named after the running test, so that tests sharing a process and a sandbox do not load each
    // other's settings. The support folder further down is not separated in this way.
    std::filesystem::path file =
        lumaren::testing::sandbox() / "config" / "lumaren" /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json");
    // Held by pointer so that a test can put in a store with its own writer. That has to happen
    // before `make()`, because the service is handed a reference to the object.
    std::unique_ptr<platform::UserDefaults> defaults =
        std::make_unique<platform::UserDefaults>(file);
    FakeLoginItems items;
    LaunchService launch{items};
    lumaren::testing::RecordingUsageEvents usage;
    RecordingServices services;

    // Each call plays one launch of the app over the same stored settings and login item, so
    // calling it again shows what a restart does. A test that wants prepared values stores them
    // first.
    std::unique_ptr<SettingsService> make(bool demo = false) {
        auto made = std::make_unique<SettingsService>(SettingsService::Dependencies{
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
        // The login item is registered off the main loop; its answer lands here.
        loop.runUntilIdle();
        return made;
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
    // With no launch key stored this counts as a first run, which is what sets off the
    // registration.
    EXPECT_EQ(items.registrations, 1);
    EXPECT_TRUE(settings->launchAtLogin.get());

    // A new store reads the file itself, so the values below have reached the disk and not just
    // memory.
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
    // A shortcut that is not set has no key at all, rather than a stored null or an empty record.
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
        // The scope ends the first launch before the second begins. The refusal leaves the status
        // at `notRegistered`, so the setting reads false although its default is true.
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
    // The system's state is mirrored on this notification; the loop has to run before the setting
    // shows it.
    notifications.post(SettingsService::kPanelDidOpen);
    loop.runUntilIdle();
    EXPECT_TRUE(settings->launchAtLogin.get());
    // One report over both launches: the refused registration reported nothing, and the change
    // noticed in the system counts like any other.
    EXPECT_EQ(usage.settings(), (std::vector<Setting>{{"launchAtLogin", true}}));
    // Waiting for approval is not enabled.
    items.current = LoginItemStatus::requiresApproval;
    notifications.post(SettingsService::kPanelDidOpen);
    loop.runUntilIdle();
    EXPECT_FALSE(settings->launchAtLogin.get());
}

TEST_F(SettingsTest, AnEnabledLoginItemStartingAnotherProgramIsPointedAtThisOne) {
    { auto first = make(); }
    // The first launch has stored the key and left the login item enabled, so what follows is no
    // longer a first run.
    ASSERT_EQ(items.registrations, 1);
    // The copy moved, or the installed copy runs now: the entry still names the old path.
    items.namesThis = false;
    // Enabled but naming another program is the case that registers again on a later launch.
    // Without it the system would go on starting the old copy at login.
    auto settings = make();
    EXPECT_EQ(items.registrations, 2);
    EXPECT_TRUE(items.namesThis);
    EXPECT_TRUE(settings->launchAtLogin.get());
    // An entry naming this program, or none at all, is left alone.
    { auto again = make(); }
    EXPECT_EQ(items.registrations, 2);
    items.current = LoginItemStatus::notRegistered;
    // The entry is now both off and foreign. Being off decides: registering it here would turn on
    // again what the user had turned off.
    items.namesThis = false;
    { auto off = make(); }
    EXPECT_EQ(items.registrations, 2);
}

TEST_F(SettingsTest, StoredValuesLoadByTheirRulesAndAreWrittenBackAsLoaded) {
    // These two bytes are not valid JSON, so the shortcut stored from them below cannot be
    // decoded.
    const auto bad = platform::Data{'{', 'x'};
    defaults->setDouble("lumaren.combinedBuiltinBrightnessAdjustment", 3.0);
    defaults->setString("lumaren.brightnessKeyTarget", "everywhere");
    defaults->setString("lumaren.volumeKeyTarget", "selected");
    // One entry that is not a string spoils the whole list: the history loads empty instead of
    // keeping "#FF0000".
    defaults->setObject("lumaren.colorPickerHistory", {"#FF0000", 7});
    // Loaded into a set, so the repeated B counts once and the order is lost.
    defaults->setStringArray("lumaren.brightnessKeySelectedDisplays", {"B", "A", "B"});
    defaults->setBool("lumaren.showVolumeSliders", false);
    // The text "yes" is accepted as a bool and loads as true; the write-back then replaces it with
    // a real `true`.
    defaults->setString("lumaren.showCombinedVolume", "yes");
    // A value of another kind reads as false, not as the setting's default (true).
    defaults->setObject("lumaren.showCombinedBrightness", nlohmann::json::array({1}));
    defaults->setData("lumaren.hidpiShortcut", bad);
    // The unknown field is ignored. 4352 is 4096 + 256, the bits for control and command in the
    // stored form.
    const std::string mute = R"({"keyLabel":"M","keyCode":46,"carbonModifiers":4352,"extra":1})";
    defaults->setData("lumaren.muteShortcut", platform::Data(mute.begin(), mute.end()));
    // A stored launch key keeps this from being a first run. No registration follows, which is why
    // the usage list can be expected empty below.
    defaults->setBool(SettingsService::kLaunchAtLoginKey, false);

    auto settings = make();
    // The stored 3.0 lies above the allowed range and is pulled down to its upper end, 1.5.
    EXPECT_EQ(settings->combinedBuiltinBrightnessFactor.get(), 1.5);
    // An unknown name falls back to the default target, while the valid "selected" on the next
    // line is kept.
    EXPECT_EQ(settings->brightnessKeyTarget.get(), BrightnessKeyTarget::underCursor);
    EXPECT_EQ(settings->volumeKeyTarget.get(), VolumeKeyTarget::selected);
    EXPECT_TRUE(settings->colorPickerHistory.get().empty());
    EXPECT_EQ(settings->brightnessKeySelectedDisplayUUIDs.get(), (std::set<std::string>{"A", "B"}));
    EXPECT_FALSE(settings->showVolumeSliders.get());
    EXPECT_TRUE(settings->showCombinedVolume.get());
    EXPECT_FALSE(settings->showCombinedBrightness.get());
    EXPECT_FALSE(settings->hidpiShortcut.get());
    EXPECT_EQ(settings->muteShortcut.get(), shortcut(46, 4352, "M"));

    // Loading also repairs the file: the clamped number, the fallback target and the converted
    // bools replace what was stored.
    const auto stored = reread();
    EXPECT_EQ(stored.object("lumaren.combinedBuiltinBrightnessAdjustment"), 1.5);
    EXPECT_EQ(stored.object("lumaren.brightnessKeyTarget"), "underCursor");
    EXPECT_EQ(stored.object("lumaren.showCombinedVolume"), true);
    EXPECT_EQ(stored.object("lumaren.showCombinedBrightness"), false);
    // The log says so too.
    const std::string said =
        "\"lumaren.showCombinedBrightness\" holds an array, not a bool; it reads as false";
    // The count has to be exactly one, so the test fails both when the warning is missing and when
    // it is repeated.
    const auto lines = platform::Log::readBack(1000);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const auto& line) { return line.find(said) != std::string::npos; }),
              1);
    // A shortcut that cannot be decoded is removed from the store, so the next launch does not
    // meet it again.
    EXPECT_FALSE(stored.objectExists("lumaren.hidpiShortcut"));
    EXPECT_TRUE(usage.settings().empty());

    // The clamp belongs to loading only; at run time the value is stored as given.
    settings->combinedBuiltinBrightnessFactor = 3.0;
    EXPECT_EQ(reread().object("lumaren.combinedBuiltinBrightnessAdjustment"), 3.0);
    defaults->setDouble("lumaren.combinedBuiltinBrightnessAdjustment", 0.0);
    // The lower end of the range: 0.0 becomes 0.1.
    EXPECT_EQ(make()->combinedBuiltinBrightnessFactor.get(), 0.1);
    // Text that is no number also ends at the lower bound 0.1, not at the setting's default of
    // 1.0.
    defaults->setString("lumaren.combinedBuiltinBrightnessAdjustment", "much");
    EXPECT_EQ(make()->combinedBuiltinBrightnessFactor.get(), 0.1);
}

TEST_F(SettingsTest, AnAssignmentAlwaysWritesButReportsOnlyAChange) {
    // The system already has the item enabled, so the first run changes nothing about it and the
    // usage list starts empty.
    items.current = LoginItemStatus::enabled;
    auto settings = make();
    // Loading has already called the edge crossing once; clearing leaves just the calls made by
    // the assignments below.
    services.calls.clear();

    // The key is taken away behind the setting's back. Its return after assigning the value the
    // setting already had shows that an equal value is written too.
    defaults->removeObject("lumaren.showVolumeSliders");
    settings->showVolumeSliders = true;
    EXPECT_EQ(defaults->object("lumaren.showVolumeSliders"), true);
    EXPECT_TRUE(usage.settings().empty());
    settings->showVolumeSliders = false;

    settings->brightnessKeyTarget = BrightnessKeyTarget::selected;
    settings->volumeKeyTarget = VolumeKeyTarget::selected;
    settings->menuWidth = 400;  // stored, never reported
    settings->crossDisplayGaps = true;
    // The repeated value starts the edge crossing a second time but adds no second report, as the
    // two lists below show.
    settings->crossDisplayGaps = true;
    // The key targets are reported as numbers, and the two enumerations count differently:
    // `selected` is 2 for brightness and 1 for volume. Reordering either would change what is
    // reported.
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
    // The setting is false by default, so neither of these assignments changes it, yet both are
    // announced.
    settings->showCombinedVolume = false;
    settings->showCombinedVolume = false;
    EXPECT_EQ(announced, 2);
}

TEST_F(SettingsTest, AFixedShortcutIsTakenFromWhereverItWas) {
    items.current = LoginItemStatus::enabled;
    auto settings = make();
    services.calls.clear();
    // Same key and modifiers as the shortcut assigned below but another label, so the clash has to
    // be found without comparing labels. 0x1800 is 0x1000 for control plus 0x0800 for option.
    settings->muteShortcut = shortcut(11, 0x1800, "old label");
    // A bystander on another key, which must still be set after the assignment.
    settings->volumeUpShortcut = shortcut(126, 0x100, "↑");

    const auto controlOptionB = shortcut(11, 0x1800, "B");
    // The service clears other holders of the combination and has the presets give it up. The
    // callback is what stores it in the chosen setting, so one method can serve every action.
    settings->assignStaticShortcut(controlOptionB,
                                   [&](const auto& s) { settings->hidpiShortcut = s; });
    // The former holder loses both its value and its stored key; otherwise the next launch would
    // bring the clash back.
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

    // Assigning nothing removes the shortcut together with its key.
    settings->assignStaticShortcut(std::nullopt,
                                   [&](const auto& s) { settings->hidpiShortcut = s; });
    EXPECT_FALSE(defaults->objectExists("lumaren.hidpiShortcut"));
    // One report for each of the three `assignStaticShortcut` calls, with false for the removal.
    // Repeating an assignment is reported as well, unlike a repeated plain setting.
    EXPECT_EQ(usage.settings(), (std::vector<Setting>{{"shortcut_assigned", true},
                                                      {"shortcut_assigned", true},
                                                      {"shortcut_assigned", false}}));
    // A removal has nothing to take from the presets, so it syncs the registrations instead.
    EXPECT_EQ(services.calls,
              (std::vector<std::string>{"presets.steal B", "presets.steal B", "hotkeys.sync"}));
}

TEST_F(SettingsTest, ColourHistoryBrightnessLookupAndSaving) {
    auto settings = make();
    std::vector<std::string> full;
    // Fills the history to its limit of 20 with "#000010" up to "#000029".
    for (int i = 0; i < 20; ++i) full.push_back("#0000" + std::to_string(10 + i));
    settings->colorPickerHistory = full;
    // A colour already in the list, at index 2, moves to the front instead of being added twice.
    // The ones before it shift down by one, so index 3 still holds "#000013" and the size stays
    // 20.
    settings->addColorToHistory("#000012");
    EXPECT_EQ(settings->colorPickerHistory.get().size(), 20u);
    EXPECT_EQ(settings->colorPickerHistory.get()[0], "#000012");
    EXPECT_EQ(settings->colorPickerHistory.get()[3], "#000013");
    // A new colour in a full list pushes out the oldest: "#000029" goes and "#000028" becomes the
    // last.
    settings->addColorToHistory("#ABCDEF");
    EXPECT_EQ(settings->colorPickerHistory.get().size(), 20u);
    EXPECT_EQ(settings->colorPickerHistory.get().back(), "#000028");
    EXPECT_EQ(reread().stringArrayForKey("lumaren.colorPickerHistory")->front(), "#ABCDEF");

    // A display with no stored brightness gives an empty optional, which a caller can tell from a
    // stored 0.
    EXPECT_FALSE(settings->brightness("37D8832A-2D66-02CA-B9F7-8F30A301B230"));
    defaults->setDouble("lumaren.brightness.uuid.37D8832A-2D66-02CA-B9F7-8F30A301B230", 40);
    EXPECT_EQ(settings->brightness("37D8832A-2D66-02CA-B9F7-8F30A301B230"), 40.0);

    // The presets' keys are written in the order they were given, not sorted.
    std::optional<bool> saved;
    // The ordered JSON type is what keeps "presets" before "name"; the plain `json` type sorts its
    // keys.
    settings->save({{"presets", nlohmann::ordered_json::array()}, {"name", "A"}}, "presets.json",
                   [&](bool written) { saved = written; });
    // The callback comes on the loop, so `saved` stays empty until the loop has run.
    loop.runUntilIdle();
    ASSERT_EQ(saved, true);
    EXPECT_EQ(lumaren::testing::readFile(settings->supportDir() / "presets.json"),
              R"({"presets":[],"name":"A"})");
}

TEST_F(SettingsTest, TheDemonstrationReadsNothingAndNeverLoads) {
    defaults->setBool("lumaren.showVolumeSliders", false);
    // The stored value is false, so the true read below can only be the default: the demonstration
    // has not looked at the store.
    auto settings = make(true);
    EXPECT_FALSE(settings->loaded());
    EXPECT_TRUE(settings->showVolumeSliders.get());
    // The store holds no launch key, which would otherwise make this a first run; the
    // demonstration leaves the login item alone even so.
    EXPECT_EQ(items.registrations, 0);
    settings->showVolumeSliders = true;
    EXPECT_TRUE(usage.settings().empty());
}

// A presets file the user linked elsewhere used to be replaced by a plain file on the first save.
TEST_F(SettingsTest, AFileSavedThroughALinkStaysALinkAndItsTargetIsWritten) {
    namespace fs = std::filesystem;
    auto settings = make();
    const auto link = settings->supportDir() / "presets.json";
    const auto dotfiles = lumaren::testing::sandbox() / "dotfiles";
    const auto target = dotfiles / "lumaren-presets.json";
    // Both kinds are tried because a relative link is resolved from the folder the link lies in,
    // not from the working directory. A save that resolved it wrongly would still pass with the
    // absolute one.
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "relative link" : "absolute link");
        fs::remove_all(dotfiles);
        // Removes the link itself, not its target, and does nothing if there is none, as may be
        // the case on the first round.
        fs::remove(link);
        fs::create_directories(dotfiles);
        lumaren::testing::writeFile(target, "[]");
        fs::create_symlink(relative ? fs::relative(target, link.parent_path()) : target, link);
        std::optional<bool> saved;
        settings->save(nlohmann::ordered_json::array({1, 2}), "presets.json",
                       [&](bool written) { saved = written; });
        loop.runUntilIdle();
        ASSERT_EQ(saved, true);
        // `symlink_status` looks at the link without following it; plain `status` would describe
        // the target, and the check could not succeed.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(lumaren::testing::readFile(target), "[1,2]");
        // The target itself is examined: after the save just its owner may read and write it,
        // whatever its permissions were before.
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The support folder is not named per test, so the link is taken away before another test
    // saves there.
    fs::remove(link);
}

// A file the settings own (the presets) is written by the settings store's worker, after the
// settings handed to it before, never on the loop; the word that it is there comes on the loop.
TEST_F(SettingsTest, AFileIsWrittenOffTheLoopBehindTheSettingsAndTheWordComesAfter) {
    std::promise<void> release;
    // A shared future can be copied into the writer, which a plain one does not allow.
    auto released = release.get_future().share();
    std::filesystem::create_directories(file.parent_path());
    // Has to come before `make()`: the service keeps working with the store it was given, and
    // replacing that later would destroy it underneath.
    defaults = std::make_unique<platform::UserDefaults>(
        file, loop, platform::UserDefaults::kWriteDelay,
        [released](const std::filesystem::path& to,
                   std::string_view bytes) -> tl::expected<void, std::string> {
            // Blocks the store's worker until the test lets go. Once released, later writes pass
            // straight through.
            released.wait();
            return platform::FileIO::writeAtomically(to, bytes, 0600);
        });
    auto settings = make();
    loop.runUntilIdle();
    // The store's worker is held in a settings write.
    defaults->setBool("lumaren.showVolumeSliders", false);
    // The waiting has to be left to the worker: the release is given further down on this same
    // thread, so blocking here until the write was done would never end.
    defaults->flushAsync([](bool) {});
    const auto presets = settings->supportDir() / "presets.json";
    std::optional<bool> saved;
    settings->save(nlohmann::ordered_json::array({1}), "presets.json",
                   [&](bool written) { saved = written; });
    // `save` has returned, but with the worker still held there is neither a file nor an answer. A
    // save that wrote on the calling thread would fail here.
    EXPECT_FALSE(std::filesystem::exists(presets));
    EXPECT_FALSE(saved);
    release.set_value();
    loop.runUntilIdle();
    EXPECT_EQ(saved, true);
    EXPECT_EQ(lumaren::testing::readFile(presets), "[1]");
    // The settings write that was queued first has arrived too, with the value given before the
    // save.
    EXPECT_TRUE(reread().objectExists("lumaren.showVolumeSliders"));
    EXPECT_FALSE(reread().boolForKey("lumaren.showVolumeSliders"));
    // A write that fails is told as failed.
    std::filesystem::remove(presets);
    // A folder in the file's place cannot be replaced by a file, which makes the next save fail.
    std::filesystem::create_directory(presets);
    // Cleared so that the false expected below has to come from the second callback.
    saved.reset();
    settings->save(nlohmann::ordered_json::array({2}), "presets.json",
                   [&](bool written) { saved = written; });
    loop.runUntilIdle();
    EXPECT_EQ(saved, false);
    std::filesystem::remove(presets);
}

TEST_F(SettingsTest, StartRemovesWhatAKilledSaveLeftInTheSupportFolder) {
    // Planted before `make()`, because the clean-up happens while the service starts.
    const auto leftover = lumaren::testing::leftoverOfKilledWriter(
        lumaren::testing::sandbox() / "data" / "Lumaren" / "presets.json");
    ASSERT_TRUE(std::filesystem::exists(leftover));
    auto settings = make();
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

namespace {

// The brightness service with the settings kept as the app keeps them, on a writer that counts.
struct SettingsDuringADrag : brightnesstest::BrightnessFixture {
    // Atomic because the store may write from its worker. The writer holds its own share of the
    // counter, so the count stays valid for as long as the writer does.
    std::shared_ptr<std::atomic<int>> fileWrites = std::make_shared<std::atomic<int>>(0);

    // Runs in place of the base fixture's set-up, and puts the counting store in before `make()`
    // builds anything on it.
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(
            defaultsFile, loop, platform::UserDefaults::kWriteDelay,
            [writes = fileWrites](const std::filesystem::path&,
                                  std::string_view) -> tl::expected<void, std::string> {
                // Counts and claims success without touching the disk, so no more is measured than
                // how often the store wants to write.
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
        // 121 values from 20 to 80 in steps of 0.5, each followed by one sixtieth of a second on
        // the virtual clock.
        service->setBrightness(20 + i * 0.5, monitor, false);
        loop.advance(1.0 / 60);
    }
    // Gives the store's delayed write time to come due after the last value.
    loop.advance(2);
    EXPECT_EQ(monitor->brightness.get(), 80);
    // Read from the store's memory, since the counting writer keeps nothing.
    EXPECT_EQ(defaults->doubleForKey(DisplayInfo::kBrightnessKeyPrefix + monitor->displayUUID()),
              80);
    // At least one write shows that the drag is saved at all; at most four, for 121 values, shows
    // that the store gathers changes instead of writing each.
    EXPECT_GE(fileWrites->load(), 1);
    EXPECT_LE(fileWrites->load(), 4);
}

TEST(KeyboardShortcutRecord, DecodesOnlyCompleteRecordsWithinRange) {
    const auto decode = [](const char* text) {
        return KeyboardShortcut::fromJSON(nlohmann::json::parse(text));
    };
    EXPECT_EQ(decode(R"({"keyCode":17,"carbonModifiers":2304,"keyLabel":"T","x":0})"),
              (KeyboardShortcut{17, 2304, "T"}));
    // Each of the three fields is required; a missing label is not replaced by an empty one.
    EXPECT_FALSE(decode(R"({"keyCode":17,"carbonModifiers":2304})"));
    EXPECT_FALSE(decode(R"({"keyCode":-1,"carbonModifiers":2304,"keyLabel":"T"})"));
    EXPECT_FALSE(decode(R"({"keyCode":4294967296,"carbonModifiers":0,"keyLabel":"T"})"));
    EXPECT_FALSE(decode(R"({"keyCode":"17","carbonModifiers":0,"keyLabel":"T"})"));
    EXPECT_FALSE(decode(R"([17, 2304, "T"])"));
    // The label takes part in equality, so two records for the same keys can differ. The search
    // for a clash of shortcuts therefore cannot rest on this comparison.
    EXPECT_NE((KeyboardShortcut{17, 2304, "T"}), (KeyboardShortcut{17, 2304, "t"}));
}

TEST(KeyboardShortcutRecord, ModifierFlagsLabelsAndDisplay) {
    // The modifier bits as macOS events carry them. A stored shortcut uses the smaller Carbon
    // bits: command 0x0100, shift 0x0200, option 0x0800, control 0x1000.
    constexpr std::uint64_t command = 0x100000, shift = 0x20000, option = 0x80000,
                            control = 0x40000;
    struct Case {
        std::uint16_t key;
        std::uint64_t flags;
        std::optional<std::string> characters;
        std::optional<std::uint32_t> modifiers;  // none: no shortcut
        std::string label;
        std::string display;
    };
    // Command with shift gives 0x0100 + 0x0200 = 0x0300, and all four give 0x1B00, with caps lock
    // dropped. Shift alone, or no modifier, makes no shortcut. The symbols appear in the order
    // control, option, shift, command, however the flags were combined.
    const Case cases[] = {
        {96, command | shift, "\uF708", 0x0300, "F5", "\u21E7\u2318F5"},
        {49, option, " ", 0x0800, "Space", "\u2325Space"},
        {0, shift, "A", std::nullopt, "A", ""},
        {0, 0, "a", std::nullopt, "A", ""},
        {0, control, "a", 0x1000, "A", "\u2303A"},
        {12, command | option, "q", 0x0900, "Q", "\u2325\u2318Q"},
        {17, command | option | control | shift | 0x10000 /* caps lock */, "t", 0x1B00, "T",
         "\u2303\u2325\u21E7\u2318T"},
        {6, command, std::nullopt, 0x0100, "", "\u2318"},
        {6, command, "", 0x0100, "", "\u2318"},
        // Upper case by Unicode rules, not byte by byte.
        {41, command, "\u00DF", 0x0100, "SS", "\u2318SS"},
        {41, command, "\u00E9", 0x0100, "\u00C9", "\u2318\u00C9"},
        // Escape has no special label; it cancels the recorder.
        {53, command, "\x1B", 0x0100, "\x1B", "\u2318\x1B"},
    };
    for (const auto& c : cases) {
        // The label is worked out even when no shortcut results. Missing and empty characters both
        // give an empty label, and the display then shows the modifiers alone.
        const auto label = KeyboardShortcut::labelForKey(c.key, c.characters);
        EXPECT_EQ(label, c.label) << c.key;
        const auto made = KeyboardShortcut::fromModifierFlags(c.key, c.flags, label);
        // Stops the test on a mismatch, because the lines after it read both optionals.
        ASSERT_EQ(made.has_value(), c.modifiers.has_value()) << c.key;
        if (!made) continue;
        EXPECT_EQ(made->keyCode, c.key);
        EXPECT_EQ(made->carbonModifiers, *c.modifiers) << c.key;
        EXPECT_EQ(made->display(), c.display) << c.key;
    }
}

TEST(KeyboardShortcutRecord, TheSpecialLabelTable) {
    const std::pair<std::uint16_t, const char*> table[] = {
        {36, "\u21A9"},  {48, "\u21E5"},  {49, "Space"},   {51, "\u232B"},  {76, "\u2324"},
        {114, "Help"},   {115, "\u2196"}, {116, "\u21DE"}, {117, "\u2326"}, {119, "\u2198"},
        {121, "\u21DF"}, {123, "\u2190"}, {124, "\u2192"}, {125, "\u2193"}, {126, "\u2191"},
        {122, "F1"},     {120, "F2"},     {99, "F3"},      {118, "F4"},     {96, "F5"},
        {97, "F6"},      {98, "F7"},      {100, "F8"},     {101, "F9"},     {109, "F10"},
        {103, "F11"},    {111, "F12"},    {105, "F13"},    {107, "F14"},    {113, "F15"},
        {106, "F16"},    {64, "F17"},     {79, "F18"},     {80, "F19"},     {90, "F20"}};
    // The loop below checks just the rows that are there, so the count guards against one being
    // dropped unnoticed.
    ASSERT_EQ(std::size(table), 35u);
    // The table wins over whatever characters the key produced.
    for (const auto& [key, label] : table)
        EXPECT_EQ(KeyboardShortcut::labelForKey(key, "x"), label) << key;
    // 2304 is 0x0900, option (0x0800) plus command (0x0100), drawn in that order before the label.
    EXPECT_EQ((KeyboardShortcut{17, 2304, "T"}).display(), "\u2325\u2318T");
}
