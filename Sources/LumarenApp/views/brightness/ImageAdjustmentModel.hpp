#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LumarenApp/color/GammaAdjustment.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"

namespace lumaren {

// One display's image adjustment as its view edits it: a copy of the adjustment that sliders
// change freely and that goes to the gamma service when an edit ends or a button is pressed. It
// follows every change the service announces for the display (the other view of the same
// display, presets, control requests). Main loop only.
class ImageAdjustmentModel : public std::enable_shared_from_this<ImageAdjustmentModel> {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::NotificationCenter& notifications;
        // The gamma service: set (fade 0), show without saving, read the saved state.
        std::function<void(const GammaAdjustment&, const DisplayInfo&)> set;
        std::function<void(const GammaAdjustment&, platform::DisplayID)> apply;
        std::function<std::optional<GammaAdjustment>(const std::string& displayUUID)> saved;
    };

    // The ten offset sliders, in the view's order.
    enum class Field {
        contrast,
        gammaVal,
        gain,
        colorTemperature,
        rGamma,
        gGamma,
        bGamma,
        rGain,
        gGain,
        bGain,
    };
    static constexpr std::size_t kFields = 10;
    static constexpr double kHighlightFor = 0.4;

    static std::shared_ptr<ImageAdjustmentModel> make(Dependencies dependencies,
                                                      std::shared_ptr<DisplayInfo> display);

    const std::shared_ptr<DisplayInfo> display;
    platform::MainLoop& loop() { return d_.loop; }
    // The view state; seeded once from the saved adjustment.
    platform::Published<GammaAdjustment> current;
    // Each offset row's highlight after its commit.
    platform::Published<std::array<bool, kFields>> highlighted{{}};

    static double value(const GammaAdjustment& a, Field f);
    // While a slider moves: the state only.
    void setValue(Field f, double value);
    // Whole levels 2…256, rounded half away from zero.
    void setQuantization(double levels);
    // A slider let go (after a drag or a click): commits, and highlights an offset row.
    void endEditing(Field f);
    void endQuantizationEditing();
    void toggleInverted();
    void togglePaused();
    void resetAll();
    // The embedding block opened or closed the view's section.
    void setExpanded(bool expanded);
    // Keeps the subscription that calls setExpanded for the panel's section; the model outlives
    // the section's views, which come and go as it opens and closes.
    void setExpansionSource(platform::Connection source) { expansion_ = std::move(source); }

    // "+37%", "0%", "-12%".
    static std::string percentLabel(double value);
    // "∞" for no quantization (256), else the level count.
    static std::string quantizationLabel(double levels);

private:
    ImageAdjustmentModel(Dependencies dependencies, std::shared_ptr<DisplayInfo> display);
    void commit();
    void reload();

    Dependencies d_;
    bool expanded_ = false;
    platform::Connection changes_;
    platform::Connection expansion_;
};

}  // namespace lumaren
