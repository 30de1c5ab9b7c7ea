#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "LumarenApp/brightness/KeyNeighbours.hpp"
#include "Platform/Osd.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Screens.hpp"

namespace lumaren {

class OSDBannerService;

// The one way a key's brightness or volume change becomes visible: nothing, the app's own
// banner, or the system's bezel, by the user's "lumaren.osdStyle" (read on every call). Main
// loop.
class BrightnessHUDService final : public OnScreenDisplayCalls {
public:
    static constexpr const char* kStyleKey = "lumaren.osdStyle";
    // A bezel connection is ended this long after its message.
    static constexpr double kConnectionLife = 2.0;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::UserDefaults& defaults;
        platform::Screens& screens;
        // The system's bezel service; none shows no bezel.
        platform::Osd* osd = nullptr;
        // The own banner; none shows no banner.
        OSDBannerService* banner = nullptr;
        // The system offers the own banner (26.0 and later).
        bool bannerAvailable = false;
    };

    explicit BrightnessHUDService(Dependencies deps);
    ~BrightnessHUDService() override;

    // `level` in percent: clamped to 0...100; a non-finite one shows nothing and is logged.
    void show(double level, OSDImage image, platform::DisplayID display) override;

    // Set by the app shell while its menu-bar panel is open.
    bool suppressed = false;

    // The bezel's filled count of 64 for a level, clamped; none for a non-finite level.
    static std::optional<std::uint32_t> filledChiclets(double level);
    // Bezel connections still open.
    std::size_t openConnections() const { return connections_.size(); }

private:
    platform::MainLoop& loop_;
    platform::UserDefaults& defaults_;
    platform::Screens& screens_;
    platform::Osd* osd_;
    OSDBannerService* banner_;
    const bool bannerAvailable_;
    struct Open {
        std::unique_ptr<platform::OsdConnection> connection;
        platform::TimerId timer;
    };
    std::map<std::uint64_t, Open> connections_;
    std::uint64_t nextConnection_ = 1;
};

}  // namespace lumaren
