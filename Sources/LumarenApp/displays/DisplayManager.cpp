/*
 * Keeps the list of connected displays in step with the window server and steers the neighbouring
 * services around each change. Reports enter through displayReconfigCallback(), which filters them
 * and posts them to the main loop, where handleReconfiguration() chooses between a full rebuild
 * and a lighter refresh of modes and bounds. refreshDisplays() does the rebuild: it clears state
 * for displays that left, keeps the objects of those that stayed, publishes the new list and
 * starts follow-up coroutines for new arrivals. Follow-ups that touch brightness or the picture
 * first check that their display is still listed. Neighbour services may be null, so calls to them
 * are guarded.
 */
#include "LumarenApp/displays/DisplayManager.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "LumarenApp/displays/OnBackground.hpp"
#include "LumarenApp/displays/ScreenLookup.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::Task;

// What the window server's callback reaches: it only forwards to the main loop, and is cut off
// before the manager goes away.
struct DisplayManager::CallbackBridge {
    // Guards manager: the callback reads it and the destructor clears it under this lock, so a
    // callback sees either a live manager or null.
    std::mutex mutex;
    DisplayManager* manager = nullptr;
    platform::MainLoop* loop = nullptr;
    // Copied into each posted job, because a job can still be queued when the manager is
    // destroyed, long after the callback has released the mutex.
    std::weak_ptr<int> alive;
};

namespace {

// Follow-ups end with the display's stay: one that left (even if it came back since, as a new
// object) gets no more brightness work, which would only make its services note it again.
// The manager outlives its follow-ups.
bool isListed(const DisplayManager& manager, const std::shared_ptr<DisplayInfo>& display) {
    // Compares the shared pointers, not the display numbers, which is what makes a returned
    // display's new object count as a different one.
    const auto& list = manager.displays.get();
    return std::find(list.begin(), list.end(), display) != list.end();
}

// Needs a non-null brightness service; startFollowUps() starts it only when there is one. The
// display is taken by value so that the coroutine keeps it alive while suspended.
Task<void> refreshBrightnessNow(const DisplayManager& manager, BrightnessServiceCalls* brightness,
                                std::shared_ptr<DisplayInfo> display) {
    if (!isListed(manager, display)) co_return;
    auto refresh = brightness->refreshBrightness(display, false);
    co_await std::move(refresh);
}

// An external display often answers only once it has settled, so it is read again later.
Task<void> refreshAgainLater(const DisplayManager& manager, BrightnessServiceCalls* brightness,
                             VolumeServiceCalls* volume, std::shared_ptr<DisplayInfo> display) {
    co_await platform::sleepFor(3.0);
    if (!isListed(manager, display)) co_return;
    if (brightness) {
        auto refresh = brightness->refreshBrightness(display, false);
        co_await std::move(refresh);
    }
    if (volume) volume->refreshVolume(display);
}

// The saved mirroring is put back only after loadDetails() has finished, so the mode list is
// filled by then. The built-in display is left out.
Task<void> loadDetailsThenMirroring(MirroredModeCalls* mirroredMode,
                                    std::shared_ptr<DisplayInfo> display) {
    auto load = display->loadDetails();
    co_await std::move(load);
    if (mirroredMode && !display->isBuiltin.get()) {
        auto reapply = mirroredMode->reapplySaved(display);
        co_await std::move(reapply);
    }
}

// Software brightness and the image adjustment go on once the new display has settled. With a
// dimming or an adjustment to put back the display is not yet as the app leaves it: no rest until
// then. Without one there is nothing to wait for.
Task<void> reapplyPictureLater(const DisplayManager& manager, BrightnessServiceCalls* brightness,
                               GammaServiceCalls* gamma, std::shared_ptr<DisplayInfo> display) {
    // Held in the coroutine's frame, so it lasts through the wait and the reapplying, and is let
    // go on the early return as well. It stays empty when there is nothing to put back.
    platform::Motion::Token settling;
    if ((brightness && brightness->hasDimmingToReapply(*display)) ||
        (gamma && gamma->hasAdjustmentToReapply(*display)))
        settling = platform::Motion::Token::start();
    co_await platform::sleepFor(0.3);
    if (!isListed(manager, display)) co_return;
    if (brightness) brightness->reapplySoftwareBrightnessIfNeeded(display);
    if (gamma) gamma->reapplyIfNeeded(display);
}

Task<void> refreshCurrentMode(std::shared_ptr<const DisplayInfo::Context> context,
                              std::shared_ptr<DisplayInfo> display) {
    const auto id = display->displayID;
    // The background job captures just the shared context and the number. The DisplayInfo belongs
    // to the main loop and is written only after the await.
    auto read = onBackground<std::optional<DisplayMode>>(
        [context, id] { return DisplayMode::currentMode(context->windowServer, id); });
    std::optional<DisplayMode> mode = co_await std::move(read);
    display->currentDisplayMode.set(mode);
}

}  // namespace

DisplayManager::DisplayManager(Dependencies d)
    : loop_(d.loop),
      windowServer_(d.windowServer),
      screens_(d.screens),
      reconfigEvents_(d.reconfigEvents),
      accessor_(d.accessor),
      neighbours_(d.neighbours),
      demoMode_(d.demoMode) {
    auto luminance = std::make_shared<DisplayLuminanceService>(
        d.windowServer, d.registry, d.nativeBrightness, d.loop.clock(), d.neighbours.ddcMatcher);
    context_ = std::make_shared<const DisplayInfo::Context>(
        DisplayInfo::Context{d.loop, d.windowServer, d.screens, d.defaults, std::move(luminance),
                             d.neighbours.brightness, d.demoMode});

    // Demonstration mode stops here: with no callback registered and no observer connected,
    // callbackContext_ stays null, which the destructor relies on.
    if (demoMode_) {
        displays.set(
            {DisplayInfo::makeDemo(context_, true), DisplayInfo::makeDemo(context_, false)});
        return;
    }
    // Comes before the first rebuild, since refreshDisplays() already calls the toggle service.
    if (neighbours_.displayToggle) neighbours_.displayToggle->setDisplayManager(this);
    refreshDisplays();

    // The bridge is filled in completely before it is registered, as a report may arrive from then
    // on.
    callbackContext_ = std::make_shared<CallbackBridge>();
    callbackContext_->manager = this;
    callbackContext_->loop = &loop_;
    callbackContext_->alive = alive_;
    // A failed registration leaves the list as built; nothing more can be done about it.
    (void)windowServer_.addReconfigCallback(&DisplayManager::displayReconfigCallback,
                                            callbackContext_.get());

    screenParamsObserver_ =
        screens_.observeParameters(loop_, [this, alive = std::weak_ptr(alive_)] {
            // Posts the refresh instead of running it inside the notification, and checks alive
            // again because the manager may be gone by the time the job runs.
            loop_.post([this, alive] {
                if (!alive.expired()) refreshDisplayNames();
            });
        });
}

DisplayManager::~DisplayManager() {
    // Order matters: unregister first, then clear the pointer under the mutex. A callback already
    // holding the mutex finishes before the manager goes away, and one still waiting for it finds
    // null. Jobs already posted are stopped by alive_ instead.
    if (callbackContext_) {
        (void)windowServer_.removeReconfigCallback(&DisplayManager::displayReconfigCallback,
                                                   callbackContext_.get());
        std::lock_guard lock(callbackContext_->mutex);
        callbackContext_->manager = nullptr;
    }
    screenParamsObserver_.disconnect();
    if (!demoMode_ && neighbours_.displayToggle)
        neighbours_.displayToggle->setDisplayManager(nullptr);
}

bool DisplayManager::isOwnMirrorDisplay(platform::WindowServer& ws, DisplayID display) {
    // The serial is asked for only when the vendor matches.
    return ws.vendorNumber(display) == kMirrorVendor && ws.serialNumber(display) == kMirrorSerial;
}

void DisplayManager::displayReconfigCallback(DisplayID display, std::uint32_t flags,
                                             void* userInfo) {
    if (!userInfo) return;
    // Drops reports without a handled flag and those that only announce the start of a change. For
    // example, 0x08 is within 0x3E but not within 0x32, so it passes here and later refreshes
    // modes only, while 0x10 is in both and leads to a rebuild.
    if (!(flags & kHandledFlags) || (flags & platform::ReconfigFlag::begin)) return;
    auto* bridge = static_cast<CallbackBridge*>(userInfo);
    std::lock_guard lock(bridge->mutex);
    if (!bridge->manager) return;
    bridge->loop->post([manager = bridge->manager, alive = bridge->alive, display, flags] {
        if (!alive.expired()) manager->handleReconfiguration(display, flags);
    });
}

// Runs on the main loop for each report that passed the filter. The event is resolved before the
// list is rebuilt, so at that moment displays still holds the previous state. The mirror and
// unmirror flags count only together with a rebuild flag; without one, the else branch refreshes
// the modes anyway.
void DisplayManager::handleReconfiguration(DisplayID display, std::uint32_t flags) {
    reconfigEvents_.resolve(display, flags);
    if (flags & kRebuildFlags) {
        refreshDisplays();
        // Joining or leaving a mirror set changes the size a display looks like, not its mode.
        if (flags & (platform::ReconfigFlag::mirror | platform::ReconfigFlag::unmirror))
            refreshExistingDisplayModes();
        // Has to follow refreshDisplays(), which creates the object searched for here. The app's
        // own mirror display is never in the list, so nothing is restored for it.
        if (flags & platform::ReconfigFlag::add) {
            for (const auto& info : displays.get())
                if (info->displayID == display) {
                    if (neighbours_.colorMode)
                        neighbours_.colorMode->restoreAfterConnectionIfNeeded(info);
                    break;
                }
        }
    } else {
        refreshExistingDisplayModes();
    }
}

void DisplayManager::start(Task<void> task) {
    tasks_.start(loop_, std::move(task));
}

// Safe to call repeatedly: displays that stayed keep their objects, and only new ones get
// follow-ups. The order of the steps is part of the contract: stale DDC mappings and the state of
// departed displays go first, then the new list is published, and only then do services that work
// on the listed displays run.
void DisplayManager::refreshDisplays() {
    if (demoMode_) return;
    const auto& n = neighbours_;
    const auto read = windowServer_.onlineDisplays();
    if (!read) {
        // A list that can't be read says nothing about which displays left: keep them, and the
        // neighbours' state, and look again shortly. An empty list that was read still counts.
        static const platform::Log log("display");
        log.error("the online display list could not be read; keeping ", displays.get().size(),
                  " display(s) and reading again in ", kFailedReadRetry, " s");
        // At most one retry waits at a time, however many reads fail meanwhile. The flag is
        // cleared before the retry reads again, so that another failure can schedule the next one.
        if (!retryPending_) {
            retryPending_ = true;
            loop_.postAfter(kFailedReadRetry, [this, alive = std::weak_ptr(alive_)] {
                if (alive.expired()) return;
                retryPending_ = false;
                refreshDisplays();
            });
        }
        return;
    }
    if (n.ddc) n.ddc->invalidateAllChannelMappings();
    if (n.volume) n.volume->emptyAudioOutputTies();

    const auto& listed = *read;
    // Taken from the list as last published. On the first call it is empty, so no display counts
    // as departed and each one listed is treated as new.
    std::set<DisplayID> previous;
    for (const auto& info : displays.get()) previous.insert(info->displayID);
    const std::set<DisplayID> online(listed.begin(), listed.end());

    // Runs after the channel mappings were invalidated above, so the locations in the new
    // fingerprints are asked for afresh.
    invalidateDDCTopologyForChangedChannels(online);

    // Per-display state in the services is keyed by display number. Clearing it here keeps a later
    // display from inheriting it under the same number.
    for (const auto id : previous) {
        if (online.count(id)) continue;
        if (n.ddc) n.ddc->clearCache(id);
        if (n.brightness) n.brightness->invalidateDDCState(id);
        if (n.gamma) n.gamma->removeActiveAdjustment(id);
        if (n.brightnessBoost) n.brightnessBoost->invalidate(id);
        if (n.volume) n.volume->forgetDisplay(id);
    }

    if (n.mirroredMode) n.mirroredMode->reconcile(online);

    // Reusing the object keeps its published values and its observers, and lets follow-ups still
    // under way find their display in the list.
    std::map<DisplayID, std::shared_ptr<DisplayInfo>> existing;
    for (const auto& info : displays.get()) existing[info->displayID] = info;

    DisplayList list;
    DisplayList added;
    for (const auto id : listed) {
        if (isOwnMirrorDisplay(windowServer_, id)) continue;
        if (auto it = existing.find(id); it != existing.end()) {
            list.push_back(it->second);
        } else {
            auto info = DisplayInfo::make(context_, id);
            list.push_back(info);
            added.push_back(std::move(info));
        }
    }
    // Must come before startFollowUps(): the follow-ups look their display up in displays and
    // would give up if it were not there yet.
    displays.set(list);
    accessor_.displays = list;

    if (n.gamma) n.gamma->migrateLegacyStateIfNeeded(list);
    if (n.brightness) n.brightness->migrateLegacySoftBrightnessIfNeeded(list);

    for (const auto& info : added) startFollowUps(info);

    // Only displays that were already listed need this; those added in this pass were just read by
    // make() and get their picture from reapplyPictureLater().
    for (const auto& info : list) {
        if (!previous.count(info->displayID)) continue;
        info->bounds.set(windowServer_.bounds(info->displayID));
        info->isMain.set(windowServer_.isMain(info->displayID));
        reapplyActiveAdjustment(info->displayID);
    }

    if (n.displayToggle) {
        n.displayToggle->reconcile();
        n.displayToggle->reapplyParkedIfDocked();
    }
    if (n.mirroredMode) n.mirroredMode->recoverStrandedMirrors();
    if (n.brightness) n.brightness->startObservingNativeBrightness(displays.get());
}

// Starts independent tasks that may finish in any order. An external display with both services
// gets one brightness and volume refresh now and another about 3 seconds later; the picture is put
// back after 0.3 seconds. The width and height reported are those read when the object was made,
// as the details are not loaded yet.
void DisplayManager::startFollowUps(const std::shared_ptr<DisplayInfo>& info) {
    const auto& n = neighbours_;
    if (n.usage)
        n.usage->event(vy::Events::display_inventory, {{"vendor_id", info->vendorNumber},
                                                       {"product_id", info->modelNumber},
                                                       {"width", info->pixelWidth.get()},
                                                       {"height", info->pixelHeight.get()},
                                                       {"built_in", info->isBuiltin.get()}});
    if (n.brightness) start(refreshBrightnessNow(*this, n.brightness, info));
    if (n.volume) n.volume->refreshVolume(info);
    if (!info->isBuiltin.get() && (n.brightness || n.volume))
        start(refreshAgainLater(*this, n.brightness, n.volume, info));
    start(loadDetailsThenMirroring(n.mirroredMode, info));
    if (n.brightness || n.gamma) start(reapplyPictureLater(*this, n.brightness, n.gamma, info));
}

// Puts a running image adjustment back after a rebuild; a paused one is left alone. More than 255
// quantization levels counts as no visible stepping and uses the formula, so 256 takes the
// formula, while 255 or 64 takes the table.
void DisplayManager::reapplyActiveAdjustment(DisplayID display) {
    auto* gamma = neighbours_.gamma;
    if (!gamma) return;
    const auto active = gamma->activeAdjustment(display);
    if (!active || active->isPaused) return;
    if (active->quantizationLevels > 255)
        gamma->applyFormula(display);
    else
        gamma->applyQuantizedTable(display);
}

// Identifies what is connected and where. Vendor 10, model 20 and serial 30 with no known location
// give "10/20/30/". The location is what separates two displays that report the same three
// numbers, or shows that one display moved to another channel.
std::string DisplayManager::externalChannelFingerprint(DisplayID display) {
    std::string location;
    if (neighbours_.ddc) location = neighbours_.ddc->channelLocation(display).value_or("");
    return std::to_string(windowServer_.vendorNumber(display)) + "/" +
           std::to_string(windowServer_.modelNumber(display)) + "/" +
           std::to_string(windowServer_.serialNumber(display)) + "/" + location;
}

// Compares the external displays' fingerprints with those of the last rebuild and has the
// brightness service forget the channels that changed. The new set replaces the old one even when
// there is no DDC service to compare them, so the stored fingerprints match the latest rebuild.
void DisplayManager::invalidateDDCTopologyForChangedChannels(const std::set<DisplayID>& online) {
    ChannelFingerprints current;
    for (const auto id : online) {
        if (windowServer_.isBuiltin(id) || isOwnMirrorDisplay(windowServer_, id)) continue;
        current[id] = externalChannelFingerprint(id);
    }
    std::set<DisplayID> changed;
    if (neighbours_.ddc)
        changed = neighbours_.ddc->changedChannels(externalChannelFingerprints_, current);
    externalChannelFingerprints_ = std::move(current);
    if (!changed.empty() && neighbours_.brightness)
        neighbours_.brightness->invalidateDDCTopology(changed);
}

void DisplayManager::refreshExistingDisplayModes() {
    for (const auto& info : displays.get()) {
        info->isMain.set(windowServer_.isMain(info->displayID));
        // A new mode gives the display a new size in the layout: the arrangement is drawn and
        // dropped from these bounds.
        info->bounds.set(windowServer_.bounds(info->displayID));
        start(refreshCurrentMode(context_, info));
    }
}

// The built-in display keeps the name it was given, and so does an external one that has no screen
// at the moment. A name is set only when it differs.
void DisplayManager::refreshDisplayNames() {
    for (const auto& info : displays.get()) {
        if (info->isBuiltin.get()) continue;
        const auto screen = screenFor(screens_, info->displayID);
        if (!screen) continue;
        if (screen->localizedName != info->name.get()) info->name.set(screen->localizedName);
    }
}

// The weak alive pointer is copied to a local because the manager may be destroyed during an
// await; after that no member may be touched, so each await is followed by a check. In that case
// the result is still returned, but no usage is reported and no rebuild happens. Without a
// resolution service ok stays false, which is reported as a failed rotation.
Task<bool> DisplayManager::rotate(std::shared_ptr<DisplayInfo> display, DisplayRotation rotation) {
    const std::weak_ptr<int> alive = alive_;
    const auto id = display->displayID;
    const double since = loop_.uptime();
    bool ok = false;
    if (neighbours_.resolution) {
        auto rotating = neighbours_.resolution->performSetRotationAction(rotation, id);
        ok = co_await std::move(rotating);
        if (alive.expired()) co_return ok;
    }
    if (neighbours_.usage) neighbours_.usage->action(vy::ActionName::rotation, ok, since);
    // Only a successful rotation reloads the details and the current mode, whereas the rebuild
    // below runs either way.
    if (ok) {
        auto load = display->loadDetails();
        co_await std::move(load);
        if (alive.expired()) co_return ok;
        display->currentDisplayMode.set(DisplayMode::currentMode(windowServer_, id));
    }
    refreshDisplays();
    co_return ok;
}

}  // namespace lumaren
