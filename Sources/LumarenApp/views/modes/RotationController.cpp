#include "LumarenApp/views/modes/RotationController.hpp"

namespace lumaren {

RotationController::RotationController(std::shared_ptr<DisplayInfo> display,
                                       DisplayManager& displayManager,
                                       platform::WindowServer& windowServer)
    : display(std::move(display)), displayManager(displayManager), windowServer_(windowServer) {
    current = rotationFromDegrees(windowServer_.rotation(this->display->displayID));
}

void RotationController::refresh() {
    current = rotationFromDegrees(windowServer_.rotation(display->displayID));
}

}  // namespace lumaren
