/*
 * Simulates the menu bar's status items and the Spaces of each display for the machine held in
 * Core. Item frames are not stored: each query rebuilds them from the current screens, the order
 * in places_, the item lengths and any adjustment, and then repeats them on every screen as twins.
 * A click goes from hitTest, which finds the twin under a point, to deliver, which pairs press
 * with release and posts the item's action to its loop. mutex_ guards items_ and places_; screens
 * are read before it is taken and events are recorded after it is released. SimSpaces answers from
 * the machine's layout and reports nothing while the "spaces" fault marks it absent.
 */
#include "Platform/Sim/SimStatusItems.hpp"

#include <unistd.h>
#include <algorithm>

#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/SimWindowList.hpp"

namespace lumaren::sim {

namespace {

double lengthOf(platform::StatusItemLength length) {
    return length == platform::StatusItemLength::variable ? platform::kVariableStatusItemLength
                                                          : platform::kSquareStatusItemLength;
}

double right(const platform::Rect& r) {
    return r.origin.x + r.size.width;
}
double top(const platform::Rect& r) {
    return r.origin.y + r.size.height;
}

// A menu bar the screens hide (auto-hide) is still this thick where it slides in.
constexpr double kHiddenBarThickness = 24;

}  // namespace

// core_ is held weakly, so the methods that need the machine lock it first and return an empty
// result once it is gone.
SimStatusItems::SimStatusItems(const std::shared_ptr<Core>& core)
    : core_(core), screens_(std::make_unique<SimScreens>(core)) {}

// Takes a fresh snapshot of the screens on each call, the first one being the main screen. Without
// screens there is no bar, and so no item has a window, twins or hits.
std::optional<SimStatusItems::Bar> SimStatusItems::bar() {
    auto screens = screens_->screens();
    if (screens.empty()) return std::nullopt;
    Bar b;
    b.main = screens.front().frame;
    // The bar's thickness is what the visible frame leaves free at the top: a frame top of 900 and
    // a visible top of 876 give 24. With no gap the hidden thickness is used, so items keep a
    // frame of nonzero height.
    const double gap = top(b.main) - top(screens.front().visibleFrame);
    b.thickness = gap > 0 ? gap : kHiddenBarThickness;
    b.firstHeight = b.main.size.height;
    b.screens = std::move(screens);
    return b;
}

// The caller must hold mutex_. Walks places_ rather than items_, so position follows the order in
// which places were first taken. Returns nullopt for an item that is not the one found for its
// place.
std::optional<platform::Rect> SimStatusItems::frameLocked(const Bar& bar, const Item& item) const {
    // Right to left in the order of their places: the first one's middle sits 300 points from
    // the right edge, each next one ends where the one before it starts.
    double rightEdge = 0;
    bool first = true;
    for (const auto& place : places_) {
        const Item* here = nullptr;
        for (const auto& [id, candidate] : items_)
            if (candidate.place == place) here = &candidate;
        // A place whose item was removed takes no room; the items after it close up to the right.
        if (!here) continue;
        const double width = lengthOf(here->length);
        // Adding half the width puts the first item's middle, not its edge, at the fixed distance.
        // On a screen ending at 1440, a first item 24 wide spans 1128 to 1152, and a second one 30
        // wide then spans 1098 to 1128.
        if (first) rightEdge = right(bar.main) - kFromRightEdge + width / 2;
        first = false;
        if (here == &item) {
            platform::Rect frame{{rightEdge - width, top(bar.main) - bar.thickness},
                                 {width, bar.thickness}};
            // The adjustment shifts only this item's result. The walk uses plain lengths, so a
            // moved or resized item does not push its neighbours.
            frame.origin.x += item.adjustment.origin.x;
            frame.origin.y += item.adjustment.origin.y;
            frame.size.width += item.adjustment.size.width;
            frame.size.height += item.adjustment.size.height;
            return frame;
        }
        rightEdge -= width;
    }
    return std::nullopt;
}

// Returns kNoStatusItem, with nothing created, once the machine is gone.
platform::StatusItemID SimStatusItems::create(platform::StatusItemLength length,
                                              const std::string& autosaveName) {
    auto core = core_.lock();
    if (!core) return platform::kNoStatusItem;
    platform::StatusItemID id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_++;
        Item item;
        item.id = id;
        item.length = length;
        item.autosaveName = autosaveName;
        // An unnamed item gets a place of its own from its id, such as "#3", while a named one is
        // placed by its name.
        item.place = autosaveName.empty() ? "#" + std::to_string(id) : autosaveName;
        // Places outlive their items: remove leaves them in the list, so an item created again
        // under the same name returns to its old position instead of joining at the left end.
        if (std::find(places_.begin(), places_.end(), item.place) == places_.end())
            places_.push_back(item.place);
        items_[id] = std::move(item);
    }
    core->events.record("statusItem.create",
                        {{"item", id}, {"name", autosaveName}, {"length", lengthOf(length)}});
    return id;
}

// Only an item that existed is recorded, so removing it a second time leaves no event.
void SimStatusItems::remove(platform::StatusItemID item) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        removed = items_.erase(item) > 0;
    }
    if (auto core = core_.lock(); core && removed)
        core->events.record("statusItem.remove", {{"item", item}});
}

void SimStatusItems::setImage(platform::StatusItemID item,
                              std::optional<platform::StatusItemImage> image) {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find(item); it != items_.end()) it->second.image = std::move(image);
}

void SimStatusItems::setAccessibilityText(platform::StatusItemID item, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find(item); it != items_.end()) it->second.accessibilityText = text;
}

void SimStatusItems::setHighlighted(platform::StatusItemID item, bool on) {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find(item); it != items_.end()) it->second.highlighted = on;
}

void SimStatusItems::setDecorations(platform::StatusItemID item,
                                    std::vector<platform::StatusItemDecoration> decorations) {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find(item); it != items_.end())
        it->second.decorations = std::move(decorations);
}

// Replaces mask, loop and action together under the lock, so deliver sees a matching set. The loop
// is kept as a bare pointer and must outlive its use by the item.
void SimStatusItems::setAction(platform::StatusItemID item, std::uint64_t upMask,
                               platform::MainLoop& loop, platform::StatusItemAction action) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(item);
    if (it == items_.end()) return;
    it->second.upMask = upMask;
    it->second.loop = &loop;
    // Shared ownership lets a call already posted by deliver finish with the old action after this
    // one replaces it or the item is removed.
    it->second.action = std::make_shared<platform::StatusItemAction>(std::move(action));
}

std::optional<platform::StatusItemWindow> SimStatusItems::window(platform::StatusItemID item) {
    auto b = bar();
    if (!b) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = items_.find(item);
    if (it == items_.end()) return std::nullopt;
    auto frame = frameLocked(*b, it->second);
    if (!frame) return std::nullopt;
    return platform::StatusItemWindow{kFirstWindowNumber + item, *frame,
                                      b->screens.front().displayNumber};
}

// Stores the requested frame as a difference from the computed one, so the item still follows
// later changes of screen or order, keeping its offset.
void SimStatusItems::setWindowFrame(platform::StatusItemID item, const platform::Rect& frame) {
    auto b = bar();
    if (!b) return;
    std::lock_guard lock(mutex_);
    auto it = items_.find(item);
    if (it == items_.end()) return;
    // The old adjustment must be cleared before the base is computed, or the new difference would
    // be measured from an already shifted frame. With a base x of 1128, asking for 1100 stores
    // -28, however often it is asked.
    it->second.adjustment = {};
    auto base = frameLocked(*b, it->second);
    if (!base) return;
    it->second.adjustment = {
        {frame.origin.x - base->origin.x, frame.origin.y - base->origin.y},
        {frame.size.width - base->size.width, frame.size.height - base->size.height}};
}

// The item's window repeated on each screen, the main one included, at the same distance from the
// top right corner. Empty when the item has no window.
std::vector<platform::StatusItemTwin> SimStatusItems::twins(platform::StatusItemID item) {
    std::vector<platform::StatusItemTwin> out;
    auto own = window(item);
    auto b = bar();
    if (!own || !b) return out;
    for (const auto& s : b->screens) {
        platform::Rect frame = own->frame;
        // If the main screen ends at 1440 and another at 3360, the twin lies 1920 further right: x
        // 1128 becomes 3048. Sizes stay those of the main screen's item.
        frame.origin.x += right(s.frame) - right(b->main);
        frame.origin.y += top(s.frame) - top(b->main);
        out.push_back({s.displayNumber, frame});
    }
    return out;
}

// Calls the handler only when a screen-parameter notification finds a different frame; a frame set
// through setWindowFrame is noticed at the next such notification. The callback uses this object,
// so it must not run after the object is destroyed.
platform::Connection SimStatusItems::observeMoved(platform::StatusItemID item,
                                                  platform::MainLoop& loop,
                                                  std::function<void()> handler) {
    auto core = core_.lock();
    if (!core) return platform::Connection{};
    // Screen changes come as screen-parameter notifications; the window moved when its frame
    // is not what it was.
    auto last = std::make_shared<std::optional<platform::Rect>>();
    // Taken before subscribing, so the first notification has a frame to compare with. An item
    // without a window starts as nullopt, and gaining or losing the window then counts as a move.
    if (auto w = window(item)) *last = w->frame;
    return core->screenParameters.add(loop, [this, item, last, handler = std::move(handler)] {
        auto w = window(item);
        std::optional<platform::Rect> now;
        if (w) now = w->frame;
        if (now == *last) return;
        *last = now;
        handler();
    });
}

// Returns the first twin that contains the point, or a default Hit when none does.
SimStatusItems::Hit SimStatusItems::hitTest(platform::Point global) {
    auto b = bar();
    if (!b) return {};
    // Screen space from the global point (y down from the top of the first screen).
    const platform::Point p{global.x, b->firstHeight - global.y};
    // The ids are copied out first because twins takes mutex_ itself through window.
    std::vector<platform::StatusItemID> ids;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, item] : items_) ids.push_back(id);
    }
    for (auto id : ids)
        for (const auto& twin : twins(id)) {
            const auto& f = twin.frame;
            // The y bounds are the reverse of the x bounds because y was flipped: the screen's top
            // row must hit. With a height of 900 and a bar of 24, global y 0 becomes 900 and hits,
            // while 24 becomes 876, the lower edge, and misses.
            if (p.x >= f.origin.x && p.x < right(f) && p.y > f.origin.y && p.y <= top(f))
                return {id, kFirstWindowNumber + id, twin.display};
        }
    return {};
}

// Acts on a click only when press and release both reach the same item. The press is remembered
// per item, so a release over an item that was not pressed does nothing.
void SimStatusItems::deliver(const Hit& hit, const platform::InputEvent& event) {
    auto core = core_.lock();
    if (!core) return;
    const bool down =
        event.type == platform::kEventLeftMouseDown || event.type == platform::kEventRightMouseDown;
    platform::MainLoop* loop = nullptr;
    std::shared_ptr<platform::StatusItemAction> action;
    {
        std::lock_guard lock(mutex_);
        auto it = items_.find(hit.item);
        if (it == items_.end()) return;
        auto& item = it->second;
        if (down) {
            // A Command-press drags the item along the menu bar: the button never acts on it.
            item.pressed = (event.flags & platform::kFlagCommand) ? 0 : event.type;
        } else {
            // Relies on each button's up type being one above its down type, so a left press
            // cannot be ended by a right release. Whatever event follows the press clears it,
            // matching or not.
            const bool ends = item.pressed != 0 && event.type == item.pressed + 1;
            item.pressed = 0;
            // upMask has one bit per event type: type 2 tests the bit of value 4. A release the
            // mask leaves out ends the press without running the action.
            if (ends && (item.upMask & (std::uint64_t{1} << event.type)) != 0) {
                loop = item.loop;
                action = item.action;
            }
        }
    }
    if (down)
        core->events.record("statusItem.press",
                            {{"item", hit.item},
                             {"display", hit.display},
                             {"type", event.type},
                             {"drag", (event.flags & platform::kFlagCommand) != 0}});
    if (loop && action) {
        core->events.record("statusItem.action", {{"item", hit.item}, {"type", event.type}});
        // Posted rather than called, so the action runs on the loop given to setAction and outside
        // mutex_, free to call back into this class.
        loop->postInput([action, event] { (*action)(event); });
    }
}

// Accepts the full autosave name or the part after "lumaren.": "timer" also finds "lumaren.timer".
// An empty name finds the first item that has no autosave name.
platform::StatusItemID SimStatusItems::find(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, item] : items_) {
        if (name.empty() ? item.autosaveName.empty()
                         : item.autosaveName == name || item.autosaveName == "lumaren." + name)
            return id;
    }
    return platform::kNoStatusItem;
}

// Gives the middle in global coordinates, y down, which is what hitTest takes. For a twin at y 876
// with height 24 on a 900 high first screen, the middle 888 becomes 12.
std::optional<platform::Point> SimStatusItems::twinMiddle(platform::StatusItemID item,
                                                          platform::DisplayID display) {
    auto b = bar();
    if (!b) return std::nullopt;
    for (const auto& twin : twins(item))
        if (twin.display == display) {
            const auto& f = twin.frame;
            return platform::Point{f.origin.x + f.size.width / 2,
                                   b->firstHeight - (f.origin.y + f.size.height / 2)};
        }
    return std::nullopt;
}

// Describes each item with its window and twins, for reading the state from outside.
nlohmann::json SimStatusItems::json() {
    std::vector<platform::StatusItemID> ids;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, item] : items_) ids.push_back(id);
    }
    auto out = nlohmann::json::array();
    for (auto id : ids) {
        // Both calls take mutex_ themselves, so they come before the lock below. The item may be
        // removed in between, which is why it is looked up again and skipped if gone.
        auto w = window(id);
        auto twinList = twins(id);
        std::lock_guard lock(mutex_);
        auto it = items_.find(id);
        if (it == items_.end()) continue;
        const auto& item = it->second;
        nlohmann::json j{{"item", id},
                         {"name", item.autosaveName},
                         {"length", lengthOf(item.length)},
                         {"accessibility", item.accessibilityText},
                         {"highlighted", item.highlighted}};
        if (item.image) {
            j["image"] = {{"width", item.image->points.width},
                          {"height", item.image->points.height},
                          {"template", item.image->isTemplate},
                          {"description", item.image->accessibilityDescription}};
        } else {
            j["image"] = nullptr;
        }
        auto decorations = nlohmann::json::array();
        for (const auto& d : item.decorations)
            decorations.push_back(
                {{"name", d.name},
                 {"frame",
                  {d.frame.origin.x, d.frame.origin.y, d.frame.size.width, d.frame.size.height}},
                 {"alpha", d.alpha}});
        j["decorations"] = std::move(decorations);
        // An item without a window has no "window" key at all, unlike a missing image, which is
        // written as null.
        if (w) {
            j["window"] = {{"number", w->number},
                           {"frame",
                            {w->frame.origin.x, w->frame.origin.y, w->frame.size.width,
                             w->frame.size.height}}};
        }
        auto twins = nlohmann::json::array();
        for (const auto& t : twinList)
            twins.push_back(
                {{"display", t.display},
                 {"frame",
                  {t.frame.origin.x, t.frame.origin.y, t.frame.size.width, t.frame.size.height}}});
        j["twins"] = std::move(twins);
        out.push_back(std::move(j));
    }
    return out;
}

// --- Spaces ---

namespace {
// A display's one Space.
std::uint64_t spaceOf(platform::DisplayID display) {
    // The offset keeps Space numbers apart from display numbers and from the 0 that currentSpace
    // returns for none: display 2 has Space 0x102.
    return 0x100 + display;
}
// A UUID string as the window server writes it.
std::string canonical(const std::string& text) {
    // Parsing and writing again brings different spellings of one UUID to the same text, so they
    // compare equal. Text that does not parse is passed through unchanged.
    auto uuid = platform::Uuid::parse(text);
    return uuid ? uuid->toString() : text;
}
}  // namespace

// The other SimSpaces methods here ask this first. Only a fault of kind absent switches Spaces
// off; another kind under the same name leaves them available.
bool SimSpaces::available() {
    auto core = core_.lock();
    if (!core) return false;
    auto hit = core->fault("spaces");
    return !(hit && hit->value.kind == FaultValue::Kind::absent);
}

std::int32_t SimSpaces::mainConnection() {
    if (!available()) return 0;
    // The process id serves as a nonzero connection number, 0 being the answer when Spaces are
    // unavailable. The methods below ignore the connection they are given.
    return static_cast<std::int32_t>(::getpid());
}

// Finds the display by the window's middle and returns its UUID in canonical form, ready for
// currentSpace. Returns nullopt if the window has no state or the display no UUID.
std::optional<std::string> SimSpaces::managedDisplayForWindow(std::int32_t, std::uint32_t window) {
    if (!available()) return std::nullopt;
    auto core = core_.lock();
    auto state = windows_.spaceState(window);
    if (!core || !state) return std::nullopt;
    const platform::Point middle{state->bounds.origin.x + state->bounds.size.width / 2,
                                 state->bounds.origin.y + state->bounds.size.height / 2};
    return core->read([&](const World& w, const Layout& l) -> std::optional<std::string> {
        const DisplayState* holder = nullptr;
        const DisplayState* other = nullptr;
        for (const auto& s : l.displays) {
            if (!s.active || !s.hasScreen) continue;
            const auto& b = s.bounds;
            // Left and top edges count, right and bottom ones do not, so a middle on the border of
            // two adjoining displays belongs to just one.
            const bool holds = middle.x >= b.origin.x && middle.x < b.origin.x + b.size.width &&
                               middle.y >= b.origin.y && middle.y < b.origin.y + b.size.height;
            if (holds && !holder) holder = &s;
        }
        // A window whose middle lies on no active screen is counted to the main display.
        if (!holder) holder = l.main();
        if (!holder) return std::nullopt;
        for (const auto& s : l.displays)
            if (s.active && s.hasScreen && s.number != holder->number && !other) other = &s;
        // A stranded window is reported on the first other active display instead of the one it is
        // seen on. With a single display there is no other, and the holder is reported.
        const auto* shown = state->stranded && other ? other : holder;
        const auto* rec = w.findKey(shown->key);
        if (!rec || !rec->identity.uuid) return std::nullopt;
        return canonical(*rec->identity.uuid);
    });
}

// Expects the UUID in canonical form, since only the stored side is converted before comparing.
// Returns 0 for a display that is unknown or not active.
std::uint64_t SimSpaces::currentSpace(std::int32_t, const std::string& managedDisplay) {
    if (!available()) return 0;
    auto core = core_.lock();
    if (!core) return 0;
    return core->read([&](const World& w, const Layout& l) -> std::uint64_t {
        for (const auto& s : l.displays) {
            const auto* rec = w.findKey(s.key);
            if (s.active && rec && rec->identity.uuid &&
                canonical(*rec->identity.uuid) == managedDisplay)
                return spaceOf(s.number);
        }
        return 0;
    });
}

// Unstrands each window and records one event for it. The target Space goes only into the event;
// it does not affect which display is reported.
void SimSpaces::moveWindowsToSpace(std::int32_t, const std::vector<std::uint32_t>& windows,
                                   std::uint64_t space) {
    if (!available()) return;
    auto core = core_.lock();
    if (!core) return;
    for (auto window : windows) {
        windows_.unstrand(window);
        core->events.record("spaces.move", {{"window", window}, {"space", space}});
    }
}

// Only records the request; the window's bounds are not changed here.
void SimSpaces::moveWindow(std::int32_t, std::uint32_t window, platform::Point topLeft) {
    if (!available()) return;
    if (auto core = core_.lock())
        core->events.record("spaces.moveWindow",
                            {{"window", window}, {"to", {topLeft.x, topLeft.y}}});
}

}  // namespace lumaren::sim
