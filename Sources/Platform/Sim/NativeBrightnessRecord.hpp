#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/NativeBrightness.hpp"
#include "Platform/Runtime/Clock.hpp"

// What the OS keeps of a panel's brightness: its value and, for a panel with a light sensor,
// the ambient-light compensation. It lives in the world, so it outlives app restarts.
namespace lumaren::sim {

struct AmbientSensor {
    bool enabled = true;
    double lux = 200;
    double userOffset = 0;  // where the user put the brightness against the light's own level
    bool operator==(const AmbientSensor&) const = default;

    // The light's own level: 0.05 + 0.25·log10(1 + lux/10).
    double baseLevel() const;
    // Where compensation takes the brightness: the base level plus the user's offset, 0.05…1.
    double target() const;
};

struct NativeBrightnessState {
    double value = 0.5;  // 0…1
    std::optional<AmbientSensor> ambient;
    bool operator==(const NativeBrightnessState&) const = default;
};

void to_json(nlohmann::json& j, const NativeBrightnessState& s);
void from_json(const nlohmann::json& j, NativeBrightnessState& s);

// The app's change observers and the running compensation ramps. In memory only: both die with
// the processes that made them.
class NativeBrightnessObservers {
public:
    // A removal waits for a delivery in flight on `clock`, as the machine's other waits do.
    explicit NativeBrightnessObservers(platform::Clock& clock) : clock_(clock) {}

    void add(platform::DisplayID d, std::uint32_t observer,
             platform::NativeBrightnessCallback callback);
    // Once this returns the callback is not running and never called again, and it has been
    // destroyed on the calling thread (a callback removing itself or another one during
    // delivery is not waited for).
    bool remove(platform::DisplayID d, std::uint32_t observer);
    // Calls the display's callbacks, in observer order; one removed meanwhile is skipped.
    void deliver(platform::DisplayID d);
    // Drops every callback, on the calling thread: for a machine that closes.
    void clear();

    // A new ramp for the display; older ones stop at their next step.
    std::uint64_t nextRamp(const std::string& key);
    void cancelRamp(const std::string& key);
    bool isCurrentRamp(const std::string& key, std::uint64_t ramp) const;

private:
    struct Entry {
        platform::NativeBrightnessCallback callback;
        std::atomic<bool> active{true};
    };

    platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::map<std::pair<platform::DisplayID, std::uint32_t>, std::shared_ptr<Entry>> callbacks_;
    // Held while callbacks are called: one delivery at a time.
    std::mutex deliveryMutex_;
    // Deliveries begun and ended (under mutex_): a removal from another thread waits until
    // every delivery that began before it has ended; the delivering thread itself may remove
    // freely.
    std::uint64_t deliveriesBegun_ = 0;
    std::uint64_t deliveriesEnded_ = 0;
    std::atomic<std::thread::id> deliveringThread_{};
    std::map<std::string, std::uint64_t> ramps_;
    std::uint64_t nextRamp_ = 1;
};

}  // namespace lumaren::sim
