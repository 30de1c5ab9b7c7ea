#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "LumarenApp/settings/KeyboardShortcut.hpp"
#include "LumarenApp/settings/LaunchService.hpp"
#include "LumarenApp/settings/SettingsNeighbours.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// Which displays the brightness keys drive; stored as the raw value.
enum class BrightnessKeyTarget { underCursor, allDisplays, selected };
// Which displays the volume keys drive; stored as the raw value.
enum class VolumeKeyTarget { audioOutput, selected };

inline constexpr std::array<BrightnessKeyTarget, 3> kAllBrightnessKeyTargets = {
    BrightnessKeyTarget::underCursor, BrightnessKeyTarget::allDisplays,
    BrightnessKeyTarget::selected};
inline constexpr std::array<VolumeKeyTarget, 2> kAllVolumeKeyTargets = {
    VolumeKeyTarget::audioOutput, VolumeKeyTarget::selected};

std::string_view rawValue(BrightnessKeyTarget target);
std::string_view rawValue(VolumeKeyTarget target);
std::optional<BrightnessKeyTarget> parseBrightnessKeyTarget(std::string_view raw);
std::optional<VolumeKeyTarget> parseVolumeKeyTarget(std::string_view raw);

// The user's settings: each one mirrored in one key of the user defaults, written on every
// assignment and read back once when the store is created. A setting reports a usage event
// only once loading is over and only when its value changed. Main loop only.
class SettingsService {
public:
    // One setting: observable, and every assignment runs the store's write rule for it (also
    // when the value does not change).
    template <class T>
    class Setting {
    public:
        explicit Setting(T initial) : value_(std::move(initial)) {}

        const T& get() const { return value_.get(); }
        operator const T&() const { return value_.get(); }
        void set(T value) {
            const T old = value_.get();
            value_.set(std::move(value));
            if (rule_) rule_(old, value_.get());
        }
        Setting& operator=(T value) {
            set(std::move(value));
            return *this;
        }

        // Announced before (willChange) and after (didChange) every assignment.
        platform::Signal<>& willChange() { return value_.willChange; }
        platform::Signal<const T&>& didChange() { return value_.didChange; }
        [[nodiscard]] platform::Connection subscribe(std::function<void(const T&)> handler) {
            return value_.subscribe(std::move(handler));
        }

    private:
        friend class SettingsService;
        platform::Published<T> value_;
        std::function<void(const T& old, const T& now)> rule_;
    };

    using Shortcut = std::optional<KeyboardShortcut>;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::UserDefaults& defaults;
        LaunchService& launch;
        vy::UsageEvents& usage;
        platform::NotificationCenter& notifications;
        bool demo = false;
        // The app's support folder; created here.
        std::filesystem::path supportDir;
        EdgeCrossingCalls* edgeCrossing = nullptr;
        HotkeyRegistrationCalls* hotkeys = nullptr;
        PresetShortcutCalls* presets = nullptr;
    };

    static constexpr const char* kPanelDidOpen = "lumaren.panelDidOpen";
    static constexpr const char* kLaunchAtLoginKey = "lumaren.launchAtLogin";
    static constexpr const char* kBrightnessPrefix = "lumaren.brightness.uuid.";
    static constexpr std::size_t kColorHistoryLimit = 20;

    explicit SettingsService(Dependencies dependencies);
    SettingsService(const SettingsService&) = delete;
    SettingsService& operator=(const SettingsService&) = delete;

    platform::UserDefaults& defaults() { return defaults_; }
    const std::filesystem::path& supportDir() const { return supportDir_; }
    bool loaded() const { return loaded_; }

    // The remembered brightness of a display; none when never stored.
    std::optional<double> brightness(const std::string& displayUUID) const;
    // Gives `shortcut` to one fixed action through `assign`, taking it from the other five and
    // from the presets; none clears that action's shortcut.
    void assignStaticShortcut(const Shortcut& shortcut,
                              const std::function<void(const Shortcut&)>& assign);
    // Puts a picked colour first in the history (at most 20, no duplicates).
    void addColorToHistory(const std::string& hex);
    // Called on the loop with whether the file has what was handed over.
    using Saved = std::function<void(bool written)>;
    // Writes `value` as JSON to `filename` in the support folder, whole and atomically; when that
    // file is a symbolic link, through it to its target. The write runs on the settings store's
    // queue, after the settings' own writes handed to it before, never on the loop; `done` then
    // tells the outcome. The keys keep the order they were given in.
    void save(const nlohmann::ordered_json& value, const std::string& filename, Saved done = {});

    // Has the system register (or unregister) the app as a login item, off the main loop, and
    // then sets launchAtLogin from what the system did.
    void changeLaunchAtLogin(bool on);

    Setting<bool> launchAtLogin{false};
    Setting<bool> launchAtLoginPrompted{false};
    Setting<double> menuWidth{320};
    Setting<bool> showCombinedBrightness{true};
    Setting<bool> matchBrightnessByLuminance{true};
    Setting<bool> smoothBrightnessChanges{true};
    Setting<double> combinedBuiltinBrightnessFactor{1.0};
    Setting<bool> showVolumeSliders{true};
    Setting<bool> showCombinedVolume{false};
    Setting<bool> showConnectionSwitches{false};
    Setting<bool> showKeepAwakeInMenuBar{false};
    Setting<bool> crossDisplayGaps{false};
    Setting<bool> disconnectBuiltinWhenDocked{false};
    Setting<double> ddcCacheTTL{5};
    Setting<std::vector<std::string>> colorPickerHistory{{}};
    Setting<BrightnessKeyTarget> brightnessKeyTarget{BrightnessKeyTarget::underCursor};
    Setting<std::set<std::string>> brightnessKeySelectedDisplayUUIDs{{}};
    Setting<VolumeKeyTarget> volumeKeyTarget{VolumeKeyTarget::audioOutput};
    Setting<std::set<std::string>> volumeKeySelectedDisplayUUIDs{{}};
    Setting<Shortcut> hidpiShortcut{std::nullopt};
    Setting<Shortcut> brightnessUpShortcut{std::nullopt};
    Setting<Shortcut> brightnessDownShortcut{std::nullopt};
    Setting<Shortcut> volumeUpShortcut{std::nullopt};
    Setting<Shortcut> volumeDownShortcut{std::nullopt};
    Setting<Shortcut> muteShortcut{std::nullopt};

private:
    void bindRules();
    void loadAll();
    bool boolOr(const char* key, bool fallback) const;
    std::vector<Setting<Shortcut>*> staticShortcuts();
    void saveText(std::string text, const std::string& filename, Saved done);

    platform::MainLoop& loop_;
    platform::UserDefaults& defaults_;
    LaunchService& launch_;
    vy::UsageEvents& usage_;
    platform::NotificationCenter& notifications_;
    const bool demo_;
    const std::filesystem::path supportDir_;
    EdgeCrossingCalls* const edgeCrossing_;
    HotkeyRegistrationCalls* const hotkeys_;
    PresetShortcutCalls* const presets_;
    bool loaded_ = false;
    platform::Connection panelOpened_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
