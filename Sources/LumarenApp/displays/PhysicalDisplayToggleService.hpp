#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "LumarenApp/brightness/InputSwitchNeighbours.hpp"
#include "LumarenApp/control/LumarenControlNeighbours.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "Platform/Registry.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/WindowServer.hpp"
#include "Platform/Workspace.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// The stored form of a record: the five required keys, the optional ones only when present.
nlohmann::json toJson(const DisconnectedDisplay& record);
// None when a required key is missing, a value has the wrong type or is out of range.
std::optional<DisconnectedDisplay> disconnectedDisplayFromJson(const nlohmann::json& value);

// One online display as the layout had it.
struct DisplayState {
    platform::DisplayID id = platform::kNullDisplay;
    platform::WindowServerMode mode;
    double rotation = 0;      // degrees
    std::optional<bool> hdr;  // only for a display eligible for the HDR switch
};

// Runs connection operations one at a time, in the order they were submitted; one that fails
// does not stop the next. Main loop.
class DisplayConnectionQueue {
public:
    template <class T>
    platform::Task<T> run(std::function<platform::Task<T>()> operation) {
        co_await turn();
        TurnHeld held(this);
        T result = co_await operation();
        co_return result;
    }

private:
    // The turn passes on when the operation ends, and also when its task is dropped part-way
    // (its owner went): otherwise every later operation would wait for ever.
    struct TurnHeld {
        explicit TurnHeld(DisplayConnectionQueue* q) : queue(q), alive(q->alive_) {}
        ~TurnHeld() {
            if (!alive.expired()) queue->release();
        }
        TurnHeld(const TurnHeld&) = delete;
        TurnHeld& operator=(const TurnHeld&) = delete;
        DisplayConnectionQueue* queue;
        std::weak_ptr<int> alive;
    };

    platform::WithCallback<bool> turn();
    void release();

    bool busy_ = false;
    std::deque<std::function<void(bool)>> waiting_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// What takes a display out of the layout and puts it back. Called inside the connection queue
// on the main loop.
class DisplayDisconnectPrimitive {
public:
    virtual ~DisplayDisconnectPrimitive() = default;
    virtual platform::Task<tl::expected<void, ToggleError>> disconnect(
        const DisconnectedDisplay& display, bool fromPreset) = 0;
    virtual platform::Task<tl::expected<void, ToggleError>> reconnect(std::string uuid,
                                                                      bool byUser) = 0;
};

// The bookkeeping of displays the app holds out of the layout while they stay plugged in: the
// stored list, the one queue every connect and disconnect goes through, and the records that
// leave once their display is back. Main loop.
class PhysicalDisplayToggleService final : public DisplayToggleCalls,
                                           public DisplayToggleInputCalls {
public:
    static constexpr const char* kDesiredKey = "lumaren.PhysicalDisconnectedUUIDs";
    static constexpr const char* kSoftReconnectPendingKey =
        "lumaren.PhysicalDisplayToggleService.softReconnectPending";
    static constexpr const char* kParkedKey = "lumaren.PhysicalParkedDisconnect";

    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        platform::Registry& registry;
        platform::Workspace& workspace;
        platform::UserDefaults& defaults;
        vy::UsageEvents* usage = nullptr;
        // Absent where the platform can't take a display out: every operation is unsupported.
        DisplayDisconnectPrimitive* primitive = nullptr;
        // The HDR switch: whether the display may use it, and its preference. May be empty.
        std::function<bool(platform::DisplayID)> isEligibleForHDRToggle = {};
        std::function<bool(platform::DisplayID)> isHDREnabled = {};
        // The virtual-display service's own displays. May be empty.
        std::function<bool(platform::DisplayID)> isVirtualDisplay = {};
        // The setting "Auto-Disconnect Built-in": the built-in display is held out while an
        // external one is connected. May be empty (off).
        std::function<bool()> autoDisconnectBuiltin = {};
        // Where the primitive has them: the displays it holds out, by identity (see
        // LayoutDisconnect::heldOutNumber). May be empty.
        std::function<std::optional<platform::DisplayID>(const std::string&)> heldOutNumber = {};
    };

    explicit PhysicalDisplayToggleService(Dependencies dependencies);

    platform::Task<tl::expected<void, ToggleError>> disconnect(
        std::shared_ptr<DisplayInfo> display, std::optional<std::uint16_t> returnInput,
        bool fromPreset);
    platform::Task<tl::expected<void, ToggleError>> reconnect(std::string uuid,
                                                              bool byUser) override;

    std::vector<DisconnectedDisplay> disconnected() override { return disconnected_.get(); }
    const platform::Published<std::vector<DisconnectedDisplay>>& disconnectedList() const {
        return disconnected_;
    }
    bool isDisconnected(const std::string& uuid) const;
    // The displays whose disconnect or reconnect is queued or under way, whoever asked for it
    // (a settings page, the panel, the control socket, a preset), by identity.
    const platform::Published<std::set<std::string>>& changing() const { return changing_; }
    bool isChanging(const std::string& uuid) const { return changing_.get().count(uuid) > 0; }
    [[nodiscard]] platform::Connection observeChanging(std::function<void()> handler) {
        return changing_.didChange.connect([h = std::move(handler)](const auto&) { h(); });
    }
    // The records software can bring back: built-in ones, and those whose name begins with the
    // product name of an attached framebuffer.
    std::vector<DisconnectedDisplay> reconnectable();

    void setDisplayManager(DisplayManager* manager) override { displayManager_ = manager; }
    void reconcile() override;
    void reapplyParkedIfDocked() override;
    // Also puts a built-in display it holds out back.
    void clearParked();
    bool isSupported() const { return primitive_ != nullptr; }
    bool screensAsleep() const { return screensAsleep_; }
    const std::vector<DisplayState>& baselineModes() const { return baselineModes_; }
    const std::optional<DisconnectedDisplay>& parked() const { return parked_; }
    bool standDownUntilUndock() const { return standDownUntilUndock_; }
    void setStandDownUntilUndock(bool value) { standDownUntilUndock_ = value; }
    std::optional<double> lastWake() const { return lastWake_; }

    // The list as the control server shows it.
    HeldOffDisplayCalls& heldOffCalls() { return heldOff_; }
    // The active displays a user can see (no mirrors, none of the app's own).
    std::vector<platform::DisplayID> viewableActiveDisplays();

private:
    using Outcome = tl::expected<void, ToggleError>;
    // A disconnect or reconnect of one display, queued or under way, and its outcome once
    // there.
    struct Change {
        std::string uuid;
        std::optional<Outcome> outcome;
        std::vector<std::function<void(Outcome)>> waiting;
    };
    struct HeldOff final : HeldOffDisplayCalls {
        explicit HeldOff(PhysicalDisplayToggleService& s) : service(s) {}
        std::vector<HeldOffDisplay> disconnected() override;
        PhysicalDisplayToggleService& service;
    };

    void loadDesired();
    // Lists the displays the window server holds out that no record names.
    void adoptHeldOut();
    void saveDesired();
    void loadParked();
    void observeSleepAndWake();
    void noteWake();
    std::vector<DisplayState> currentStates(const std::set<platform::DisplayID>& excluding);
    std::set<std::string> attachedProductNames();
    // The built-in display held out while docked, and back when undocked.
    platform::Task<void> park(DisconnectedDisplay record);
    platform::Task<void> unpark(std::string uuid);
    void saveParked();
    void remember(const DisconnectedDisplay& record);
    // The outcome of `operation`, a change of that display, run by the service itself so that
    // it ends whoever stops waiting for it, and listed in `changing` meanwhile.
    platform::Task<Outcome> tracked(std::string uuid,
                                    std::function<platform::Task<Outcome>()> operation);
    platform::Task<void> carryOut(std::shared_ptr<Change> change,
                                  std::function<platform::Task<Outcome>()> operation);
    void publishChanging();

    platform::MainLoop& loop_;
    platform::WindowServer& ws_;
    platform::Registry& registry_;
    platform::Workspace& workspace_;
    platform::UserDefaults& defaults_;
    vy::UsageEvents* const usage_;
    DisplayDisconnectPrimitive* const primitive_;
    const std::function<bool(platform::DisplayID)> isEligibleForHDRToggle_;
    const std::function<bool(platform::DisplayID)> isHDREnabled_;
    const std::function<bool(platform::DisplayID)> isVirtualDisplay_;
    const std::function<bool()> autoDisconnectBuiltin_;
    const std::function<std::optional<platform::DisplayID>(const std::string&)> heldOutNumber_;

    std::vector<platform::Connection> wakeObservers_;
    DisplayManager* displayManager_ = nullptr;
    DisplayConnectionQueue connectionQueue_;
    platform::Published<std::vector<DisconnectedDisplay>> disconnected_;
    std::vector<DisplayState> baselineModes_;
    std::optional<double> lastWake_;
    bool screensAsleep_ = false;
    std::optional<DisconnectedDisplay> parked_;
    bool standDownUntilUndock_ = false;
    bool parkedReapplyInFlight_ = false;
    // Disconnects that timed out: the window server may still carry them out.
    std::vector<DisconnectedDisplay> awaitingLateCommit_;
    std::vector<std::shared_ptr<Change>> changes_;
    platform::Published<std::set<std::string>> changing_;
    HeldOff heldOff_{*this};
    // Last: the park chains it started end before the state they use goes.
    platform::TaskSet tasks_;
};

}  // namespace lumaren
