/*
 * Lists a display's resolutions, refresh rates and slider sizes, and turns picks from them into
 * mode switches. The lists are built on demand; a new mode list or a new current mode drops both
 * caches and then emits `changed`. Each pick ends in switchTo(), where isSwitching_ lets one
 * runSwitch() coroutine run at a time. Smooth scaling has its own coroutine, guarded by
 * smoothBusy, which changes the override, waits for the display and then reads the outcome from
 * its mode list. Both coroutines hold a shared_ptr to the controller, so a shared_ptr must own it
 * before either starts.
 */
#include "LumarenApp/views/modes/DisplayModeController.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "LumarenApp/displays/RefreshRateFormat.hpp"
#include "LumarenApp/displays/VariableRefreshRange.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

using platform::Task;

namespace {

// Whole degrees, halves away from zero; a reading that is no number counts as none.
long roundedDegrees(double degrees) {
    // lround has no defined result for NaN or infinity, so those are caught first and read as
    // unrotated.
    return std::isfinite(degrees) ? std::lround(degrees) : 0;
}

// A rate of 0 on either side matches anything; mirroredSizeEntry() makes such modes. The bound is
// strict: 59.94 and 60 match, 59 and 60 do not.
bool rateMatches(const DisplayMode& candidate, const DisplayMode& current) {
    return candidate.refreshRate == 0 || current.refreshRate == 0 ||
           std::abs(candidate.refreshRate - current.refreshRate) < 1.0;
}

// The first mode of each size, in list order.
std::vector<DisplayMode> firstOfEachSize(const std::vector<DisplayMode>& modes) {
    std::vector<DisplayMode> out;
    std::unordered_set<std::string> seen;
    // insert() reports true only for a key not seen before, so the order of the input decides
    // which mode stands for a size. Both callers sort by rate first for that reason.
    for (const auto& m : modes)
        if (seen.insert(ModeShape::sizeKey(m.width, m.height)).second) out.push_back(m);
    return out;
}

}  // namespace

// make_shared builds the object from outside the class, so the constructor has to be public; the
// private Passkey marks make() as the way in. Without an owning shared_ptr, shared_from_this()
// would throw on the first switch.
std::shared_ptr<DisplayModeController> DisplayModeController::make(
    std::shared_ptr<DisplayInfo> display, DisplayManager& displayManager, Services services) {
    return std::make_shared<DisplayModeController>(Passkey{}, std::move(display), displayManager,
                                                   std::move(services));
}

// The parameter `display` hides the member and is already moved from when the body runs, so the
// body must go through this->display.
DisplayModeController::DisplayModeController(Passkey, std::shared_ptr<DisplayInfo> display,
                                             DisplayManager& displayManager, Services services)
    : display(std::move(display)), displayManager(displayManager), services_(std::move(services)) {
    // Only changes count: the values the display holds now are what the caches will be built
    // from. The connections go with the controller.
    modesRelay_ = this->display->availableModes.didChange.connect(
        [this](const std::vector<DisplayMode>&) { modesChanged(); });
    currentRelay_ = this->display->currentDisplayMode.didChange.connect(
        [this](const std::optional<DisplayMode>&) { modesChanged(); });
}

// The caches go before the signal, so a listener that asks for a list while `changed` is emitted
// gets a rebuilt one. References handed out earlier by resolutionGroups() and sliderModes() are
// dead from here on. vrrMinimumRate_ stays, as it depends on the vendor and model numbers and not
// on the modes.
void DisplayModeController::modesChanged() {
    cachedGroups_.reset();
    cachedSliderModes_.reset();
    changed.emit();
}

// ---- Resolution and refresh-rate lists ----

const std::vector<ResolutionGroup>& DisplayModeController::resolutionGroups() {
    // An empty result is cached too, since the optional and not the vector's size says whether the
    // list was computed.
    if (!cachedGroups_)
        cachedGroups_ = computeResolutionGroups(
            display->availableModes.get(), display->currentDisplayMode.get(),
            display->isBuiltin.get(), display->nativeResolution());
    return *cachedGroups_;
}

// Matches by mode id, not by size, and returns a copy that outlives a cache drop. With no current
// mode, or one in no group, refreshRows() gives an empty list and selectResolution() takes any
// non-empty group as a new pick.
std::optional<ResolutionGroup> DisplayModeController::currentGroup() {
    const auto& groups = resolutionGroups();
    const auto& current = display->currentDisplayMode.get();
    if (!current) return std::nullopt;
    for (const auto& g : groups)
        for (const auto& m : g.modes)
            if (m.id == current->id) return g;
    return std::nullopt;
}

std::vector<DisplayMode> DisplayModeController::refreshRows() {
    const auto group = currentGroup();
    if (!group) return {};
    return refreshRows(group->modes, display->currentDisplayMode.get(),
                       [this](const DisplayMode& m) { return refreshLabel(m); });
}

std::vector<DisplayMode> DisplayModeController::refreshRows(
    const std::vector<DisplayMode>& modes, const std::optional<DisplayMode>& current,
    const std::function<std::string(const DisplayMode&)>& label) {
    // The two vectors run in step: labels[i] is the text of rows[i], so a position found in one
    // addresses the other.
    std::vector<DisplayMode> rows;
    std::vector<std::string> labels;
    for (const auto& m : modes) {
        auto text = label(m);
        const auto at = std::find(labels.begin(), labels.end(), text);
        if (at == labels.end()) {
            rows.push_back(m);
            labels.push_back(std::move(text));
        } else if (ModeShape::isCurrent(m, current)) {
            // Replaced in place, so the row keeps its position. If A, B and C are labelled 60, 60
            // and 50 and B is current, A goes in first, B takes its place, and the result is B, C.
            rows[static_cast<std::size_t>(at - labels.begin())] = m;
        }
    }
    return rows;
}

std::string DisplayModeController::refreshLabel(const DisplayMode& mode) {
    // Only a variable mode needs the minimum, so fixed rates never cause a registry lookup.
    const auto minimum = mode.isVariableRefresh ? vrrMinimumRate() : std::nullopt;
    return refreshLabel(mode, display->isBuiltin.get(), minimum, services_.texts);
}

std::string DisplayModeController::refreshLabel(const DisplayMode& mode, bool builtin,
                                                std::optional<int> variableMinimum,
                                                const ModeTexts& texts) {
    // Rounded before the test: 119.88 becomes 120 and passes, 119.4 becomes 119 and does not. This
    // comes before the variable-refresh test, so a fast built-in mode never shows a range.
    if (builtin && std::lround(mode.refreshRate) > 119) return "ProMotion";
    const auto rate = RefreshRateFormat::label(mode.refreshRate);
    if (!mode.isVariableRefresh) return rate;
    if (!variableMinimum) return ModeTexts::fill(texts.variableUpTo, {rate});
    return ModeTexts::fill(texts.variableRange, {std::to_string(*variableMinimum), rate});
}

std::optional<int> DisplayModeController::vrrMinimumRate() {
    // The outer optional says whether the registry was asked, the inner one what it answered. A
    // display without a known minimum is therefore asked once and not on each label.
    if (!vrrMinimumRate_)
        vrrMinimumRate_ = VariableRefreshRange::minimumRate(
            services_.registry, display->vendorNumber, display->modelNumber);
    return *vrrMinimumRate_;
}

// The result refers into `group`, which must outlive it and must not be empty, because front() of
// an empty vector is undefined; selectResolution() checks that first. With 60 Hz current and a
// group of 120, 59.94 and 50, the 59.94 mode is returned.
const DisplayMode& DisplayModeController::targetMode(const ResolutionGroup& group,
                                                     const std::optional<DisplayMode>& current) {
    if (current)
        for (const auto& m : group.modes)
            if (rateMatches(m, *current)) return m;
    return group.modes.front();
}

void DisplayModeController::selectResolution(const ResolutionGroup& group) {
    if (group.modes.empty()) return;
    if (const auto current = currentGroup(); current && current->id() == group.id()) return;
    if (pendingResolutionID.get()) return;
    const DisplayMode target = targetMode(group, display->currentDisplayMode.get());
    // Set before switchTo(), which calls the callback at once when another switch is running. In
    // the other order the id would be set after its clearing and the row would spin on, blocking
    // later picks.
    pendingResolutionID = group.id();
    // The switch holds the controller until it ends, so `this` outlives the call.
    switchTo(target, [this] { pendingResolutionID = std::nullopt; });
}

// The mode is taken exactly as picked, with no matching of rates as in selectResolution(). Picking
// the current mode does nothing.
void DisplayModeController::selectRefresh(const DisplayMode& mode) {
    if (const auto& current = display->currentDisplayMode.get(); current && current->id == mode.id)
        return;
    if (pendingRefreshID.get()) return;
    pendingRefreshID = mode.id;
    switchTo(mode, [this] { pendingRefreshID = std::nullopt; });
}

void DisplayModeController::switchTo(const DisplayMode& mode, std::function<void()> done) {
    if (isSwitching_) {
        // Dropped: the pending row's spinner shows for an instant and goes again.
        if (done) done();
        return;
    }
    // Raised before the task starts, so a second pick is refused whether the task runs at once or
    // later. runSwitch() lowers it as its last step.
    isSwitching_ = true;
    start(runSwitch(shared_from_this(), mode, std::move(done)));
}

void DisplayModeController::start(Task<void> task) {
    if (services_.tasks)
        services_.tasks->start(services_.loop, std::move(task));
    else
        task.detach(services_.loop);
}

// `since` is the uptime at which the action began, not a duration. Without a usage object nothing
// is reported.
void DisplayModeController::report(const char* action, bool success, double since) {
    if (services_.usage) services_.usage->action(action, success, since);
}

// Each try is reported on its own, so a switch that succeeds on its retry leaves one failed and
// one successful "resolution" event. `self` is taken by value to keep the controller alive while
// the call is suspended.
Task<bool> DisplayModeController::setModeOnce(std::shared_ptr<DisplayModeController> self,
                                              DisplayMode mode) {
    auto& s = self->services_;
    const double since = s.loop.uptime();
    auto attempt = s.resolution.performSetDisplayModeAction(mode, self->display->displayID);
    const bool ok = co_await std::move(attempt);
    self->report("resolution", ok, since);
    co_return ok;
}

// A static coroutine with by-value parameters: its frame owns the controller, the mode and the
// callback, so the caller's references may end while it is suspended. Success and failure both
// reach the common end, which releases the row and the switch flag.
Task<void> DisplayModeController::runSwitch(std::shared_ptr<DisplayModeController> self,
                                            DisplayMode mode, std::function<void()> done) {
    auto& s = self->services_;
    const auto id = self->display->displayID;
    bool ok = false;
    // Declared out here so that a token taken for the retry lasts to the end of the coroutine,
    // past the update of the display's mode below.
    platform::Motion::Token retrying;
    if (mode.id < 0) {
        // A size beyond the display's own, shown through a mirror display.
        const double since = s.loop.uptime();
        auto apply = s.mirroredMode.performApplyAction(self->display, mode.width, mode.height);
        ok = co_await std::move(apply);
        self->report("mirror_hidpi", ok, since);
    } else {
        // An ordinary mode ends any mirrored size first, and forgets the remembered one.
        bool mirrorEnded = true;
        // mirrorEnded starts out true, so a display without a mirror goes straight on. If the
        // restore fails, no mode is tried, the remembered size is kept and the error is shown.
        if (s.mirroredMode.isShownThroughMirror(id)) {
            auto restore = s.mirroredMode.restore(id);
            mirrorEnded = co_await std::move(restore);
        }
        if (mirrorEnded) {
            s.mirroredMode.forgetSaved(*self->display);
            auto first = setModeOnce(self, mode);
            ok = co_await std::move(first);
            if (!ok) {
                // The row's mark and the display's mode wait for the retry: no rest before.
                retrying = platform::Motion::Token::start();
                co_await platform::sleepFor(kRetryDelay);
                auto second = setModeOnce(self, mode);
                ok = co_await std::move(second);
            }
        }
    }
    if (ok) {
        // The assignment reaches modesChanged() through currentRelay_, so the lists are rebuilt
        // around the new mode. After a mirrored switch the current mode has a negative id, the one
        // mirroredSizeEntry() gave it.
        self->display->currentDisplayMode = mode;
        self->errorMessage = std::nullopt;
    } else {
        self->showError(
            ModeTexts::fill(s.texts.switchFailed,
                            {std::to_string(mode.width) + "\u00D7" + std::to_string(mode.height)}));
    }
    // The pending id is cleared while isSwitching_ is still set, so a pick made in answer to that
    // change is dropped and cannot start inside this switch.
    if (done) done();
    self->isSwitching_ = false;
}

void DisplayModeController::showError(std::string text) {
    errorMessage = std::move(text);
    // Each message gets its own number. With failures at 0 s and 2 s, the timer at 3 s holds 1,
    // finds 2 and leaves the text; the one at 5 s clears it. The weak pointer keeps a waiting
    // timer from prolonging the controller's life.
    const auto token = ++errorToken_;
    services_.loop.postAfter(kErrorDuration, [weak = weak_from_this(), token] {
        auto self = weak.lock();
        // A newer failure owns the field now; its own timer clears it.
        if (self && self->errorToken_ == token) self->errorMessage = std::nullopt;
    });
}

// ---- Looks-like slider and smooth scaling ----

double DisplayModeController::rotationDegrees() const {
    return services_.windowServer.rotation(display->displayID);
}

LogicalSize DisplayModeController::orientedNativeSize(DisplayInfo::Resolution native,
                                                      double rotationDegrees) {
    // Rounding first lets 89.9 count as 90. Multiples of 180 keep the sides and other angles swap
    // them: 3840 × 2160 at 90 degrees gives 2160 × 3840, and -90 does the same because its
    // remainder is -90, not 0.
    if (roundedDegrees(rotationDegrees) % 180 == 0) return {native.width, native.height};
    return {native.height, native.width};
}

LogicalSize DisplayModeController::orientedNativeSize() const {
    return orientedNativeSize(display->nativeResolution(), rotationDegrees());
}

// The negated width serves as the id, and its sign is how runSwitch() and applySmooth() tell these
// entries from ordinary modes, so the width must be above 0. A size of 3008 × 1692 gets id -3008
// and 6016 × 3384 pixels.
DisplayMode DisplayModeController::mirroredSizeEntry(LogicalSize size) {
    DisplayMode m;
    m.id = -size.width;
    m.width = size.width;
    m.height = size.height;
    m.pixelWidth = 2 * size.width;
    m.pixelHeight = 2 * size.height;
    m.refreshRate = 0;
    m.isHiDPI = true;
    return m;
}

std::vector<DisplayMode> DisplayModeController::builtinLooksLikeModes(
    const std::vector<DisplayMode>& modes, DisplayInfo::Resolution native) {
    std::vector<DisplayMode> picked;
    for (const auto& m : modes)
        if (m.isHiDPI && ModeShape::hasNativeShape(m.width, m.height, native)) picked.push_back(m);
    // Sorting by rate first makes firstOfEachSize() keep the fastest mode of each size: of 1512 ×
    // 982 at 60 and 120 Hz, the 120 Hz one stays. The second sort then puts the sizes in slider
    // order, narrowest first.
    std::stable_sort(picked.begin(), picked.end(), [](const DisplayMode& a, const DisplayMode& b) {
        return a.refreshRate > b.refreshRate;
    });
    auto out = firstOfEachSize(picked);
    std::stable_sort(out.begin(), out.end(),
                     [](const DisplayMode& a, const DisplayMode& b) { return a.width < b.width; });
    return out;
}

std::vector<DisplayMode> DisplayModeController::smoothModes(
    const std::vector<DisplayMode>& modes, DisplayInfo::Resolution native,
    const std::vector<LogicalSize>& beyond) {
    const int nW = native.width, nH = native.height;
    // When the native size exists as a plain mode, that mode takes the native stop and the HiDPI
    // mode of the same size is left out below.
    const bool plainNative = std::any_of(modes.begin(), modes.end(), [&](const DisplayMode& m) {
        return m.width == nW && m.height == nH && !m.isHiDPI;
    });
    std::vector<DisplayMode> picked;
    for (const auto& m : modes) {
        if (!ModeShape::hasNativeOrientation(m.width, m.height, native) ||
            !ModeShape::hasNativeShape(m.width, m.height, native))
            continue;
        const bool isNativeSize = m.width == nW && m.height == nH;
        // For a native 2560 × 1440, HiDPI sizes count from 1280 wide upwards, while a plain mode
        // counts only at exactly 2560 × 1440.
        const bool wanted =
            m.isHiDPI ? m.width >= nW / 2 && !(isNativeSize && plainNative) : isNativeSize;
        if (wanted) picked.push_back(m);
    }
    // Puts the fastest mode of a size ahead of its slower ones, so that is the one
    // firstOfEachSize() keeps.
    std::stable_sort(picked.begin(), picked.end(), [](const DisplayMode& a, const DisplayMode& b) {
        if (a.isHiDPI != b.isHiDPI) return a.isHiDPI;
        return a.refreshRate > b.refreshRate;
    });
    auto out = firstOfEachSize(picked);
    // Added after the duplicates are removed, so `beyond` should hold only sizes not listed yet.
    // The last sort moves them to their place by width.
    for (const auto& size : beyond) out.push_back(mirroredSizeEntry(size));
    std::stable_sort(out.begin(), out.end(), [](const DisplayMode& a, const DisplayMode& b) {
        if (a.width != b.width) return a.width < b.width;
        return a.height < b.height;
    });
    return out;
}

bool DisplayModeController::smoothModesPresent(const std::vector<DisplayMode>& modes,
                                               DisplayInfo::Resolution native,
                                               double rotationDegrees) {
    const auto oriented = orientedNativeSize(native, rotationDegrees);
    auto sizes = smoothScaledLogicalSizes(oriented.width, oriented.height, 0.5);
    // Only sizes narrower than the native one tell anything about the in-between sizes; if none is
    // left, the answer is no.
    std::erase_if(sizes, [&](const LogicalSize& s) { return s.width >= oriented.width; });
    if (sizes.empty()) return false;
    std::unordered_set<std::string> hidpi, plain;
    for (const auto& m : modes)
        (m.isHiDPI ? hidpi : plain).insert(ModeShape::sizeKey(m.width, m.height));
    // The wanted sizes follow the turned display, but are looked up in the unturned orientation.
    // At 90 degrees a wanted 1800 × 3200 is searched for as 3200 × 1800.
    const bool turned = roundedDegrees(rotationDegrees) % 180 != 0;
    int count = 0;
    for (const auto& s : sizes) {
        const auto key =
            turned ? ModeShape::sizeKey(s.height, s.width) : ModeShape::sizeKey(s.width, s.height);
        // A size that is also listed as a plain mode is not counted.
        if (hidpi.count(key) && !plain.count(key)) ++count;
    }
    return count > 7;
}

bool DisplayModeController::smoothModesPresent() const {
    return smoothModesPresent(display->availableModes.get(), display->nativeResolution(),
                              rotationDegrees());
}

const std::vector<DisplayMode>& DisplayModeController::sliderModes() {
    if (!cachedSliderModes_) {
        const auto& modes = display->availableModes.get();
        const auto native = display->nativeResolution();
        if (display->isBuiltin.get()) {
            cachedSliderModes_ = builtinLooksLikeModes(modes, native);
        } else {
            std::vector<LogicalSize> beyond;
            // Until the in-between sizes are installed `beyond` stays empty, so the slider gets no
            // mirrored entries.
            if (smoothModesPresent()) beyond = MirroredModeService::beyondCapStops(*display);
            cachedSliderModes_ = smoothModes(modes, native, beyond);
        }
    }
    return *cachedSliderModes_;
}

std::optional<std::size_t> DisplayModeController::defaultSliderIndex(
    const std::vector<DisplayMode>& modes) const {
    const int nW = display->nativeResolution().width;
    // A built-in display defaults to half its native width, an external one to the full width:
    // 3024 gives 1512, while 2560 stays 2560. The match is exact, so a list without that width has
    // no default.
    const int target = display->isBuiltin.get() ? nW / 2 : nW;
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (modes[i].width == target) return i;
    return std::nullopt;
}

double DisplayModeController::currentSmoothIndex(const std::vector<DisplayMode>& modes) const {
    // Must come first, since size() - 1 would wrap around for an empty list.
    if (modes.empty()) return 0;
    const auto last = static_cast<double>(modes.size() - 1);
    const auto& current = display->currentDisplayMode.get();
    if (!current) return last;
    // Compared by size and not by id: the slider holds one mode per size, and the display may be
    // running that size at another rate.
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (modes[i].width == current->width && modes[i].height == current->height)
            return static_cast<double>(i);
    return last;
}

std::string DisplayModeController::looksLikeLabel(const std::vector<DisplayMode>& modes) const {
    // The position can lie between two stops during a drag; 2.4 names stop 2 and 2.6 stop 3.
    // applySmooth() rounds the same way, so the label names the size that a release applies.
    const long i = std::lround(sliderIndex.get());
    if (i < 0 || static_cast<std::size_t>(i) >= modes.size()) return {};
    const auto& m = modes[static_cast<std::size_t>(i)];
    const int nW = display->nativeResolution().width;
    std::string label = std::to_string(m.width) + " \u00D7 " + std::to_string(m.height);
    if (nW < 1 || m.width < 1) return label;
    // The native width relative to the chosen one: 3840 over 2560 gives 150%, and 2560 over 3008
    // gives 85%. The check above keeps a zero width out of the division.
    const long percent =
        std::lround(static_cast<double>(nW) / static_cast<double>(m.width) * 100.0);
    return label + " \u00B7 " + std::to_string(percent) + "%";
}

void DisplayModeController::applySmooth(const std::vector<DisplayMode>& modes) {
    const long i = std::lround(sliderIndex.get());
    if (i < 0 || static_cast<std::size_t>(i) >= modes.size()) return;
    const DisplayMode m = modes[static_cast<std::size_t>(i)];
    const auto current = display->currentDisplayMode.get();
    // A mirrored entry counts as current when the sizes agree, whatever id the current mode has.
    if (m.id < 0 && current && current->width == m.width && current->height == m.height) return;
    DisplayMode target = m;
    // The slider's entry is the fastest mode of its size, so a mode of that size near the current
    // rate is looked for first. At 60 Hz, a stop holding a 120 Hz mode switches to its 60 Hz twin
    // if there is one, else to the 120 Hz mode.
    if (current)
        for (const auto& candidate : display->availableModes.get())
            if (candidate.isHiDPI == m.isHiDPI && candidate.width == m.width &&
                candidate.height == m.height && rateMatches(candidate, *current)) {
                target = candidate;
                break;
            }
    if (current && current->id == target.id) return;
    if (isSwitching_) return;
    // No row spins for the slider, so there is nothing to clear afterwards; an empty callback is
    // allowed because it is tested before each call.
    switchTo(target, {});
}

// Installed sizes need no subtitle. Otherwise the prompt text relies on the last
// refreshSmoothWouldPrompt(), and smoothWouldPrompt is true until that has run.
std::optional<std::string> DisplayModeController::smoothSubtitle() {
    if (smoothModesPresent()) return std::nullopt;
    if (!services_.hidpi.smoothScalingSupported()) return services_.texts.smoothUnsupported;
    return smoothWouldPrompt.get() ? services_.texts.smoothWithPrompt : services_.texts.smoothPlain;
}

// Generates the entries with the same arguments as runSmoothToggle(), so the forecast agrees with
// what a click does. Change the 0.5 in both places or the subtitle will mislead.
void DisplayModeController::refreshSmoothWouldPrompt() {
    const auto oriented = orientedNativeSize();
    const auto entries = generateSmoothScaledModes(oriented.width, oriented.height, 0.5);
    smoothWouldPrompt =
        !services_.hidpi.overridePlistMatches(display->vendorNumber, display->modelNumber, entries);
}

void DisplayModeController::userToggleSmooth(bool on) {
    if (smoothBusy.get()) return;
    // The tap guard of the panel's rows: a click right after the panel opened is dropped.
    if (!services_.panelGuard.allowsTap(services_.loop.uptime())) return;
    // Shows the wanted state at once; runSmoothToggle() later replaces it with what the display's
    // modes say.
    smoothOn = on;
    smoothBusy = true;
    reconnectHint = std::nullopt;
    // The oriented size and the UUID are read now and travel by value, so the coroutine works with
    // the state at the click.
    start(runSmoothToggle(shared_from_this(), on, orientedNativeSize(), display->displayUUID()));
}

Task<void> DisplayModeController::runSmoothToggle(std::shared_ptr<DisplayModeController> self,
                                                  bool on, LogicalSize oriented, std::string uuid) {
    auto& s = self->services_;
    const auto vendor = self->display->vendorNumber;
    const auto product = self->display->modelNumber;
    std::optional<std::string> failure;
    // `failure` stays empty on success. Only the write and the removal can set it; the re-probe of
    // a matching file goes straight to the settle.
    if (on) {
        auto entries = generateSmoothScaledModes(oriented.width, oriented.height, 0.5);
        if (s.hidpi.overridePlistMatches(vendor, product, entries)) {
            // The file already holds these sizes: no password, only a new probe.
            s.hidpi.triggerDisplayReenumeration(vendor, product);
        } else {
            auto write = s.hidpi.writeScaledModesPlist(vendor, product, std::move(entries));
            failure = co_await std::move(write);
        }
    } else {
        auto remove = s.hidpi.disableHiDPIPlist(vendor, product);
        failure = co_await std::move(remove);
        // The slider offers mirrored sizes only along with the in-between ones, so the remembered
        // one goes with them, but only after a successful removal.
        if (!failure) s.mirroredMode.forgetSaved(*self->display);
    }

    if (failure) {
        self->showError(*failure);
        // Puts the switch back to the real state. Leaving here comes before the panel guard is
        // taken, so there is no token to clear.
        self->smoothOn = self->smoothModesPresent();
        self->smoothBusy = false;
        co_return;
    }

    // Keep the panel up while the display re-probes; the token leaves a prompt that another
    // party raised meanwhile its protection.
    const int guardToken = s.panelGuard.begin();
    // The switch, the hint and the resolution section wait for the settle: no rest before.
    const auto settling = platform::Motion::Token::start();
    s.hidpi.refreshModes(self->display);
    co_await platform::sleepFor(kSmoothSettle);

    self->smoothOn = self->smoothModesPresent();
    self->refreshSmoothWouldPrompt();
    // Compares the request with what the settled mode list shows: switched on but still without
    // enough sizes, or switched off with them still there, the hint appears.
    if (on != self->smoothOn.get()) self->reconnectHint = s.texts.reconnectHint;
    if (s.focusPanel) s.focusPanel();
    self->displayManager.pendingResolutionExpandUUID = uuid;
    // The grace period is set before the token is cleared, so the panel has no gap between the two
    // protections.
    s.panelGuard.resignKeyGraceUntil = s.loop.now() + kResignKeyGrace;
    s.panelGuard.clear(guardToken);
    // Cleared last, so a further click is refused until the outcome is published and the guard
    // released.
    self->smoothBusy = false;
}

}  // namespace lumaren
