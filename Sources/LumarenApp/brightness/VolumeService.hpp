#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "LumarenApp/brightness/DDCService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "Platform/Audio.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

class SettingsService;

// Monitor speaker volume over DDC/CI (VCP 0x62): probes which displays answer and remembers
// them, lets the user force the control on or off per display, and writes each display's newest
// value with at most one write in flight and a 50 ms pause between writes. Mute is volume 0 with
// the volume before it remembered. Main loop only.
class VolumeService final : public VolumeServiceCalls {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        DDCService& ddc;
        platform::UserDefaults& defaults;
        // The default output for the volume keys; none: the keys stay with the system.
        platform::Audio* audio = nullptr;
        SettingsService* settings = nullptr;
        vy::UsageEvents* usage = nullptr;
    };

    static constexpr std::uint8_t kVolumeCode = 0x62;
    static constexpr const char* kCapableKey = "lumaren.volumeCapableDisplays";
    static constexpr const char* kForcedKey = "lumaren.volumeForcedDisplays";
    static constexpr const char* kDisabledKey = "lumaren.volumeDisabledDisplays";
    static constexpr const char* kFineKeysKey = "lumaren.fineKeys";
    static constexpr double kWritePause = 0.05;
    static constexpr double kUnmuteDefault = 25;

    explicit VolumeService(Dependencies dependencies);
    VolumeService(const VolumeService&) = delete;
    VolumeService& operator=(const VolumeService&) = delete;

    void setVolume(double value, const std::shared_ptr<DisplayInfo>& display);
    void stepVolume(const std::shared_ptr<DisplayInfo>& display, bool up, bool fine);
    void toggleMute(const std::shared_ptr<DisplayInfo>& display);
    void refreshVolume(const std::shared_ptr<DisplayInfo>& display) override;
    // The display's "Volume Control" switch.
    void setEnabled(bool enabled, const std::shared_ptr<DisplayInfo>& display);
    // The displays the volume keys drive now, in order; none leaves the key to the system.
    DisplayList volumeKeyTargets(const DisplayList& displays);

    void emptyAudioOutputTies() override { audioOutputTies_.clear(); }
    void forgetDisplay(platform::DisplayID display) override;

    // Of a reported maximum only the low byte counts; 0 counts as 100.
    static std::uint16_t effectiveMax(std::uint16_t reported);
    std::optional<std::uint16_t> ddcMax(platform::DisplayID display) const;

private:
    void pump(platform::DisplayID display);
    void apply(const std::shared_ptr<DisplayInfo>& display, double value);
    void rememberCapable(const std::string& uuid);
    std::set<std::string>& rememberedCapable();
    void storeSet(const char* key, const std::set<std::string>& values);
    std::optional<std::string> cachedDisplayUUID(const std::string& deviceUID,
                                                 const DisplayList& among);

    platform::MainLoop& loop_;
    DDCService& ddc_;
    platform::UserDefaults& defaults_;
    platform::Audio* const audio_;
    SettingsService* const settings_;
    vy::UsageEvents* const usage_;

    std::map<platform::DisplayID, std::uint16_t> ddcMax_;
    std::map<platform::DisplayID, double> preMuteVolume_;
    std::optional<std::set<std::string>> rememberedCapable_;
    std::set<std::string> forcedCapable_;
    std::set<std::string> disabled_;
    std::map<platform::DisplayID, double> pending_;
    // A display's pump runs from its first write to the pause after its last; the write it was
    // asked for keeps the app from rest until then.
    std::map<platform::DisplayID, platform::Motion::Token> pumpActive_;
    std::map<std::string, std::optional<std::string>> audioOutputTies_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
