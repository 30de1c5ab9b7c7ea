/*
 * Connects the narrow interfaces the preset store calls to the app's services, with one adapter
 * class for each interface. An adapter keeps references or pointers to its services and owns none
 * of them, so they have to outlive it. Many calls pass straight through; others fix an argument
 * the store has no say in, change the form of a value, or refuse one the service could not take.
 * Answers are not cached, so each call asks again.
 */
#pragma once

// The preset store's neighbours, filled by the app's real services. The composition root makes
// one of each for the services it has; the virtual-display and mirror services fill theirs
// themselves.

#include <functional>
#include <limits>

#include "LumarenApp/brightness/BrightnessBoostService.hpp"
#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/brightness/InputSwitchService.hpp"
#include "LumarenApp/color/ColorProfileService.hpp"
#include "LumarenApp/color/DisplayPresetService.hpp"
#include "LumarenApp/color/GammaService.hpp"
#include "LumarenApp/displays/ArrangementService.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"
#include "LumarenApp/displays/ResolutionService.hpp"
#include "LumarenApp/hidpi/MirroredModeService.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/presets/PresetNeighbours.hpp"
#include "LumarenApp/settings/SettingsService.hpp"

namespace lumaren {

// The list and the manager come as functions, so both are looked up at the time of the call and
// the manager may come and go during the adapter's life. `list` has to hold a callable, because
// displays() calls it untested, while an empty `manager` is allowed.
class PresetDisplayListAdapter final : public PresetDisplayListCalls {
public:
    // `list` reads the shared display list; `manager` answers the display list while it
    // exists, else nullptr.
    PresetDisplayListAdapter(std::function<DisplayList()> list, platform::WindowServer& ws,
                             std::function<DisplayManager*()> manager)
        : list_(std::move(list)), ws_(ws), manager_(std::move(manager)) {}
    DisplayList displays() override { return list_(); }
    void refreshDisplays() override;
    // Asks through the window server rather than the shared list, so the list need not hold the
    // display.
    std::optional<DisplayMode> currentMode(platform::DisplayID display) override {
        return DisplayMode::currentMode(ws_, display);
    }

private:
    std::function<DisplayList()> list_;
    platform::WindowServer& ws_;
    std::function<DisplayManager*()> manager_;
};

class PresetResolutionAdapter final : public PresetResolutionCalls {
public:
    explicit PresetResolutionAdapter(ResolutionService& service) : service_(service) {}
    // Hands on the service's own task without awaiting it, so the caller awaits the service
    // directly and this adapter adds no coroutine of its own.
    platform::Task<bool> setDisplayMode(DisplayMode mode, platform::DisplayID display) override {
        return service_.performSetDisplayModeAction(mode, display);
    }

private:
    ResolutionService& service_;
};

class PresetBrightnessAdapter final : public PresetBrightnessCalls {
public:
    explicit PresetBrightnessAdapter(BrightnessService& service) : service_(service) {}
    // The service takes one more flag between display and duration, fixed here at false; mind the
    // different order of arguments.
    void setBrightnessSmooth(double value, const std::shared_ptr<DisplayInfo>& display,
                             double duration) override {
        service_.setBrightnessSmooth(value, display, false, duration);
    }

private:
    BrightnessService& service_;
};

class PresetHDRAdapter final : public PresetHDRCalls {
public:
    explicit PresetHDRAdapter(BrightnessBoostService& service) : service_(service) {}
    bool isEligibleForHDRToggle(const DisplayInfo& display) override {
        return service_.isEligibleForHDRToggle(display);
    }
    bool isHDREnabled(const DisplayInfo& display) override {
        return service_.isHDREnabled(display);
    }
    // The service's third argument is not offered to the preset store and is fixed at none. The
    // display is shared by value and moved on, so the task can keep it alive.
    platform::Task<bool> applyHDRPreference(bool on,
                                            std::shared_ptr<DisplayInfo> display) override {
        return service_.applyHDRPreference(on, std::move(display), std::nullopt);
    }

private:
    BrightnessBoostService& service_;
};

class PresetArrangementAdapter final : public PresetArrangementCalls {
public:
    explicit PresetArrangementAdapter(ArrangementService& service) : service_(service) {}
    // Takes whole numbers, while a preset entry keeps its arrangement as doubles, so the
    // conversion is up to the caller.
    platform::Task<bool> setPosition(std::int64_t x, std::int64_t y,
                                     platform::DisplayID display) override {
        return service_.setPosition(x, y, display);
    }

private:
    ArrangementService& service_;
};

class PresetGammaAdapter final : public PresetGammaCalls {
public:
    explicit PresetGammaAdapter(GammaService& service) : service_(service) {}
    std::optional<GammaAdjustment> loadSavedState(const DisplayInfo& display) override;
    // Passes on the adjustment it is given; nothing here ties it to what loadSavedState answers.
    void set(const GammaAdjustment& adjustment, const DisplayInfo& display, double fade) override {
        service_.set(adjustment, display, fade);
    }

private:
    GammaService& service_;
};

class PresetReferencePresetAdapter final : public PresetReferencePresetCalls {
public:
    explicit PresetReferencePresetAdapter(DisplayPresetService& service) : service_(service) {}
    // Pairs of index and name, the form PresetColor::referencePresetIndex searches; the index it
    // finds is what setActivePreset takes.
    std::vector<std::pair<std::int64_t, std::string>> presets(platform::DisplayID display) override;
    std::optional<std::int64_t> activePresetIndex(platform::DisplayID display) override {
        return service_.activePresetIndex(display);
    }
    // The activation alone: the preset store reports the action itself.
    bool setActivePreset(std::int64_t index, platform::DisplayID display) override {
        return service_.performSetActivePresetAction(index, display);
    }

private:
    DisplayPresetService& service_;
};

// Works with two sources: the service tells and applies a display's profile, while `profiles_`
// reads profile files. A saved path has to go through loadProfile first, since applyProfile takes
// an ICCProfile and not a path.
class PresetColorProfileAdapter final : public PresetColorProfileCalls {
public:
    PresetColorProfileAdapter(ColorProfileService& service, platform::ColorProfiles& profiles)
        : service_(service), profiles_(profiles) {}
    std::optional<std::string> currentProfilePath(platform::DisplayID display) override {
        return service_.currentProfileURL(display);
    }
    std::optional<ICCProfile> loadProfile(const std::string& path) override;
    bool applyProfile(const ICCProfile& profile, platform::DisplayID display) override {
        return service_.applyProfile(profile, display);
    }

private:
    ColorProfileService& service_;
    platform::ColorProfiles& profiles_;
};

// `toggle_` is required and answers which displays are held off. `input_` may be null, and only
// reconnect looks at it.
class PresetConnectionAdapter final : public PresetConnectionCalls {
public:
    // `input` switches a reconnected monitor's input back; without it the toggle service
    // reconnects alone.
    PresetConnectionAdapter(PhysicalDisplayToggleService& toggle, InputSwitchService* input)
        : toggle_(toggle), input_(input) {}
    std::vector<std::string> disconnectedUUIDs() override;
    bool isDisconnected(const std::string& uuid) override { return toggle_.isDisconnected(uuid); }
    // The UUID, like the display in disconnect, comes by value because both bodies are coroutines:
    // a reference could dangle once they suspend.
    platform::Task<void> reconnect(std::string uuid) override;
    platform::Task<void> disconnect(std::shared_ptr<DisplayInfo> display) override;

private:
    PhysicalDisplayToggleService& toggle_;
    InputSwitchService* const input_;
};

class PresetSettingsAdapter final : public PresetSettingsCalls {
public:
    explicit PresetSettingsAdapter(SettingsService& settings) : settings_(settings) {}
    std::filesystem::path supportDir() override { return settings_.supportDir(); }
    void save(const nlohmann::ordered_json& value, const std::string& filename,
              std::function<void(bool written)> done) override {
        // The callback is handed on and not called here, so when it runs is up to the service.
        settings_.save(value, filename, std::move(done));
    }
    std::optional<KeyboardShortcut> hidpiShortcut() override {
        return settings_.hidpiShortcut.get();
    }
    // The setting's own rule removes its key.
    void clearHiDPIShortcut() override { settings_.hidpiShortcut = std::nullopt; }

private:
    SettingsService& settings_;
};

// The app's own virtual displays, as the preset store sees them.
class PresetVirtualDisplayAdapter final : public PresetVirtualDisplayCalls {
public:
    explicit PresetVirtualDisplayAdapter(VirtualDisplayService& service) : service_(service) {}
    // Builds a new list on each call and keeps two texts of each config, its ID and its display's
    // UUID, so the store needs nothing of the service's config type.
    std::vector<Config> configs() override {
        std::vector<Config> result;
        for (const auto& config : service_.configs.get())
            result.push_back({config.idString(), config.displayUUID()});
        return result;
    }
    std::set<std::string> activeConfigIDs() override { return service_.activeConfigIDs.get(); }
    bool isVirtualDisplay(platform::DisplayID display) override {
        return service_.isVirtualDisplay(display);
    }
    std::string presetUUID(const DisplayInfo& display) override {
        return service_.presetUUID(display);
    }
    std::optional<double> configuredRefreshRate(platform::DisplayID display) override {
        return service_.configuredRefreshRate(display);
    }
    platform::Task<void> applyConfiguredRefreshRate(platform::DisplayID display) override {
        return service_.applyConfiguredRefreshRate(display);
    }
    platform::Task<bool> setActive(bool on, std::string configID) override {
        // IDs travel as text through this interface, while the service takes a parsed one. Text
        // that does not parse answers false, and the service is not called.
        auto id = VirtualDisplayConfig::parseID(configID);
        if (!id) co_return false;
        // The co_return above makes this function a coroutine, so the service's task has to be
        // awaited here and can't simply be returned.
        co_return co_await service_.setActive(on, *id);
    }

private:
    VirtualDisplayService& service_;
};

// Mirrored HiDPI, as the preset store sees it.
class PresetMirrorAdapter final : public PresetMirrorCalls {
public:
    explicit PresetMirrorAdapter(MirroredModeService& service) : service_(service) {}
    std::vector<std::pair<std::int64_t, std::int64_t>> beyondCapStops(
        const DisplayInfo& display) override {
        std::vector<std::pair<std::int64_t, std::int64_t>> stops;
        // Calls a static function of the service's class, so the stops follow from the display and
        // not from `service_`. They become 64-bit pairs, the form
        // DisplayPresetEntry::resolutionRoute compares with a saved width and height.
        for (const auto& size : MirroredModeService::beyondCapStops(display))
            stops.emplace_back(size.width, size.height);
        return stops;
    }
    void forgetSaved(const DisplayInfo& display) override { service_.forgetSaved(display); }
    bool isMirrored(platform::DisplayID display) override {
        return service_.isShownThroughMirror(display);
    }
    platform::Task<bool> restore(platform::DisplayID display) override {
        return service_.restore(display);
    }
    platform::Task<bool> performApplyAction(std::shared_ptr<DisplayInfo> display,
                                            std::int64_t width, std::int64_t height) override {
        // Sizes beyond what a window-server mode holds cannot be shown; refuse them unwrapped.
        if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() ||
            height > std::numeric_limits<int>::max())
            return refused();
        // The casts rely on the range test above. Without it a saved width of 4294969216, which is
        // 2^32 + 1920, would typically narrow to 1920 and ask for a size that nobody saved.
        return service_.performApplyAction(std::move(display), static_cast<int>(width),
                                           static_cast<int>(height));
    }

private:
    // A small coroutine of its own, so that performApplyAction can stay a plain function. A
    // co_return there would make it a coroutine, and it could no longer return the service's task
    // as it is.
    static platform::Task<bool> refused() { co_return false; }
    MirroredModeService& service_;
};

}  // namespace lumaren
