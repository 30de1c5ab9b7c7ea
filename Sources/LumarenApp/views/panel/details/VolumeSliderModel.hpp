#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "Platform/Runtime/Published.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// Where the volume sliders send their values: the volume service's setVolume, which clamps to
// 0…100, publishes the display's volume at once and queues the monitor's write.
using SetVolume = std::function<void(double value, const std::shared_ptr<DisplayInfo>& display)>;

// Tells its owner of every change of one display's volume. Not a view: a subscription.
class VolumeProbe {
public:
    VolumeProbe(std::shared_ptr<DisplayInfo> display, std::function<void()> onChange);
    const std::shared_ptr<DisplayInfo>& display() const { return display_; }

private:
    std::shared_ptr<DisplayInfo> display_;
    platform::Connection connection_;
};

// What both volume sliders share: the value shown, whether the user holds it, and the steps.
class VolumeSliderState {
public:
    static constexpr double kStep = 6.25;

    double localVolume() const { return localVolume_; }
    bool isDragging() const { return dragging_; }
    // The accessibility value: the whole part and "%" (49.9 reads "49%").
    std::string accessibilityValue() const;
    // Half values round away from zero (49.5 gives 50).
    static std::int64_t rounded(double value);

    // The slider's value changed (by a drag, a key, the wheel or a click on its track).
    void edit(double value);
    // The slider's editing began or ended.
    void beginEditing();
    void endEditing();

    platform::Signal<> changed;

protected:
    virtual ~VolumeSliderState() = default;
    virtual void apply(double value) = 0;
    virtual void reportEnd(std::int64_t value) = 0;
    void show(double value);

private:
    double localVolume_ = 0;
    bool dragging_ = false;
};

// The volume row of one display.
class VolumeSliderModel final : public VolumeSliderState {
public:
    static constexpr const char* kAccessibilityLabel = "Speaker volume";

    VolumeSliderModel(std::shared_ptr<DisplayInfo> display, SetVolume setVolume,
                      vy::UsageEvents* usage);

    void stepDown() { step(-kStep); }
    void stepUp() { step(kStep); }
    const std::shared_ptr<DisplayInfo>& display() const { return display_; }

private:
    void apply(double value) override;
    void reportEnd(std::int64_t value) override;
    void step(double by);

    std::shared_ptr<DisplayInfo> display_;
    SetVolume setVolume_;
    vy::UsageEvents* const usage_;
    platform::Connection follow_;
};

// The one slider that moves the speakers of every external display together.
class CombinedVolumeModel final : public VolumeSliderState {
public:
    static constexpr const char* kAccessibilityLabel = "Combined speaker volume";

    // The displays that are not built in, in order.
    CombinedVolumeModel(DisplayList displays, SetVolume setVolume, vy::UsageEvents* usage);

    // Whether the panel shows the combined slider for this list: both settings on and at least
    // two external displays with speakers.
    static bool isShown(const DisplayList& displays, bool showCombinedVolume,
                        bool showVolumeSliders);

    DisplayList speakers() const;
    // The speakers' mean volume; 0 without any.
    double averageVolume() const;
    void stepDown() { step(-kStep); }
    void stepUp() { step(kStep); }
    // Every speaker to the same value, limited to 0…100; nothing without speakers.
    void setAll(double value);

private:
    void apply(double value) override { setAll(value); }
    void reportEnd(std::int64_t value) override;
    void step(double by);

    DisplayList displays_;
    SetVolume setVolume_;
    vy::UsageEvents* const usage_;
    std::vector<VolumeProbe> probes_;
};

}  // namespace lumaren
