#pragma once

#include "AlertPresenter.hpp"

namespace lumaren {

// The services' alerts as Qt message boxes, run modally on the main loop.
class QtAlertPresenter final : public vy::AlertPresenter {
public:
    std::optional<std::size_t> run(const vy::Alert& alert) override;
    void showError(const std::string& description) override;
};

}  // namespace lumaren
