#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "LumarenApp/brightness/CombinedBrightnessMath.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/brightness/BrightnessEditState.hpp"
#include "LumarenApp/views/brightness/BrightnessSliderModel.hpp"
#include "LumarenApp/views/brightness/BrightnessViewCalls.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

class SettingsService;

// The two settings that shape the combined mapping, read fresh on every use, with their change
// announcements.
struct CombinedBrightnessSettings {
    std::function<bool()> matchByLuminance;
    std::function<double()> builtinFactor;
    std::function<platform::Connection(std::function<void()>)> onMatchChanged;
    std::function<platform::Connection(std::function<void()>)> onFactorChanged;

    static CombinedBrightnessSettings from(SettingsService& settings);
};

// The decisions of the combined brightness slider: one 0…100 scale over all the panel's
// displays, each display sent its own target and the slider showing the value the displays'
// brightness reads back as. Clicks, drags and the glide hold are those of a display's row.
// Main loop; the displays, settings and calls outlive it.
class CombinedBrightnessModel {
public:
    // What a display's row is made with.
    using Services = BrightnessSliderModel::Services;

    static constexpr double kStep = 10;
    static constexpr double kGlideDuration = 0.2;

    CombinedBrightnessModel(Services services, DisplayList displays,
                            CombinedBrightnessSettings settings);
    CombinedBrightnessModel(const CombinedBrightnessModel&) = delete;
    CombinedBrightnessModel& operator=(const CombinedBrightnessModel&) = delete;

    const DisplayList& displays() const { return displays_; }
    const BrightnessEditState& edit() const { return edit_; }

    // The slider's value, 0…100.
    platform::Published<double> combinedBrightness{50.0};
    // Counts route changes (each one re-renders the block).
    platform::Published<int> routeChanges{0};

    // The mapping's view of the displays now.
    std::vector<CombinedBrightnessMath::Display> mappedDisplays() const;
    double averageBrightness() const;
    double targetBrightness(double percent, const DisplayInfo& display) const;
    std::optional<double> builtinLinearTarget(double percent, const DisplayInfo& display) const;

    void editingChanged(bool editing);
    void valueChanged(double value);
    // The sun buttons: every display glides to the slider value ± 10; the slider follows them.
    void stepAll(double delta);
    // combinedBrightness = averageBrightness.
    void resync();

private:
    CombinedBrightnessMath::Display mapped(const DisplayInfo& display) const;
    void glideAll(double percent, const DisplayList& displays);
    // Writes every display one after the other; `percent` is read as each one's turn comes.
    void dragWrite(std::function<double()> percent);
    platform::Task<void> dragWriteTask(std::function<double()> percent);
    void probe();
    void glideEnded();

    Services services_;
    DisplayList displays_;
    CombinedBrightnessSettings settings_;
    BrightnessEditState edit_;
    std::vector<platform::Connection> connections_;
    platform::TaskSet tasks_;
};

}  // namespace lumaren
