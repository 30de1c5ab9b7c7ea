#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LumarenApp/brightness/AutoBrightnessService.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/settings/LaunchService.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "LumarenApp/views/settings/CommandLineToolSwitch.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// The rows of the general page, in the order they stand.
enum class GeneralRow {
    launchAtLogin,           // 1
    fineKeys,                // 2a
    osdStyle,                // 2b
    autoBrightness,          // 2c
    sensitivity,             // 2d
    relativeMode,            // 2e
    showCombinedBrightness,  // 2f
    matchByLuminance,        // 2g
    brightnessRatio,         // 2h
    smoothBrightness,        // 2i
    showVolumeSliders,       // 3a
    showCombinedVolume,      // 3b
    autoDisconnectBuiltin,   // 4a
    connectionSwitches,      // 5a
    keepAwakeInMenuBar,      // 5b
    commandLineTool,         // 6a
};

enum class GeneralSectionKind { launch, brightness, volume, displays, menuBar, automation };

struct GeneralSection {
    GeneralSectionKind kind;
    std::string header;  // empty: no header
    std::vector<GeneralRow> rows;
    bool operator==(const GeneralSection&) const = default;
};

// What decides the page's sections and rows, read from the services on each evaluation.
struct GeneralPageInputs {
    std::string page;
    // The physical displays (the app's virtual ones left out): whether each is built in.
    std::vector<bool> physicalIsBuiltin;
    bool autoBrightnessOn = false;
    bool showCombinedBrightness = false;
    bool matchByLuminance = false;
    // The platform can take a display out of the layout.
    bool canDisconnectPhysically = false;
    // "lumaren.disableKeepAwake".
    bool keepAwakeDisabled = false;

    bool hasBuiltinAndExternal() const;
    bool showsAutoBrightness() const;
};

// The sections that exist for these inputs, in order, each with its shown rows.
std::vector<GeneralSection> generalPageSections(const GeneralPageInputs& inputs);

// A brightness factor as the page shows it: per cent, halves away from zero.
int ratioPercent(double factor);

// The page that serves "general", "brightness", "volume", "displays" and "cli": its sections
// and rows, and what its controls do beyond writing their value. Main loop only.
class GeneralPageModel {
public:
    static constexpr const char* kFineKeysKey = "lumaren.fineKeys";
    static constexpr const char* kOsdStyleKey = "lumaren.osdStyle";
    static constexpr const char* kDisableKeepAwakeKey = "lumaren.disableKeepAwake";

    struct Services {
        platform::MainLoop& loop;
        platform::UserDefaults& defaults;
        SettingsService& settings;
        AutoBrightnessService& autoBrightness;
        DisplayManager& displayManager;
        LaunchService& launch;
        CommandLineToolSwitch& commandLineTool;
        // The app's own virtual displays; may be empty (none).
        std::function<bool(platform::DisplayID)> isVirtualDisplay;
        // Physical disconnection is offered (the toggle service's capability).
        std::function<bool()> canDisconnectPhysically;
        vy::UsageEvents* usage = nullptr;
    };

    GeneralPageModel(Services services, std::string page);
    GeneralPageModel(const GeneralPageModel&) = delete;
    GeneralPageModel& operator=(const GeneralPageModel&) = delete;

    const std::string& page() const { return page_; }
    Services& services() { return services_; }

    GeneralPageInputs inputs() const;
    std::vector<GeneralSection> sections() const { return generalPageSections(inputs()); }
    int ratioPercent() const;

    // The two plain user-defaults values.
    bool fineKeys() const;
    void setFineKeys(bool on);
    int osdStyle() const;
    void setOsdStyle(int style);

    // "Launch at Login": registers or unregisters, then shows what the system reports.
    void setLaunchAtLogin(bool on);
    // The end of a drag on the sensitivity and ratio sliders.
    void sensitivityDragEnded();
    void ratioDragEnded();

    // Each time the page is shown: the tool's link and the login item read again.
    void appear();

    // Anything the page shows may have changed.
    platform::Signal<> changed;

private:
    void watchDefaults();

    Services services_;
    const std::string page_;
    bool fineKeysSeen_ = false;
    std::int64_t osdStyleSeen_ = 0;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
