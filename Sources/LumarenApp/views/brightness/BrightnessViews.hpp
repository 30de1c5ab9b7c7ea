#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/brightness/BrightnessSliderView.hpp"
#include "LumarenApp/views/foundation/SystemLook.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/Published.hpp"

namespace vy {
class UsageEvents;
}

namespace lumaren {

class AutoBrightnessService;
class BrightnessBoostService;
class BrightnessService;
class PanelViews;
class SettingsService;
namespace platform {
class NotificationCenter;
class Screens;
class UserDefaults;
}  // namespace platform

// What the brightness views are built over; everything outlives the views.
struct BrightnessViewServices {
    BrightnessService& brightness;
    SettingsService& settings;
    platform::NotificationCenter& notifications;
    platform::Screens& screens;
    platform::UserDefaults& defaults;
    SystemLook look = {};
    // Absent: no Extra Brightness or HDR switches.
    BrightnessBoostService* boost = nullptr;
    // Absent: no auto-brightness switch.
    AutoBrightnessService* autoBrightness = nullptr;
    // The display manager's list (the auto-brightness switch reads it).
    const platform::Published<DisplayList>* displays = nullptr;
    vy::UsageEvents* usage = nullptr;
    // The look each view is made in (absent: light).
    std::function<Theme()> theme = {};
};

// Makes the brightness views for whoever embeds them (the display blocks of the panel, the
// settings pages). Main loop; lives as long as any view it made.
class BrightnessViewFactory {
public:
    explicit BrightnessViewFactory(BrightnessViewServices services);
    ~BrightnessViewFactory();

    static constexpr const char* kShowControlModeKey = "lumaren.showBrightnessControlMode";

    BrightnessSliderView* sliderRow(const RowContext& context,
                                    const std::shared_ptr<DisplayInfo>& display,
                                    BrightnessSliderView::Options options) const;
    QWidget* combinedHeader(const RowContext& context) const;
    QWidget* combined(const RowContext& context, const DisplayList& displays) const;
    QWidget* routePicker(const RowContext& context,
                         const std::shared_ptr<DisplayInfo>& display) const;
    // Null without the auto-brightness service.
    QWidget* autoBrightness(const RowContext& context) const;
    // Null without the boost service.
    QWidget* extraBrightness(const RowContext& context, const std::shared_ptr<DisplayInfo>& display,
                             bool inForm) const;
    QWidget* hdrToggle(const RowContext& context, const std::shared_ptr<DisplayInfo>& display,
                       bool inForm) const;

    const BrightnessRowLook& look() const { return look_; }

private:
    struct Calls;
    // The view, drawn in the look of now.
    template <class View>
    View* themed(View* view) const;
    BrightnessViewServices services_;
    BrightnessRowLook look_;
    std::unique_ptr<Calls> calls_;
};

// Registers the brightness views in the panel's registry: "CombinedHeaderBlock" and
// "CombinedBrightnessView" for the combined blocks, and, for the blocks that embed them by
// name, "BrightnessSliderView", "ExtraBrightnessView", "HDRToggleView" (args.display, panel
// form) and "AutoBrightnessView". The factory is returned for embedders that build the views
// themselves.
std::shared_ptr<BrightnessViewFactory> registerBrightnessViews(PanelViews& views,
                                                               BrightnessViewServices services);

}  // namespace lumaren
