#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayLuminanceService.hpp"
#include "LumarenApp/displays/DisplayMode.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Screens.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// The observable model of one connected display, the type the whole app passes around. Lives
// on the main loop; every published property announces its changes there. The display list
// keeps one per display number for as long as the display stays online.
class DisplayInfo : public std::enable_shared_from_this<DisplayInfo> {
    struct Passkey {};

public:
    // What every display of a list shares: the platform, the luminance lookup and the brightness
    // service's answer to "native brightness?". The platform objects outlive every display.
    struct Context {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        platform::Screens& screens;
        platform::UserDefaults& defaults;
        std::shared_ptr<DisplayLuminanceService> luminance;
        BrightnessServiceCalls* brightness = nullptr;
        // The demonstration mode: stored identities take the form "demo-<number>".
        bool demoMode = false;
    };

    static constexpr const char* kBrightnessKeyPrefix = "lumaren.brightness.uuid.";
    static constexpr platform::DisplayID kDemoBuiltinID = 61441;
    static constexpr platform::DisplayID kDemoExternalID = 61442;

    // A live display, read from the window server (main loop).
    static std::shared_ptr<DisplayInfo> make(std::shared_ptr<const Context> context,
                                             platform::DisplayID displayID);
    // One of the two displays of the demonstration mode.
    static std::shared_ptr<DisplayInfo> makeDemo(std::shared_ptr<const Context> context,
                                                 bool builtin);

    DisplayInfo(Passkey, std::shared_ptr<const Context> context, platform::DisplayID displayID);
    DisplayInfo(const DisplayInfo&) = delete;
    DisplayInfo& operator=(const DisplayInfo&) = delete;

    // The window server's number, valid while the process runs.
    const platform::DisplayID displayID;
    // Distinct for every object this process makes, never reused: tells a replaced display's
    // new object from the old one under the same UUID.
    const std::uint64_t serial;
    platform::Published<std::string> name;
    platform::Published<bool> isBuiltin{false};
    platform::Published<bool> isMain{false};
    platform::Published<bool> isOnline{false};
    platform::Published<platform::Rect> bounds;  // global points
    platform::Published<int> pixelWidth{0};
    platform::Published<int> pixelHeight{0};
    // Percent, 0 to 100; above 100 only with Extra Brightness. Every write is persisted as
    // persistBrightnessIfNeeded() says.
    platform::Published<double> brightness{50.0};
    // The value last written to (or read from) the user defaults.
    std::optional<double> persistedBrightness;
    platform::Published<double> maxBrightness{100.0};
    platform::Published<double> volume{0.0};
    platform::Published<bool> volumeSupported{false};
    platform::Published<std::vector<DisplayMode>> availableModes;
    platform::Published<std::optional<DisplayMode>> currentDisplayMode;
    std::uint32_t vendorNumber = 0;
    std::uint32_t modelNumber = 0;
    std::uint32_t serialNumber = 0;
    // The system's services drive its brightness. A maker's display starts without, until its
    // first brightness refresh has asked them (off the main loop).
    bool hasNativeBrightness = false;
    platform::Published<std::optional<double>> nominalMaxNits;
    // Announced when state kept elsewhere about the display changed (its brightness route).
    platform::Signal<> objectWillChange;

    struct Resolution {
        int width = 0;
        int height = 0;
        bool operator==(const Resolution&) const = default;
    };

    // The identity everything stored about the display is keyed by: the window server's UUID,
    // else "v<vendor>-m<model>-s<serial>"; "demo-<number>" in the demonstration mode.
    std::string displayUUID() const;
    // The largest 1x mode in points; the current pixel size when there is none.
    Resolution nativeResolution() const;
    // Stores an external display's brightness under its UUID when it moved by 1 or more since
    // the last stored value; never the built-in display's, never above 100.
    void persistBrightnessIfNeeded();
    // Fills the mode list and then the peak luminance, each computed off the main loop.
    platform::Task<void> loadDetails();

private:
    std::shared_ptr<const Context> context_;
    platform::Connection persistOnWrite_;
};

}  // namespace lumaren
