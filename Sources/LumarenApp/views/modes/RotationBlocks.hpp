#pragma once

#include <QWidget>
#include <memory>

#include "LumarenApp/views/modes/RotationController.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"

namespace lumaren {

// The two rotation blocks of a display's detail group. The panel offers no rotation control,
// so both draw nothing and are 0 high, open or not; they hold the display's controller for as
// long as the panel's blocks live.
class RotationHeadBlock final : public QWidget {
public:
    RotationHeadBlock(std::shared_ptr<RotationController> controller, PanelSectionState& state,
                      QWidget* parent = nullptr);
    const std::shared_ptr<RotationController>& controller() const { return controller_; }
    QSize sizeHint() const override { return {0, 0}; }

private:
    std::shared_ptr<RotationController> controller_;
};

class RotationListBlock final : public QWidget {
public:
    explicit RotationListBlock(std::shared_ptr<RotationController> controller,
                               QWidget* parent = nullptr);
    const std::shared_ptr<RotationController>& controller() const { return controller_; }
    QSize sizeHint() const override { return {0, 0}; }

private:
    std::shared_ptr<RotationController> controller_;
};

}  // namespace lumaren
