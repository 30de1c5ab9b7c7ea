#pragma once

#include <QWidget>

#include "LumarenApp/views/brightness/BrightnessSliderView.hpp"
#include "LumarenApp/views/brightness/CombinedBrightnessModel.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/foundation/ValueSlider.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"

class QLabel;

namespace lumaren {

class BrightnessStepButton;
class SectionDivider;

// The panel's one slider over every display: the sun buttons and a 0…100 slider tinted in the
// accent colour (no Extra Brightness range, no mark). Decisions are the model's.
class CombinedBrightnessView final : public QWidget, public ThemedView {
public:
    CombinedBrightnessView(RowContext context, CombinedBrightnessModel::Services services,
                           DisplayList displays, CombinedBrightnessSettings settings,
                           BrightnessRowLook look, QWidget* parent = nullptr);
    ~CombinedBrightnessView() override;

    CombinedBrightnessModel& model() { return model_; }
    ValueSlider* slider() const { return slider_; }
    BrightnessStepButton* minusButton() const { return minus_; }
    BrightnessStepButton* plusButton() const { return plus_; }
    void setTheme(const Theme& theme) override;

private:
    RowContext context_;
    CombinedBrightnessModel model_;
    ValueSlider* slider_ = nullptr;
    BrightnessStepButton* minus_ = nullptr;
    BrightnessStepButton* plus_ = nullptr;
    platform::Connection valueChanged_;
};

// The header of the combined controls: the panel's divider, then "Combined" in semibold.
class CombinedHeaderBlock final : public QWidget, public ThemedView {
public:
    explicit CombinedHeaderBlock(RowContext context, QWidget* parent = nullptr);
    QLabel* title() const { return title_; }
    void setTheme(const Theme& theme) override;

private:
    SectionDivider* divider_ = nullptr;
    QLabel* title_ = nullptr;
};

}  // namespace lumaren
