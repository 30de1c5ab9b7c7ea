#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/WindowServer.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// The panel's switches for the user's virtual displays: one row per stored record, on while
// its display exists. Turning one on creates the display (one creation at a time; a second
// switch meanwhile springs back), turning one off lets it go at once unless it is the last
// active display. A failed creation shows a line for 3 s.
//
// Main loop only; always owned by a shared_ptr (make()). A creation holds the model until it
// ends.
class VirtualDisplayRowsModel : public std::enable_shared_from_this<VirtualDisplayRowsModel> {
    struct Passkey {};

public:
    static constexpr double kErrorDuration = 3.0;

    struct Dependencies {
        platform::MainLoop& loop;
        VirtualDisplayService& service;
        platform::WindowServer& windowServer;
        vy::UsageEvents* usage = nullptr;
        std::string failureText = "Failed to activate virtual display. Please try again.";
        // Holds the creations; may be null: they run detached.
        platform::TaskSet* tasks = nullptr;
    };

    // One row as it shows now.
    struct Row {
        VirtualDisplayConfig config;
        bool isOn = false;
        bool isBusy = false;
        bool operator==(const Row&) const = default;
    };

    static std::shared_ptr<VirtualDisplayRowsModel> make(Dependencies d);
    VirtualDisplayRowsModel(Passkey, Dependencies d);

    // Worked out afresh from the service on every call.
    std::vector<Row> rows() const;
    const std::optional<platform::Uuid>& activatingID() const { return activatingID_; }
    platform::Published<std::optional<std::string>> activateError;

    // The row's switch turned to `on`.
    void setOn(const VirtualDisplayConfig& config, bool on);

    // The rows or the failure line changed (the service's own changes come through its
    // published lists).
    platform::Signal<> changed;

private:
    void activate(const VirtualDisplayConfig& config);
    void switchOff(const VirtualDisplayConfig& config);
    void showError();
    static platform::Task<void> creation(std::shared_ptr<VirtualDisplayRowsModel> self,
                                         VirtualDisplayConfig config);

    Dependencies d_;
    std::optional<platform::Uuid> activatingID_;
    std::uint64_t errorToken_ = 0;
};

}  // namespace lumaren
