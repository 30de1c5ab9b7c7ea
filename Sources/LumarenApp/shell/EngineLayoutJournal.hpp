#pragma once

#include <optional>
#include <string>

#include "DisplayKit/DisplayEngine.hpp"
#include "VyApp/LayoutJournal.hpp"

namespace lumaren {

// The services layer's view of the display engine: put back a crashed layout, say whether that
// happened at launch, and name the machine's processor for the feedback form.
class EngineLayoutJournal final : public vy::LayoutJournal {
public:
    explicit EngineLayoutJournal(displaykit::DisplayEngine& engine) : engine_(engine) {}

    bool restore() override { return engine_.restore().success; }
    bool recoveredAtLaunch() const override { return engine_.recoveredAtLaunch(); }
    std::optional<std::string> inventoryChip() override {
        auto inventory = engine_.list();
        if (!inventory.success || !inventory.value) return std::nullopt;
        return inventory.value->chip;
    }

private:
    displaykit::DisplayEngine& engine_;
};

}  // namespace lumaren
