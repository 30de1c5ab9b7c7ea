#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <memory>

#include "LumarenApp/views/brightness/BrightnessSliderModel.hpp"
#include "LumarenApp/views/foundation/SystemLook.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/foundation/ValueSlider.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/Motion.hpp"

class QHBoxLayout;
class QLabel;

namespace lumaren {

class BrightnessStepButton;

// Builds the brightness rows: the process-wide choice to show the route line in the panel's
// compact rows ("lumaren.showBrightnessControlMode", read once, absent means false), and the
// slider size and tint mixing of the system's generation.
struct BrightnessRowLook {
    SystemLook look;
    bool showControlMode = false;

    ValueSlider::ControlSize controlSize() const {
        return look.isMacOS27OrLater() ? ValueSlider::ControlSize::regular
                                       : ValueSlider::ControlSize::small;
    }
    // The boost tint mixes perceptually (Oklab) from generation 15 on, in sRGB before.
    bool perceptualMix() const { return look.version.major >= 15; }
};

// The brightness control of one display: a slider between two sun step buttons, with a status
// line above it (how the display's brightness is driven) where the row's form shows one. The
// slider runs to the display's Extra Brightness maximum, with a mark at 100 % and a tint that
// turns yellow over 0.3 s once the value passes 100.5. Decisions are the model's.
class BrightnessSliderView final : public QWidget, public ThemedView {
public:
    struct Options {
        bool compact = true;
        bool inForm = false;
    };
    static constexpr double kTintDuration = 0.3;

    BrightnessSliderView(RowContext context, BrightnessSliderModel::Services services,
                         std::shared_ptr<DisplayInfo> display, Options options,
                         BrightnessRowLook look, QWidget* parent = nullptr);
    ~BrightnessSliderView() override;

    // The status line shows in a row that is not in a form and either not compact or in a panel
    // that asked for it.
    static bool showsStatusLine(Options options, bool showControlMode) {
        return !options.inForm && (!options.compact || showControlMode);
    }
    // The accent mixed toward yellow by t (0…1).
    static QColor boostTint(const QColor& accent, const QColor& yellow, double t, bool perceptual);
    // The 100 % mark's centre for a slider `width` wide and a maximum.
    static double hundredMarkX(double width, double maximum) {
        return (width - 2 * ValueSlider::kInset) * 100 / maximum + ValueSlider::kInset;
    }

    BrightnessSliderModel& model() { return model_; }
    ValueSlider* slider() const { return slider_; }
    BrightnessStepButton* minusButton() const { return minus_; }
    BrightnessStepButton* plusButton() const { return plus_; }
    QWidget* statusLine() const { return status_; }
    QLabel* statusCaption() const { return caption_; }
    QWidget* hundredMark() const { return mark_; }
    // The tint's mix now, 0 accent … 1 yellow.
    double tintProgress() const { return tint_; }

    void setTheme(const Theme& theme) override;

private:
    void syncSlider();
    void syncStatus();
    void animateTint(double target);
    void applyTint();
    void placeMark();
    bool eventFilter(QObject* watched, QEvent* event) override;

    RowContext context_;
    BrightnessSliderModel model_;
    Options options_;
    BrightnessRowLook look_;
    Theme theme_;
    ValueSlider* slider_ = nullptr;
    BrightnessStepButton* minus_ = nullptr;
    BrightnessStepButton* plus_ = nullptr;
    QWidget* status_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* caption_ = nullptr;
    QWidget* mark_ = nullptr;
    double tint_ = 0, tintFrom_ = 0, tintTarget_ = 0, tintStart_ = 0;
    platform::AnimationTimer tintTimer_;
    std::vector<platform::Connection> connections_;
};

// A brightness row's slider between its two sun step buttons, made in the order minus, plus,
// slider as children of `owner` and laid out in one row 12 points in at the sides and `vertical`
// above and below. A press steps by `step` through `stepBy` (negative for the minus button); the
// slider is named `label` and reads the whole part of its value and "%" for accessibility.
struct BrightnessStepRow {
    QHBoxLayout* layout;
    BrightnessStepButton* minus;
    BrightnessStepButton* plus;
    ValueSlider* slider;
};
BrightnessStepRow makeBrightnessStepRow(QWidget& owner, const RowContext& context,
                                        const char* label, double step,
                                        std::function<void(double)> stepBy,
                                        ValueSlider::ControlSize size, int vertical);

}  // namespace lumaren
