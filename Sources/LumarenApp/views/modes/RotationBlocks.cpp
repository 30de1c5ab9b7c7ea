#include "LumarenApp/views/modes/RotationBlocks.hpp"

namespace lumaren {

RotationHeadBlock::RotationHeadBlock(std::shared_ptr<RotationController> controller,
                                     PanelSectionState& /*state*/, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("RotationHeadBlock"));
    setFixedHeight(0);
}

RotationListBlock::RotationListBlock(std::shared_ptr<RotationController> controller,
                                     QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("RotationListBlock"));
    setFixedHeight(0);
}

}  // namespace lumaren
