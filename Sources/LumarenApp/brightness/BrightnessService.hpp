#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumarenApp/brightness/BrightnessAnimator.hpp"
#include "LumarenApp/brightness/BrightnessNeighbours.hpp"
#include "LumarenApp/brightness/DDCOperationGeneration.hpp"
#include "LumarenApp/brightness/DDCPacket.hpp"
#include "LumarenApp/brightness/DDCService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "Platform/NativeBrightness.hpp"
#include "Platform/Registry.hpp"
#include "Platform/Runtime/CGHelpers.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

class SettingsService;

// The route the brightness picker offers: the display's own control (the system's service or
// DDC/CI) or the software dimmer.
enum class BrightnessControlRoute { hardware, software };

// The brightness route picker of one display.
struct BrightnessControlRouteRow {
    bool visible = false;
    BrightnessControlRoute shown = BrightnessControlRoute::hardware;
    bool hardwareSelectable = false;
    bool fallback = false;  // on software because DDC/CI writes failed
    bool operator==(const BrightnessControlRouteRow&) const = default;
};

// The route state of one display as the control interface reports it, read in one go.
struct BrightnessRouteState {
    bool hdrDimmed = false;
    // The window server's UUID of the display is in the forced-software set; false without one.
    bool forcedSoftware = false;
    std::optional<bool> ddcAvailable;  // none while unknown
    bool operator==(const BrightnessRouteState&) const = default;
};

// The one entry for a display's brightness. Each change goes down one route:
//   native:   the built-in panel and the maker's displays, through the system's display services
//             (the built-in panel falls back to the registry's "brightness" parameter);
//   DDC/CI:   other monitors, VCP 0x10 through a write pump that keeps only the newest target,
//             with at most one write in flight and write starts at least 0.05 s apart; below
//             15 % the gamma tables dim as well. Once the monitor acknowledges a write the
//             display shows the level asked of it (the monitor stores the whole step below), and
//             the level the monitor last held again when a write fails;
//   software: the gamma-table dimmer, for monitors whose DDC/CI writes failed three times in a
//             row, for displays the user forced to it and for displays in HDR mode.
//
// Main loop unless a function says otherwise. Nothing here waits on the system's display
// services on the main loop: native reads and writes and every software-gamma write run on the
// service's queue "com.lumaren.brightness", change registrations on "…observers", and whoever
// waits for an answer gets a fallback after kPlatformCallTimeout. DDC/CI completions arrive on
// the display's DDC queue. Lock order: the pump lock, then the DDC state lock inside it; no lock
// is held while calling out or publishing. Create it with std::make_shared: background work
// holds it weakly, and the system's change callbacks never hold it at all.
class BrightnessService final : public BrightnessServiceCalls,
                                public std::enable_shared_from_this<BrightnessService> {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        platform::Registry& registry;
        platform::NativeBrightness& nativeBrightness;
        platform::UserDefaults& defaults;
        platform::NotificationCenter& notifications;
        DDCService& ddc;
        // The display list, to find the display a system brightness change belongs to.
        DisplayManagerAccessor& displays;
        // "Smooth brightness changes"; without the store changes are smooth.
        SettingsService* settings = nullptr;
        BrightnessNeighbours neighbours = {};
        // The demonstration mode (JQV_DEMO=1): the picker shows the hardware route.
        bool demoMode = false;
    };

    // Notifications, posted with no object.
    static constexpr const char* kRouteChanged = "lumaren.brightnessRouteChanged";
    static constexpr const char* kBuiltinBrightnessDidChange = "lumaren.builtinBrightnessDidChange";
    static constexpr const char* kBuiltinManualAdjust = "lumaren.builtinManualAdjust";
    // userInfo {"displayID": number, "value": brightness}.
    static constexpr const char* kExternalManualAdjust = "lumaren.externalManualAdjust";

    // User defaults.
    static constexpr const char* kForcedSoftwareKey = "lumaren.brightnessForcedSoftware";
    static constexpr const char* kSoftBrightnessKeyPrefix = "lumaren.softBrightness.uuid.";
    // Displays without a UUID, and the keys of older versions.
    static constexpr const char* kSoftBrightnessNumberKeyPrefix = "lumaren.softBrightness_";

    static constexpr const char* kQueueName = "com.lumaren.brightness";
    static constexpr const char* kObserverQueueName = "com.lumaren.brightness.observers";
    // How long a call to the system's display services may take before its fallback stands in
    // (seconds); a call is never interrupted, its late answer is dropped.
    static constexpr double kPlatformCallTimeout = 2.0;
    static constexpr std::uint8_t kBrightnessCode = 0x10;
    static constexpr double kMinDDCWriteInterval = 0.05;  // seconds between write starts
    static constexpr double kGammaBlendThreshold = 15.0;  // percent
    static constexpr int kDDCFailLimit = 3;               // failed writes in a row
    static constexpr double kSoftwareFloor = 0.05;        // the dimmer's lowest factor
    static constexpr std::uint32_t kMakersVendor = 0x0610;

    // The built-in panel's brightness in the registry: the parameter of a connect entry.
    static constexpr const char* kRegistryBrightnessParameter = "brightness";
    static constexpr const char* kRegistryConnectClass = "IODisplayConnect";
    // The connect entries that may be the built-in panel's, when its own entry is not found:
    // every one but an online external display's, whose value would have a monitor follow
    // itself.
    static std::vector<platform::RegistryEntry> panelConnectEntries(
        platform::WindowServer& windowServer, platform::Registry& registry);

    // A fraction read from a single-precision source, in percent as a person would write it:
    // the float's shortest decimal form moved two places (0.6f gives 60, not
    // 60.00000238418579).
    static double percentOf(float fraction);
    // The raw value of a DDC/CI brightness write: the percentage of the monitor's maximum,
    // truncated (33 % of 50 is 16). Worked out in whole numbers, multiplied before divided, so a
    // whole percent of a 100-step monitor stays whole even when it comes out of float arithmetic
    // a hair below (28.999999999999996 for 29).
    static std::uint16_t ddcRawValue(double percent, std::uint16_t maximum);

    explicit BrightnessService(Dependencies dependencies);
    // Unregisters the change callbacks, waiting kPlatformCallTimeout at most (or what
    // limitTeardownWait() left).
    ~BrightnessService() override;
    // The way out has only `seconds` left: the service's end waits no longer than that.
    void limitTeardownWait(double seconds) {
        teardownWait_ = std::clamp(seconds, 0.0, kPlatformCallTimeout);
    }
    BrightnessService(const BrightnessService&) = delete;
    BrightnessService& operator=(const BrightnessService&) = delete;

    // ---- Setting and reading ----

    // Sets the brightness at once on the display's route: clamped to 0…maxBrightness; above 100
    // nothing is written (Extra Brightness renders it). A manual change (not isAutoAdjust)
    // cancels the display's animation and is noted for presets and followers.
    void setBrightness(double value, const std::shared_ptr<DisplayInfo>& display,
                       bool isAutoAdjust);
    // Moves the brightness there in eased steps, 8 ms apart and at least 8; one step for a
    // manual change of an external display while smooth changes are off.
    void setBrightnessSmooth(double value, const std::shared_ptr<DisplayInfo>& display,
                             bool isAutoAdjust, double duration);
    // Reads the brightness on the display's route into DisplayInfo::brightness. A maker's display
    // whose services were not asked yet is asked first whether they can drive it. The native
    // read is awaited (nothing changes when it times out); a DDC/CI read is started and lands
    // when the monitor answers, clamped to 0…100, unless a write is queued or out by then.
    platform::Task<void> refreshBrightness(std::shared_ptr<DisplayInfo> display,
                                           bool animated) override;
    // Reads like refreshBrightness (not animated); `ended` runs on the main loop once the read
    // is over however it went: answered, failed, not made, or dropped with the service.
    void readBrightness(std::shared_ptr<DisplayInfo> display, std::function<void()> ended);
    void cancelAnimation(platform::DisplayID display);
    // The target of the display's running animation.
    std::optional<double> inFlightTarget(platform::DisplayID display) const;
    // Wall time (seconds since the epoch) of the last manual change; any thread.
    std::optional<double> lastManualAdjustDate() const;

    // ---- Route state ----

    BrightnessControlRouteRow brightnessControlRow(const DisplayInfo& display) const;
    // The user's choice in the picker.
    void setBrightnessControl(BrightnessControlRoute route,
                              const std::shared_ptr<DisplayInfo>& display);
    void setSoftwareBrightnessForced(bool forced, const std::shared_ptr<DisplayInfo>& display);
    // While the display shows HDR its brightness runs on software gamma.
    void setHDRSoftwareDimming(bool on, platform::DisplayID display);
    // Writes the listed display's brightness (at most 100) once more on its route, as an
    // automatic change.
    void reapplyRouteBrightness(platform::DisplayID display);
    // Whether DDC/CI brightness works: none while unknown. Any thread.
    std::optional<bool> isDDCAvailable(platform::DisplayID display) const;
    // Emitted on the main loop after isDDCAvailable of the display changed: the monitor was
    // found to answer or to fail, or what was known of it was dropped. Whoever shows something
    // only for a monitor that answers follows the verdict here.
    platform::Signal<platform::DisplayID> ddcAvailabilityChanged;
    // For the control interface's brightness backend. Any thread.
    BrightnessRouteState routeState(platform::DisplayID display) const;
    // Drops the DDC/CI brightness state of displays whose channel changed.
    void invalidateDDCTopology(const std::set<platform::DisplayID>& displays) override;
    // Drops all brightness state of a display that left.
    void invalidateDDCState(platform::DisplayID display) override;

    // ---- The software dimmer ----

    // Sets, stores and shows the dimmer's factor (percent / 100, at least 0.05). Any thread.
    void setSoftwareBrightness(double percent, platform::DisplayID display);
    // The coalesced form: applied on the queue unless a newer request for the display came.
    void applyLatestSoftwareBrightness(double percent, platform::DisplayID display);
    // The factor in force; none when the dimmer has not touched the display. Any thread.
    std::optional<double> currentSoftwareBrightness(platform::DisplayID display) const;
    bool hasDimmingToReapply(const DisplayInfo& display) override;
    // Puts a remembered dimming back on a display that came online.
    void reapplySoftwareBrightnessIfNeeded(const std::shared_ptr<DisplayInfo>& display) override;
    void migrateLegacySoftBrightnessIfNeeded(const DisplayList& displays) override;
    // Identity gamma tables; the factors in memory and stored stay.
    void resetSoftwareBrightness(platform::DisplayID display);
    // The queue every software-gamma write runs on. The gamma service writes its tables there
    // too, so each display's tables are written in one order.
    std::shared_ptr<platform::SerialQueue> gammaWriteQueue() const { return queue_; }

    // ---- Native brightness ----

    // The built-in panel, and a maker's display the system's services said they can change
    // (false until they were asked: refreshBrightness asks). Never calls the services. Any thread.
    bool hasNativeBrightness(platform::DisplayID display) override;
    bool supportsLinearBrightness();
    // Linear brightness 0…1; blocking, never on the main loop.
    std::optional<double> linearBrightness(platform::DisplayID display);
    // The combined slider's luminance matching: sets the built-in panel by linear brightness and
    // shows what the panel reads back.
    platform::Task<void> setBuiltinLinearBrightness(double linear,
                                                    std::shared_ptr<DisplayInfo> display);
    void setBuiltinLinearBrightnessSmooth(double linear,
                                          const std::shared_ptr<DisplayInfo>& display,
                                          double duration);
    // Follows the native displays of the current list for system brightness changes. The
    // registrations run in order on their own queue; nothing waits for them.
    void startObservingNativeBrightness(const DisplayList& displays) override;

    // The displays the service keeps any state for: for diagnostics.
    std::set<platform::DisplayID> displaysWithState() const;

    // ---- The way out ----

    // Has what the DDC/CI pump still owes each monitor written, keeping the spacing between
    // writes, until every pump has ended or `seconds` have passed, on a thread of its own: the
    // rest of the way out goes on meanwhile. From then on the pumps keep their pace there, not
    // on the main loop, which nothing turns any more. Once; main loop.
    void startFinishingDDCWrites(double seconds);
    // Waits, `seconds` at most, for those writes (begun now when they were not); whether every
    // pump ended. No write starts from then on. A monitor that refused its level by then, or was
    // never sent it, has the display show, and the settings keep, the level it holds; one whose
    // write is still out may have taken that write's level, and the display and the settings
    // keep it, though a later one was owed behind it. Main loop.
    bool finishDDCWrites(double seconds);

private:
    // The way out's pacing of the pumps until they end or `deadline`; whether they all ended.
    // Any thread.
    bool paceDDCWrites(double deadline);
    struct FinishingWrites;
    // Begun by startFinishingDDCWrites(); main loop.
    std::shared_ptr<FinishingWrites> finishing_;

    struct PendingDDCTarget {
        double percent = 0;
        DDCOperationGeneration::Token token;
    };
    // Which of the system's functions are there, looked up once.
    struct NativeFunctions {
        bool canChange = false, get = false, set = false, getLinear = false, setLinear = false,
             registerChanges = false, unregisterChanges = false;
    };
    enum class Route { native, ddc, software };

    const NativeFunctions& native();
    std::shared_ptr<BrightnessAnimator> animator(platform::DisplayID display);
    void noteManualBrightnessChange(const DisplayInfo& display, double value);
    void manualChangeBookkeeping(const DisplayInfo& display, double value);
    void brightnessRouteChanged();
    void syncOverlay(DisplayInfo& display);
    std::optional<std::string> windowServerUUID(platform::DisplayID display);
    // Runs `job` on the queue with the service, unless the service is gone by then.
    void onQueue(std::function<void(BrightnessService&)> job);
    // onQueue for a write the app was asked for: the app is not at rest until the job has run.
    void onQueueHeld(std::function<void(BrightnessService&)> job);
    void onMainLoop(std::function<void(BrightnessService&)> job);
    // Runs `call` on the queue under the time-out; `done` gets its answer, or `fallback` once the
    // time-out has passed, on the main loop. Neither runs when the service is gone by then.
    template <class T>
    void callNative(T fallback, std::function<T(BrightnessService&)> call,
                    std::function<void(BrightnessService&, T)> done);
    // The display object of the current list.
    std::shared_ptr<DisplayInfo> listedDisplay(platform::DisplayID display) const;
    std::int64_t nowNanoseconds() const;

    // Native route (on the queue unless said otherwise).
    bool isMakersDisplay(platform::DisplayID display);
    // Main loop: asks whether the services can drive a maker's display, once per stay.
    platform::Task<void> resolveNativeBrightness(std::shared_ptr<DisplayInfo> display);
    void writeNative(platform::DisplayID display, double percent);
    std::optional<double> nativeBrightness(platform::DisplayID display);
    std::optional<double> getInternalBrightness();
    void setInternalBrightness(float value);
    std::optional<platform::DisplayID> builtinDisplayID();
    platform::RegistryEntry builtinRegistryEntry();
    // Main loop.
    void nativeBrightnessChanged(platform::DisplayID display);
    void showNativeChange(platform::DisplayID display, double value);
    // Sets the built-in panel's linear brightness; the read-back brightness in percent.
    std::optional<double> writeLinear(platform::DisplayID display, double linear);

    // Software dimmer.
    std::string softBrightnessKey(platform::DisplayID display);
    std::optional<double> loadSoftwareBrightness(platform::DisplayID display);
    // The factor in force or, without one, the stored one, when it dims the display.
    std::optional<double> dimmingToReapply(const DisplayInfo& display);
    void writeRamp(platform::DisplayID display, double factor);

    // DDC/CI route.
    void writeDDCBrightnessCoalesced(double percent, platform::DisplayID display);
    void gammaBlend(DDCOperationGeneration::Token token, std::optional<bool> state, double percent,
                    platform::DisplayID display);
    void pumpDDCWrite(platform::DisplayID display, DDCOperationGeneration::Token topology);
    // The paced pump of `display` goes on, unless the way out has taken it over. Main loop.
    void resumePacedPump(platform::DisplayID display);
    // The pump of `display` stops, and lets go of the rest on the main loop. Under the pump lock.
    void stopPumpLocked(platform::DisplayID display);
    // A write of the pump goes out on the wire (again, when retried): the next one starts at
    // least 0.05 s after this. On the display's DDC queue.
    void ddcWriteWentOut(DDCOperationGeneration::Token token, platform::DisplayID display);
    // A write of the pump whose turn has come: whether it may still go out (not once the way
    // out has told what the monitor holds). On the display's DDC queue.
    bool ddcWriteMayStart(DDCOperationGeneration::Token token, platform::DisplayID display);
    void ddcWriteSucceeded(PendingDDCTarget target, platform::DisplayID display);
    void ddcWriteFailed(PendingDDCTarget target, platform::DisplayID display);
    // refreshBrightness; `readEnd` is let go once the read is over.
    platform::Task<void> refreshBrightnessHolding(std::shared_ptr<DisplayInfo> display,
                                                  bool animated, std::shared_ptr<void> readEnd);
    void ddcReadResult(platform::DisplayID display, std::optional<VCPReading> reading,
                       DDCOperationGeneration::Token token, std::weak_ptr<DisplayInfo> shown);
    // Shows what the monitor holds, unless a newer request came meanwhile. Any thread.
    void showMonitorValue(platform::DisplayID display, DDCOperationGeneration::Token token,
                          double percent);
    // The dimmer's share of a DDC/CI level: below 15 % the gamma tables dim too. Queue.
    void settleGammaBlend(DDCOperationGeneration::Token token, double percent,
                          platform::DisplayID display);
    void reportDDCResult(bool success);
    // Tells ddcAvailabilityChanged, later on the main loop. Any thread, no lock held.
    void ddcVerdictChanged(platform::DisplayID display);
    bool topologyIsCurrentLocked(const DDCOperationGeneration::Token& token,
                                 platform::DisplayID display) const;

    platform::MainLoop& loop_;
    platform::WindowServer& windowServer_;
    platform::Registry& registry_;
    platform::NativeBrightness& nativeBrightness_;
    platform::UserDefaults& defaults_;
    platform::NotificationCenter& notifications_;
    DDCService& ddc_;
    DisplayManagerAccessor& displays_;
    SettingsService* const settings_;
    const BrightnessNeighbours neighbours_;
    const bool demoMode_;

    std::once_flag nativeLookup_;
    NativeFunctions native_;

    // What the services answered for a maker's display while it stays listed.
    mutable std::mutex nativeAnswersLock_;
    std::map<platform::DisplayID, bool> nativeAnswers_;

    // Main loop only.
    std::map<platform::DisplayID, std::shared_ptr<BrightnessAnimator>> animators_;
    std::set<platform::DisplayID> observedNativeIDs_;
    double teardownWait_ = kPlatformCallTimeout;

    mutable std::mutex manualAdjustLock_;
    std::optional<double> lastManualAdjustDate_;

    mutable std::mutex softwareBrightnessLock_;
    std::map<platform::DisplayID, double> softwareBrightnessFactors_;

    // Also guards the maximum, the forced set, the answered marks and the HDR set.
    mutable std::mutex ddcAvailableLock_;
    std::map<platform::DisplayID, bool> ddcAvailable_;
    std::map<platform::DisplayID, std::uint16_t> ddcMaxBrightness_;
    std::set<std::string> forcedSoftwareUUIDs_;
    std::set<platform::DisplayID> ddcAnswered_;
    std::set<platform::DisplayID> hdrDimmedDisplays_;
    // The monitor's brightness in percent: as last read, or the level asked of the last write
    // it acknowledged.
    std::map<platform::DisplayID, double> ddcConfirmed_;

    mutable std::mutex ddcPumpLock_;
    std::map<platform::DisplayID, PendingDDCTarget> pendingDDCTarget_;
    // A write queued or out on the bus that has not completed: the level (percent) it asks, and
    // whether its turn on the DDC queue has come, so that it may be on the wire.
    struct DDCWriteOut {
        double percent = 0;
        bool begun = false;
    };
    std::map<platform::DisplayID, DDCWriteOut> ddcWritesOut_;
    // A display's pump, from its first target until it has nothing left to write: while it
    // runs (a write paced for later, or one out on the bus) the app is not at rest.
    std::map<platform::DisplayID, platform::Motion::Token> ddcPumpActive_;
    std::map<platform::DisplayID, int> ddcFailStreak_;
    DDCOperationGeneration ddcOperationGeneration_;
    // When the last write went out on the wire, in monotonic nanoseconds; until it does, when
    // it was queued.
    std::map<platform::DisplayID, std::int64_t> lastDDCWriteInstant_;
    // Pumps waiting until their next write may start, with the topology token they run on.
    std::map<platform::DisplayID, DDCOperationGeneration::Token> pacedPumps_;
    // The way out paces the pumps (paceDDCWrites): a waiting pump is left to it.
    bool finishingPumps_ = false;
    // The way out has told what each monitor holds (finishDDCWrites): no write goes out any
    // more, not even one already queued.
    bool ddcWritesClosed_ = false;
    // Counts the pumps ending and waiting while the way out paces them: what it waits on.
    std::uint64_t pumpChanges_ = 0;

    // Registrations for change callbacks, in order; a hung one holds up no brightness change.
    // Its jobs never hold the service.
    std::shared_ptr<platform::SerialQueue> observerQueue_;
    // Last: it runs what is queued before the rest goes. Shared, so that a queued job that ends
    // up destroying the service does not wait for its own thread.
    std::shared_ptr<platform::SerialQueue> queue_;
};

template <class T>
void BrightnessService::callNative(T fallback, std::function<T(BrightnessService&)> call,
                                   std::function<void(BrightnessService&, T)> done) {
    const std::weak_ptr<BrightnessService> weak = weak_from_this();
    platform::CGHelpers::runWithTimeout<T>(
        loop_, kPlatformCallTimeout, fallback,
        [weak, fallback, call = std::move(call)] {
            auto self = weak.lock();
            return self ? call(*self) : fallback;
        },
        [weak, done = std::move(done)](T value) {
            if (auto self = weak.lock()) done(*self, std::move(value));
        },
        queue_.get());
}

}  // namespace lumaren
