#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "LumarenApp/views/foundation/Binding.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/modes/DisplayModeController.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/Signal.hpp"

class QLabel;
class QVBoxLayout;

namespace lumaren {

class MagneticSlider;
class SliderStepMarks;
class SmoothScalingSection;

// The body of a display's resolution section: a slider over the display's looks-like sizes
// (the HiDPI sizes of a built-in panel's shape, an external display's smooth-scaling sizes)
// with its step marks and the labels "Larger Text", the size under the knob and "More Space";
// an external display's smooth-scaling switch; and the line that opens the full list. Below two
// sizes the full list stands in for the slider. A size is applied only when the knob is let go.
class ResolutionSliderBlock final : public QWidget, public ThemedView {
public:
    // The pieces of the block that the resolution lists provide.
    struct Parts {
        // The disclosure line "Show all resolutions", bound to the open flag. Absent: the row
        // kit's expandable row stands in.
        std::function<QWidget*(const RowContext&, Binding<bool>)> disclosureRow;
        // Has that line read its open flag again (after the panel's open state changed).
        std::function<void(QWidget*)> refreshDisclosure;
        // The full resolution list over the controller. Absent: nothing.
        std::function<QWidget*(const std::shared_ptr<DisplayModeController>&)> fullList;
    };

    ResolutionSliderBlock(RowContext context, std::shared_ptr<DisplayModeController> controller,
                          PanelSectionState& state, bool smoothSupported, Parts parts,
                          const Theme& theme, QWidget* parent = nullptr);
    ~ResolutionSliderBlock() override;

    void setTheme(const Theme& theme) override;

    // Null where the block shows the full list.
    MagneticSlider* slider() const { return slider_; }
    SliderStepMarks* marks() const { return marks_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    QLabel* largerLabel() const { return larger_; }
    QLabel* moreSpaceLabel() const { return moreSpace_; }
    QWidget* disclosure() const { return disclosure_; }
    QWidget* fullList() const { return fullList_; }
    // Null on a built-in display.
    SmoothScalingSection* smoothSection() const { return smooth_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Lays the block out for the controller's sizes.
    void build();
    // The display's modes changed: rebuilt when the slider comes or goes, else refreshed.
    void modesChanged();
    void currentModeChanged();
    // Puts the knob on the display's current size, unless the user holds it or a smooth-scaling
    // change runs.
    void placeKnobOnCurrentMode();
    void syncSlider();
    void clear();

    RowContext context_;
    std::shared_ptr<DisplayModeController> controller_;
    PanelSectionState& state_;
    bool smoothSupported_;
    Parts parts_;
    Theme theme_;
    QVBoxLayout* layout_ = nullptr;
    bool showsSlider_ = false;
    std::optional<std::int32_t> currentID_;

    QWidget* group_ = nullptr;
    MagneticSlider* slider_ = nullptr;
    SliderStepMarks* marks_ = nullptr;
    QLabel* larger_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QLabel* moreSpace_ = nullptr;
    QWidget* disclosure_ = nullptr;
    QWidget* fullList_ = nullptr;
    SmoothScalingSection* smooth_ = nullptr;
    // The stand-in disclosure line follows the open state through this.
    platform::Connection disclosureRelay_;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
