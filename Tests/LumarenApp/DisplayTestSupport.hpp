/*
 * Lets a display manager run in tests with its neighbouring services replaced by one object that
 * writes each command it receives to a timed log. The fixture owns a manual loop, whose clock
 * drives both the simulated machine and the log's timestamps, so a test moves time itself and then
 * compares strings. A test sets up the world and the scripted answers, makes a manager, drives the
 * loop, and reads the log. Questions put to the recorder are answered from its public fields and
 * leave no log entry. Coroutine results are collected through a shared Outcome that fills in as
 * the loop runs.
 */
#pragma once

// Shared by the display inventory tests: recording stand-ins for the services around the
// inventory, and a fixture with a simulated machine on a manual main loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayManager.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren::displaytest {

using platform::DisplayID;
using platform::Task;

// Keeps the list's own order, so displays 3 and 1 in that order give "3,1" and a test can check
// ordering. An empty list gives an empty string.
inline std::string idsOf(const DisplayList& list) {
    std::ostringstream out;
    for (std::size_t i = 0; i < list.size(); ++i) out << (i ? "," : "") << list[i]->displayID;
    return out.str();
}

// A set iterates in ascending order, so the text does not depend on insertion: adding 3 and then 1
// still gives "1,3".
inline std::string idsOf(const std::set<DisplayID>& ids) {
    std::ostringstream out;
    bool first = true;
    for (auto id : ids) out << (std::exchange(first, false) ? "" : ",") << id;
    return out.str();
}

// The DDC/CI matcher's pairing, reduced to what the tests need: equal vendor, product and serial.
class PairByIdentity final : public DDCMatcherCalls {
public:
    std::optional<DDCIdentity> displayIdentity(
        const platform::PropertyValue::Dictionary& a,
        const std::optional<std::string>& location) override {
        // A missing key gives no value instead of adding an entry, as the dictionary is const and
        // find is used.
        auto number = [&](const char* key) -> std::optional<std::int64_t> {
            auto it = a.find(key);
            return it == a.end() ? std::nullopt : it->second.integer();
        };
        const auto vendor = number("LegacyManufacturerID");
        const auto product = number("ProductID");
        // Vendor and product are both required. A service lacking either has no identity, and
        // match then passes over its slot.
        if (!vendor || !product) return std::nullopt;
        // A missing serial becomes 0, so such a service still pairs with a display whose serial is
        // 0.
        return DDCIdentity{
            static_cast<std::uint32_t>(*vendor), static_cast<std::uint32_t>(*product),
            static_cast<std::uint32_t>(number("SerialNumber").value_or(0)), location};
    }
    std::map<DisplayID, std::size_t> match(const std::vector<std::optional<DDCIdentity>>& services,
                                           const std::vector<DDCMatchDisplay>& displays) override {
        // Maps a display to an index into services, with empty slots still counted: for services
        // {none, A, A} and display 7 with identity A, the result is {7: 1}. A display without a
        // partner gets no entry.
        std::map<DisplayID, std::size_t> out;
        for (const auto& d : displays)
            for (std::size_t i = 0; i < services.size(); ++i)
                if (services[i] && services[i]->vendor == d.vendor &&
                    services[i]->product == d.model && services[i]->serial == d.serial) {
                    out[d.displayID] = i;
                    // The lowest matching index wins. A paired service is not set aside, so two
                    // displays with equal identities both get that same index.
                    break;
                }
        return out;
    }
};

// Every neighbouring service at once: each call is written down with the virtual time it came.
class RecordingNeighbours final : public DDCServiceCalls,
                                  public BrightnessServiceCalls,
                                  public BrightnessBoostCalls,
                                  public VolumeServiceCalls,
                                  public GammaServiceCalls,
                                  public MirroredModeCalls,
                                  public ColorModeCalls,
                                  public DisplayToggleCalls,
                                  public ResolutionCalls {
public:
    struct Call {
        double time;
        std::string what;
    };

    // The clock is held by reference and read at each logged call, so it must outlive this object.
    explicit RecordingNeighbours(platform::Clock& clock) : clock_(clock) {}

    // The result holds raw pointers to this object and its matcher, so the recorder must outlive
    // whoever receives it. Without an argument, the usage pointer is null.
    DisplayNeighbours all(vy::UsageEvents* usage = nullptr) {
        DisplayNeighbours n;
        n.ddc = this;
        n.ddcMatcher = &matcher;
        n.brightness = this;
        n.brightnessBoost = this;
        n.volume = this;
        n.gamma = this;
        n.mirroredMode = this;
        n.colorMode = this;
        n.displayToggle = this;
        n.resolution = this;
        n.usage = usage;
        return n;
    }

    // Returns a copy taken under the lock, so readers can loop over it while new calls are logged.
    // The other readers go through here and must not lock for themselves, because the mutex is not
    // recursive.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The calls, without their times.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& c : calls()) out.push_back(c.what);
        return out;
    }
    // The calls made at `time`, in order.
    std::vector<std::string> namesAt(double time) const {
        std::vector<std::string> out;
        for (const auto& c : calls())
            if (c.time == time) out.push_back(c.what);
        return out;
    }
    // Compares the whole text, arguments included: "clearCache 2" is counted, while "clearCache"
    // alone finds nothing.
    std::size_t count(const std::string& what) const {
        const auto n = names();
        return static_cast<std::size_t>(std::count(n.begin(), n.end(), what));
    }
    // Empties only the log. Scripted answers, the last fingerprints and the manager pointer stay
    // as they were.
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // Scripted answers.
    std::map<DisplayID, std::string> locations;
    // Changes during a test: removeActiveAdjustment erases the display's entry, so later queries
    // find none.
    std::map<DisplayID, ActiveAdjustment> adjustments;
    // The displays with a dimming, and those with an image adjustment, to put back.
    std::set<DisplayID> dimmed, adjusted;
    bool rotationSucceeds = true;
    PairByIdentity matcher;
    // The arguments of the latest changedChannels call; each new call overwrites them.
    ChannelFingerprints lastPrevious, lastCurrent;
    // Not owned. Holds whatever setDisplayManager last passed, which may be null.
    DisplayManager* manager = nullptr;

    // DDCServiceCalls
    void invalidateAllChannelMappings() override { note("invalidateAllChannelMappings"); }
    void clearCache(DisplayID d) override { note("clearCache " + std::to_string(d)); }
    std::optional<std::string> channelLocation(DisplayID d) override {
        auto it = locations.find(d);
        return it == locations.end() ? std::nullopt : std::optional(it->second);
    }
    // A display counts as changed if it was added, removed or given another fingerprint. From {1:
    // a, 2: b} to {2: c, 3: d}, the first loop finds 2 and 3, and the second adds 1.
    std::set<DisplayID> changedChannels(const ChannelFingerprints& previous,
                                        const ChannelFingerprints& current) override {
        lastPrevious = previous;
        lastCurrent = current;
        std::set<DisplayID> changed;
        for (const auto& [id, fp] : current)
            if (auto it = previous.find(id); it == previous.end() || it->second != fp)
                changed.insert(id);
        for (const auto& [id, fp] : previous)
            if (!current.count(id)) changed.insert(id);
        return changed;
    }

    // BrightnessServiceCalls
    bool hasNativeBrightness(DisplayID d) override { return d == 1; }
    // The shared pointer is taken by value so that the coroutine frame keeps the display alive.
    Task<void> refreshBrightness(std::shared_ptr<DisplayInfo> display, bool animated) override {
        note("refreshBrightness " + std::to_string(display->displayID) +
             (animated ? " animated" : ""));
        co_return;
    }
    bool hasDimmingToReapply(const DisplayInfo& d) override { return dimmed.count(d.displayID); }
    void reapplySoftwareBrightnessIfNeeded(const std::shared_ptr<DisplayInfo>& d) override {
        note("reapplySoftwareBrightness " + std::to_string(d->displayID));
    }
    void invalidateDDCTopology(const std::set<DisplayID>& ids) override {
        note("invalidateDDCTopology " + idsOf(ids));
    }
    void invalidateDDCState(DisplayID d) override {
        note("invalidateDDCState " + std::to_string(d));
    }
    void migrateLegacySoftBrightnessIfNeeded(const DisplayList& list) override {
        note("migrateLegacySoftBrightness " + idsOf(list));
    }
    void startObservingNativeBrightness(const DisplayList& list) override {
        note("startObservingNativeBrightness " + idsOf(list));
    }

    // BrightnessBoostCalls
    void invalidate(DisplayID d) override { note("boostInvalidate " + std::to_string(d)); }

    // VolumeServiceCalls
    void refreshVolume(const std::shared_ptr<DisplayInfo>& d) override {
        note("refreshVolume " + std::to_string(d->displayID));
    }
    void emptyAudioOutputTies() override { note("emptyAudioOutputTies"); }
    // The prefix in the logged text tells which service was called, since several interfaces have
    // methods with similar names.
    void forgetDisplay(DisplayID d) override { note("volumeForget " + std::to_string(d)); }

    // GammaServiceCalls
    std::optional<ActiveAdjustment> activeAdjustment(DisplayID d) override {
        auto it = adjustments.find(d);
        return it == adjustments.end() ? std::nullopt : std::optional(it->second);
    }
    void removeActiveAdjustment(DisplayID d) override {
        adjustments.erase(d);
        note("removeActiveAdjustment " + std::to_string(d));
    }
    void applyFormula(DisplayID d) override { note("applyFormula " + std::to_string(d)); }
    void applyQuantizedTable(DisplayID d) override {
        note("applyQuantizedTable " + std::to_string(d));
    }
    void migrateLegacyStateIfNeeded(const DisplayList& list) override {
        note("migrateLegacyGamma " + idsOf(list));
    }
    bool hasAdjustmentToReapply(const DisplayInfo& d) override {
        return adjusted.count(d.displayID);
    }
    void reapplyIfNeeded(const std::shared_ptr<DisplayInfo>& d) override {
        note("gammaReapply " + std::to_string(d->displayID));
    }

    // MirroredModeCalls
    void reconcile(const std::set<DisplayID>& online) override {
        // Logged apart from the reconcile without arguments, which writes "toggleReconcile".
        note("mirrorReconcile " + idsOf(online));
    }
    Task<void> reapplySaved(std::shared_ptr<DisplayInfo> d) override {
        note("reapplySaved " + std::to_string(d->displayID));
        co_return;
    }
    void recoverStrandedMirrors() override { note("recoverStrandedMirrors"); }

    // ColorModeCalls
    void restoreAfterConnectionIfNeeded(const std::shared_ptr<DisplayInfo>& d) override {
        note("restoreColorMode " + std::to_string(d->displayID));
    }

    // DisplayToggleCalls
    void setDisplayManager(DisplayManager* m) override {
        manager = m;
        // Passing null is logged with its own text, so a test can tell detaching from attaching.
        note(m ? "setDisplayManager" : "setDisplayManager none");
    }
    void reconcile() override { note("toggleReconcile"); }
    void reapplyParkedIfDocked() override { note("reapplyParkedIfDocked"); }

    // ResolutionCalls
    Task<bool> performSetRotationAction(DisplayRotation r, DisplayID d) override {
        note("rotate " + std::to_string(d) + " " + std::to_string(rawValue(r)));
        // The flag is read when the task body gets here, so set it before the rotation is started.
        co_return rotationSucceeds;
    }

private:
    // The time is read and the entry appended under one lock, so calls from different threads
    // cannot land in the log out of time order.
    void note(std::string what) {
        std::lock_guard lock(mutex_);
        calls_.push_back({clock_.monotonic(), std::move(what)});
    }

    platform::Clock& clock_;
    // Mutable because the const reader calls() has to lock it.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// A simulated machine on a manual loop, the stores the inventory needs, and the fakes. The
// manager is made on demand, so a test can change the world first.
struct DisplayFixture : ::testing::Test {
    // Declared first, so it is destroyed last: members below take the loop or its clock by
    // reference.
    platform::ManualMainLoop loop;
    // Handed to the machine when that is first built, so edit it before anything calls machine().
    sim::World world = sim::defaultWorld();
    std::unique_ptr<sim::Machine> machinePtr;
    platform::UserDefaults defaults;
    ReconfigEvents reconfigEvents{loop};
    DisplayManagerAccessor accessor;
    RecordingNeighbours fakes{loop.clock()};
    lumaren::testing::RecordingUsageEvents usage;
    std::unique_ptr<DisplayManager> manager;

    // Built on first use and then kept, so later calls, including those from ws() and
    // dependencies(), reach the same machine.
    sim::Machine& machine() {
        if (!machinePtr) machinePtr = std::make_unique<sim::Machine>(loop.clock(), world);
        return *machinePtr;
    }
    platform::WindowServer& ws() { return machine().windowServer(); }

    DisplayManager::Dependencies dependencies(DisplayNeighbours neighbours, bool demo = false) {
        auto& m = machine();
        // The values are matched by position, so their order must follow the fields of
        // Dependencies.
        return DisplayManager::Dependencies{
            loop,     m.windowServer(), m.screens(), m.registry(), m.nativeBrightness(),
            defaults, reconfigEvents,   accessor,    neighbours,   demo};
    }
    // With every fake and the usage recorder.
    DisplayManager& makeManager() {
        // On a second call the new manager is constructed before the old one is destroyed, so for
        // a moment both exist.
        manager = std::make_unique<DisplayManager>(dependencies(fakes.all(&usage)));
        return *manager;
    }
    // As the app runs today: no neighbouring service at all.
    DisplayManager& makeBareManager() {
        manager = std::make_unique<DisplayManager>(dependencies({}));
        return *manager;
    }

    // Needs a manager made beforehand, as the pointer is not checked. Returns null when no listed
    // display has the ID.
    std::shared_ptr<DisplayInfo> display(DisplayID id) {
        for (const auto& d : manager->displays.get())
            if (d->displayID == id) return d;
        return nullptr;
    }
    // Lets background work and due jobs run without moving time.
    void settle() { loop.runUntilIdle(); }

    // Tasks still asleep stop at their next step once the manager is gone; letting their time
    // come frees them.
    void TearDown() override {
        // Must come before the time jump, so that woken tasks find the manager gone. The loop is
        // still alive here, because members are destroyed only after TearDown.
        manager.reset();
        loop.advance(60);
    }
};

// The value a task ends with, and when.
template <class T>
struct Outcome {
    std::optional<T> value;
    // Stays at -1 until the task ends, since 0 could be a real finishing time.
    double at = -1;
};

// The task and the shared outcome are taken by value, so the coroutine frame owns them across
// suspensions. The clock is a plain pointer and must outlive the task.
template <class T>
Task<void> capture(Task<T> task, std::shared_ptr<Outcome<T>> out, platform::Clock* clock) {
    // If the task throws, the lines below are skipped and the outcome stays empty.
    T value = co_await std::move(task);
    out->value = value;
    out->at = clock->monotonic();
}

// Does not wait for the task: the caller drives the loop and then checks value. A task started at
// time 5 that sleeps for 2 and returns true ends with value true and at 7.
template <class T>
std::shared_ptr<Outcome<T>> run(platform::MainLoop& loop, Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    capture<T>(std::move(task), out, &loop.clock()).detach(loop);
    return out;
}

}  // namespace lumaren::displaytest
