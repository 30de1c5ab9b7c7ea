/*
 * Keeps the app's own windows and the full-screen windows laid over displays, and answers who is
 * in front, who is key and who takes a press. Numbers for both sorts come from one growing
 * counter, so a higher number means a newer window. One mutex guards the maps, the key window and
 * the rest counters; renderers, element sources and signals run with it released. Input goes out
 * through signals whose handlers are posted to the observer's loop. Rest works the other way
 * round: awaitRest sends a probe, the app answers with reportRest, and the condition variable
 * wakes those waiting.
 */
#include "Platform/Sim/SimWindowList.hpp"

#include <unistd.h>

#include <algorithm>

#include "Platform/Sim/MachineCore.hpp"

namespace lumaren::sim {

namespace {

// The pid the full-screen windows are said to belong to: some other regular app.
constexpr std::int64_t kOtherApp = 4242;

// A window is named by its title or the title's last word ("Lumaren panel" is "panel").
bool named(const std::string& title, const std::string& name) {
    // An empty name matches nothing, not even an untitled window. The length test keeps the index
    // in range: for "Lumaren panel" and "panel" it is 13 - 5 - 1 = 7, the space. "Subpanel" has a
    // letter there and does not match.
    return !name.empty() &&
           (title == name || (title.size() > name.size() && title.ends_with(name) &&
                              title[title.size() - name.size() - 1] == ' '));
}

}  // namespace

// Hidden windows are listed too, with their flag down. The list is a copy, so callers go through
// it without the mutex.
std::vector<SimWindowList::Listed> SimWindowList::all() {
    std::lock_guard lock(mutex_);
    std::vector<Listed> out;
    for (auto& [number, w] : own_)
        out.push_back({{number, w.layer, w.bounds, ::getpid(),
                        platform::WindowOwnerPolicy::accessory, w.alpha},
                       w.title,
                       w.onScreen});
    for (auto& [display, window] : fullScreen_)
        out.push_back(
            {{window.first, 0, window.second, kOtherApp, platform::WindowOwnerPolicy::regular, 1.0},
             "full screen on " + std::to_string(display),
             true});
    return out;
}

std::vector<platform::WindowEntry> SimWindowList::onScreenWindows() {
    std::vector<platform::WindowEntry> out;
    for (auto& listed : all())
        if (listed.onScreen) out.push_back(listed.entry);
    return out;
}

std::uint32_t SimWindowList::registerWindow(std::string title, int layer,
                                            std::function<platform::WindowImage()> renderer) {
    std::lock_guard lock(mutex_);
    // A new window starts off screen with alpha 0 and no bounds; it counts as shown only after
    // updateWindow says so.
    const auto number = next_++;
    own_[number] = Own{std::move(title), layer, {}, 0, false, std::move(renderer), {}};
    return number;
}

void SimWindowList::updateWindow(std::uint32_t number, const platform::Rect& bounds, double alpha,
                                 bool onScreen) {
    bool strandable = false;
    {
        std::lock_guard lock(mutex_);
        auto it = own_.find(number);
        if (it == own_.end()) return;
        // Shown means on screen and not fully transparent, so an on-screen window going from alpha
        // 0 to 1 counts as being shown now, while moving one that is already visible does not.
        const bool wasShown = it->second.onScreen && it->second.alpha > 0;
        strandable = named(it->second.title, "panel") && !wasShown && onScreen && alpha > 0;
    }
    // The system may leave a panel it shows in the Space of another display.
    bool strand = false;
    // The fault is looked up between the two locked parts, so the core is not entered with mutex_
    // held.
    if (strandable)
        if (auto core = core_.lock()) {
            auto hit = core->fault("spaces.strand@panel");
            strand = hit && hit->value.isOn();
        }
    std::lock_guard lock(mutex_);
    // The window may have been unregistered while the mutex was free, so it is looked up again
    // rather than kept from the first part.
    auto it = own_.find(number);
    if (it == own_.end()) return;
    // The mark is set here but not cleared: hiding the window leaves it stranded until unstrand.
    if (strand) it->second.stranded = true;
    it->second.bounds = bounds;
    it->second.alpha = alpha;
    it->second.onScreen = onScreen;
}

void SimWindowList::unregisterWindow(std::uint32_t number) {
    // Both functions are moved out here and destroyed after the inner block has let the mutex go.
    // What they captured may call this list as it is destroyed, and the mutex cannot be taken
    // twice by one thread.
    std::function<platform::WindowImage()> gone;
    std::function<std::vector<platform::WindowElement>()> goneElements;
    {
        std::lock_guard lock(mutex_);
        auto it = own_.find(number);
        if (it == own_.end()) return;
        gone = std::move(it->second.renderer);
        goneElements = std::move(it->second.elements);
        own_.erase(it);
        // The key window ends up as none without a word to the observers or the event record,
        // unlike a change through makeKey.
        if (key_ == number) key_ = 0;
    }
}

bool SimWindowList::captureWindow(std::uint32_t number, platform::WindowImage& image) {
    std::function<platform::WindowImage()> renderer;
    {
        std::lock_guard lock(mutex_);
        auto it = own_.find(number);
        if (it == own_.end() || !it->second.renderer) return false;
        // The copy lets the renderer run without the mutex, so it may call this list, and it stays
        // alive if the window is unregistered meanwhile.
        renderer = it->second.renderer;
    }
    image = renderer();
    // An empty picture counts as a failure, though `image` has been overwritten by then. With an
    // unknown window or one without a renderer it is left as it was.
    return !image.png.empty();
}

void SimWindowList::setElementsSource(
    std::uint32_t number, std::function<std::vector<platform::WindowElement>()> source) {
    std::lock_guard lock(mutex_);
    if (auto it = own_.find(number); it != own_.end()) it->second.elements = std::move(source);
}

std::vector<platform::WindowElement> SimWindowList::windowElements(std::uint32_t number) {
    std::function<std::vector<platform::WindowElement>()> source;
    {
        std::lock_guard lock(mutex_);
        auto it = own_.find(number);
        if (it == own_.end() || !it->second.elements) return {};
        source = it->second.elements;
    }
    return source();
}

// Like the other setters here, it passes over a number that is not registered.
void SimWindowList::setTakesMouse(std::uint32_t number, bool on) {
    std::lock_guard lock(mutex_);
    if (auto it = own_.find(number); it != own_.end()) it->second.takesMouse = on;
}

void SimWindowList::setMouseArea(std::uint32_t number, std::optional<platform::Rect> area) {
    std::lock_guard lock(mutex_);
    if (auto it = own_.find(number); it != own_.end()) it->second.mouseArea = area;
}

void SimWindowList::setModal(std::uint32_t number, bool on) {
    std::lock_guard lock(mutex_);
    if (auto it = own_.find(number); it != own_.end()) it->second.modal = on;
}

void SimWindowList::setSheetOf(std::uint32_t sheet, std::uint32_t owner) {
    std::lock_guard lock(mutex_);
    // A window cannot be its own sheet. The owner is not checked for being registered, and an
    // owner of 0 ends the tie.
    if (auto it = own_.find(sheet); it != own_.end() && sheet != owner) it->second.sheetOf = owner;
}

void SimWindowList::setTracksInput(std::uint32_t number, bool on) {
    std::lock_guard lock(mutex_);
    if (auto it = own_.find(number); it != own_.end()) it->second.tracksInput = on;
}

std::uint32_t SimWindowList::newestShown(bool Own::*flag) {
    // Numbers grow: the last one found is the newest.
    std::uint32_t found = 0;
    for (const auto& [number, w] : own_)
        if (w.*flag && w.onScreen && w.alpha > 0) found = number;
    return found;
}

std::uint32_t SimWindowList::modalWindow() {
    std::lock_guard lock(mutex_);
    return newestShown(&Own::modal);
}

std::uint32_t SimWindowList::trackingWindow() {
    std::lock_guard lock(mutex_);
    return newestShown(&Own::tracksInput);
}

bool SimWindowList::underSheet(std::uint32_t number) {
    std::lock_guard lock(mutex_);
    // The walk climbs from each visible sheet to its owners. With 101 a sheet of 100 and 102 a
    // sheet of 101, showing 102 alone is enough to cover 100: the windows between need not be
    // visible.
    for (const auto& [sheet, w] : own_) {
        if (!w.sheetOf || !w.onScreen || w.alpha <= 0) continue;
        // A sheet keeps the press from its window, and from the window that one is a sheet of;
        // the walk ends however the owners were set.
        std::uint32_t owner = w.sheetOf;
        // A chain without a loop has no more links than there are windows. If 101 and 102 were set
        // as sheets of each other, the owner would never become 0 and the step count is what stops
        // the walk.
        for (std::size_t steps = 0; owner && steps < own_.size(); ++steps) {
            if (owner == number) return true;
            const auto up = own_.find(owner);
            owner = up == own_.end() ? 0 : up->second.sheetOf;
        }
    }
    return false;
}

void SimWindowList::setActivatesOnPress(std::uint32_t number, bool on) {
    std::lock_guard lock(mutex_);
    if (auto it = own_.find(number); it != own_.end()) it->second.activatesOnPress = on;
}

bool SimWindowList::activatesOnPress(std::uint32_t number) {
    std::lock_guard lock(mutex_);
    auto it = own_.find(number);
    return it != own_.end() && it->second.activatesOnPress;
}

void SimWindowList::makeKey(std::uint32_t number) {
    std::uint32_t before = 0;
    {
        std::lock_guard lock(mutex_);
        // 0 is let through: it takes the key away and gives it to no window.
        if (number != 0 && !own_.count(number)) return;
        if (key_ == number) return;
        // The old and new numbers are settled under the mutex, and the telling happens after it is
        // released. The window losing the key hears of it before the one gaining it.
        before = key_;
        key_ = number;
    }
    if (auto core = core_.lock()) core->events.record("window.key", {{"window", number}});
    if (before != 0) keyChanged_.emit(before, false);
    if (number != 0) keyChanged_.emit(number, true);
}

std::uint32_t SimWindowList::keyWindow() {
    std::lock_guard lock(mutex_);
    return key_;
}

namespace {

// `handler`, on `loop`, for what `signal` tells of window `number` alone: a person's input (a
// press, a key, the window made key by a press), which the loop lets go once its way out began.
template <class Value, class Handler>
platform::Connection forWindow(platform::Signal<std::uint32_t, Value>& signal, std::uint32_t number,
                               platform::MainLoop& loop, Handler handler) {
    // Sharing the handler keeps it alive for input already queued when the connection ends. The
    // loop is held by reference and has to outlive the connection.
    auto shared = std::make_shared<Handler>(std::move(handler));
    return signal.connect([number, &loop, shared](std::uint32_t window, Value value) {
        if (window == number) loop.postInput([shared, value] { (*shared)(value); });
    });
}

}  // namespace

platform::Connection SimWindowList::observeKey(std::uint32_t number, platform::MainLoop& loop,
                                               std::function<void(bool isKey)> handler) {
    return forWindow(keyChanged_, number, loop, std::move(handler));
}

platform::Connection SimWindowList::observeMouse(
    std::uint32_t number, platform::MainLoop& loop,
    std::function<void(const platform::InputEvent&)> handler) {
    return forWindow(mouse_, number, loop, std::move(handler));
}

platform::Connection SimWindowList::observeKeys(
    std::uint32_t number, platform::MainLoop& loop,
    std::function<void(const platform::InputEvent&)> handler) {
    return forWindow(keys_, number, loop, std::move(handler));
}

void SimWindowList::deliverKey(std::uint32_t number, const platform::InputEvent& event) {
    keys_.emit(number, event);
}

std::uint32_t SimWindowList::mouseWindowAt(platform::Point p) {
    std::lock_guard lock(mutex_);
    std::uint32_t found = 0;
    // Layers can be negative, so this starting 0 means nothing until a window is found; hence the
    // test of `found` before the layers are compared.
    int layer = 0;
    for (const auto& [number, w] : own_) {
        if (!w.onScreen || !w.takesMouse) continue;
        const auto& b = w.bounds;
        // The right and bottom edges are outside, so two windows side by side do not both claim
        // the point where they touch.
        if (p.x < b.origin.x || p.x >= b.origin.x + b.size.width || p.y < b.origin.y ||
            p.y >= b.origin.y + b.size.height)
            continue;
        // Beside its input shape the window lets the mouse through.
        if (const auto& a = w.mouseArea) {
            // The area is in the window's own points. With the window at x 100 and an area from 10
            // that is 20 wide, global x from 110 up to but not including 130 is taken.
            const double x = p.x - b.origin.x, y = p.y - b.origin.y;
            if (x < a->origin.x || x >= a->origin.x + a->size.width || y < a->origin.y ||
                y >= a->origin.y + a->size.height)
                continue;
        }
        // The newest window of the highest layer is in front.
        if (found == 0 || w.layer >= layer) {
            found = number;
            layer = w.layer;
        }
    }
    return found;
}

void SimWindowList::deliverMouse(std::uint32_t number, const platform::InputEvent& event) {
    mouse_.emit(number, event);
}

std::uint32_t SimWindowList::numberForTitle(const std::string& title) {
    std::lock_guard lock(mutex_);
    for (const auto& [number, w] : own_)
        if (named(w.title, title)) return number;
    return 0;
}

std::optional<SimWindowList::SpaceState> SimWindowList::spaceState(std::uint32_t number) {
    std::lock_guard lock(mutex_);
    auto it = own_.find(number);
    if (it == own_.end()) return std::nullopt;
    return SpaceState{it->second.bounds, it->second.stranded};
}

void SimWindowList::unstrand(std::uint32_t number) {
    std::lock_guard lock(mutex_);
    if (auto it = own_.find(number); it != own_.end()) it->second.stranded = false;
}

platform::Connection SimWindowList::observeRestProbes(platform::MainLoop& loop,
                                                      std::function<void(std::uint64_t)> handler) {
    // Probes go by plain post, not by postInput as a person's input does.
    auto shared = std::make_shared<std::function<void(std::uint64_t)>>(std::move(handler));
    return restProbes_.connect(
        [&loop, shared](std::uint64_t probe) { loop.post([shared, probe] { (*shared)(probe); }); });
}

void SimWindowList::reportRest(std::uint64_t probe) {
    {
        std::lock_guard lock(mutex_);
        // Answers may come out of order: after 3, a late 2 leaves the mark at 3. Every report
        // counts as a rest, whichever probe it names.
        probeAnswered_ = std::max(probeAnswered_, probe);
        ++rests_;
    }
    restChanged_.notify_all();
}

bool SimWindowList::awaitRest(double seconds) {
    // With no observer no answer could come, and the wait would run its full time for nothing.
    if (restProbes_.observerCount() == 0) return false;
    std::uint64_t probe;
    {
        std::lock_guard lock(mutex_);
        probe = ++probesSent_;
    }
    // Behind the reports and callbacks already on their way to the app: the probe reaches its
    // loop after them, so what they change is done by the time the app answers.
    if (auto core = core_.lock())
        core->notify([this, probe] { restProbes_.emit(probe); });
    else
        restProbes_.emit(probe);
    // An answer that came before this lock is not lost, because the condition is tested before the
    // first sleep.
    std::unique_lock lock(mutex_);
    // The answer to a later probe will do as well, since that one was behind ours. The test after
    // the wait tells an answer from the end of the time or from releaseWaits, which both give
    // false.
    return restChanged_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        return probeAnswered_ >= probe || waitsReleased_;
    }) && probeAnswered_ >= probe;
}

std::uint64_t SimWindowList::rests() {
    std::lock_guard lock(mutex_);
    return rests_;
}

bool SimWindowList::awaitNextRest(std::uint64_t seen,
                                  std::chrono::steady_clock::time_point deadline) {
    // `seen` has to be read with rests() before the act whose rest is awaited. With seen at 4 and
    // the count already at 5 this returns true at once.
    std::unique_lock lock(mutex_);
    return restChanged_.wait_until(lock, deadline, [&] {
        return rests_ > seen || waitsReleased_;
    }) && rests_ > seen;
}

void SimWindowList::releaseWaits() {
    {
        std::lock_guard lock(mutex_);
        // Nothing sets this back, so it also ends waits that begin later.
        waitsReleased_ = true;
    }
    restChanged_.notify_all();
}

bool SimWindowList::waitsReleased() {
    std::lock_guard lock(mutex_);
    return waitsReleased_;
}

bool SimWindowList::reduceTransparency() {
    std::lock_guard lock(mutex_);
    return reduced_;
}

void SimWindowList::setReduceTransparency(bool on) {
    {
        std::lock_guard lock(mutex_);
        // Setting the value it already has leaves no event.
        if (reduced_ == on) return;
        reduced_ = on;
    }
    if (auto core = core_.lock())
        core->events.record("accessibility.reduceTransparency", {{"on", on}});
}

void SimWindowList::setFullScreen(platform::DisplayID display, const platform::Rect& bounds,
                                  bool on) {
    std::lock_guard lock(mutex_);
    // Each switching on takes a fresh number, even for a display that is already full screen; the
    // new window replaces the old one.
    if (on)
        fullScreen_[display] = {next_++, bounds};
    else
        fullScreen_.erase(display);
}

}  // namespace lumaren::sim
