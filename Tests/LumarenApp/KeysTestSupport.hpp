#pragma once

// The brightness and volume keys on a simulated machine: the real brightness service, DDC/CI
// channel, volume service and settings; a recording on-screen display.

#include "LumarenApp/BrightnessTestSupport.hpp"
#include "LumarenApp/brightness/BrightnessKeyService.hpp"
#include "LumarenApp/brightness/VolumeService.hpp"
#include "LumarenApp/settings/LaunchService.hpp"
#include "LumarenApp/settings/SettingsService.hpp"

namespace lumaren::keystest {

struct Shown {
    double level;
    OSDImage image;
    platform::DisplayID display;
    bool operator==(const Shown&) const = default;
};

class RecordingOSD final : public OnScreenDisplayCalls {
public:
    void show(double level, OSDImage image, platform::DisplayID display) override {
        shown.push_back({level, image, display});
    }
    std::vector<Shown> shown;
};

// Global points of the default world: the built-in panel at the origin (1512×982), the 4K to
// its right (1920×1080), the 1080 to its left.
inline constexpr platform::Point kOnBuiltin{700, 400};
inline constexpr platform::Point kOn4K{2000, 500};
inline constexpr platform::Point kOn1080{-900, 500};
inline constexpr platform::Point kOffScreen{9000, 9000};

struct KeysFixture : brightnesstest::SettingsBrightnessFixture {
    std::unique_ptr<VolumeService> volume;
    std::unique_ptr<BrightnessKeyService> keys;
    RecordingOSD osd;

    void makeKeys() {
        makeWithSettings();
        makeVolume();
        auto& m = machine();
        keys = std::make_unique<BrightnessKeyService>(BrightnessKeyService::Dependencies{
            .loop = loop,
            .input = m.input(),
            .screens = m.screens(),
            .workspace = m.workspace(),
            .brightness = *service,
            .volume = volume.get(),
            .settings = settings.get(),
            .defaults = *defaults,
            .displays = accessor,
            .osd = &osd,
        });
        for (platform::DisplayID id : {1u, 2u, 3u}) display(id);
    }
    // Also a restart: a new service on the same settings file.
    void makeVolume() {
        volume = std::make_unique<VolumeService>(VolumeService::Dependencies{
            .loop = loop,
            .ddc = *ddc,
            .defaults = *defaults,
            .audio = &machine().audio(),
            .settings = settings.get(),
            .usage = &usage,
        });
    }
    void TearDown() override {
        keys.reset();
        loop.runUntilIdle();
        volume.reset();
        // The service and the loop's clock go before the settings here.
        BrightnessFixture::TearDown();
        settings.reset();
    }

    platform::InputEvent keyDown(std::int64_t code, std::uint64_t flags = 0) {
        platform::InputEvent e;
        e.type = platform::kEventKeyDown;
        e.keyCode = code;
        e.flags = flags;
        return e;
    }
    platform::InputEvent media(int type, bool up = false, std::int32_t subtype = 8) {
        platform::InputEvent e;
        e.type = platform::kEventSystemDefined;
        e.subtype = subtype;
        const std::int64_t state = up ? platform::kMediaKeyStateUp : platform::kMediaKeyStateDown;
        e.data1 = static_cast<std::int64_t>(type) << 16 | state << 8;
        e.flags = static_cast<std::uint64_t>(state) << 8;
        return e;
    }
    // The tap's verdict: true when the key was swallowed.
    bool swallowed(const platform::InputEvent& e) {
        return !keys->handleEventFromCallback(e.type, e).has_value();
    }
    // The 4K's speakers answer and the sound goes to the 4K.
    void soundOn4K() {
        display(2)->volumeSupported.set(true);
        ASSERT_TRUE(machine().setDefaultOutput("SIM-27U4K"));
    }
    // VCP 0x62 writes the monitor took, in order.
    std::vector<int> volumeWrites(platform::DisplayID d) {
        std::vector<int> out;
        for (const auto& e : machine().events().ofKind("ddc.vcp"))
            if (e["display"] == d && e["op"] == "set" && e["code"] == 0x62)
                out.push_back(e["value"].get<int>());
        return out;
    }
    std::vector<double> volumeWriteTimes(platform::DisplayID d) {
        std::vector<double> out;
        for (const auto& e : machine().events().ofKind("ddc.vcp"))
            if (e["display"] == d && e["op"] == "set" && e["code"] == 0x62)
                out.push_back(e["t"].get<double>() - platform::ManualClock::kDefaultWallStart);
        return out;
    }
    // Exchanges on the bus that carried a VCP 0x62 set or get, whatever the monitor made of them.
    std::size_t volumeExchanges(platform::DisplayID d, bool set) {
        std::size_t n = 0;
        for (const auto& e : machine().events().ofKind("i2c")) {
            if (e["display"] != d) continue;
            std::string sent;
            for (char c : e["sent"].get<std::string>())
                if (std::isxdigit(static_cast<unsigned char>(c))) sent += std::toupper(c);
            if (sent.find(set ? "840362" : "820162") != std::string::npos) ++n;
        }
        return n;
    }
};

}  // namespace lumaren::keystest
