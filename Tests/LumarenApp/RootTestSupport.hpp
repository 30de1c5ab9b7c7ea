#pragma once

// Shared by the tests that run the app's own composition root on the simulated machine: a
// headless root over a chosen world, a request to its control server, a key of the system's
// keyboard, a display looked up by its number, and a fixture holding the two.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "LumarenApp/shell/CompositionRoot.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/SimTestSupport.hpp"
#include "Platform/Sim/SimWindowList.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/Settle.hpp"
#include "Support/TestSupport.hpp"
#include "VyApp/AlertPresenter.hpp"

namespace lumaren::roottest {

// Alerts nobody answers: each takes its first button, errors go nowhere.
struct QuietAlerts final : vy::AlertPresenter {
    void present(const vy::Alert&, Answered answered) override {
        if (answered) answered(0);
    }
    void showError(const std::string&, std::function<void()> dismissed) override {
        if (dismissed) dismissed();
    }
};

// Writes `world` to `path` and makes it the world every simulated machine the test makes next
// starts from (the test support puts the environment back as the test ends). False, with the
// test failed, when the world cannot be written.
inline bool useWorld(const sim::World& world, const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (!platform::FileIO::writeAtomically(path, sim::worldToJson(world).dump())) {
        ADD_FAILURE() << "cannot write the world " << path;
        return false;
    }
    setenv("LUMAREN_SIM_WORLD", path.c_str(), 1);
    return true;
}

// A headless composition root on `loop` whose simulated machine starts from `world` (written
// to worlds/<file> in the test's sandbox), its platform open. Null, with the test failed, when
// the world cannot be written or the platform does not open.
inline std::unique_ptr<CompositionRoot> openRoot(platform::ManualMainLoop& loop,
                                                 const sim::World& world, const std::string& file) {
    if (!useWorld(world, lumaren::testing::sandbox() / "worlds" / file)) return nullptr;
    auto root = std::make_unique<CompositionRoot>(
        loop, CompositionRoot::Options{
                  .environment = {}, .headless = true, .exitLoop = {}, .leaveProcess = [](int) {}});
    if (!root->openPlatform()) {
        ADD_FAILURE() << "the platform did not open";
        return nullptr;
    }
    return root;
}

// A request to the root's control server, as lumarenctl sends it, once it is answered (null when
// it is not within 20 s of virtual time).
inline nlohmann::json askRoot(CompositionRoot& root, platform::ManualMainLoop& loop,
                              const nlohmann::json& request) {
    auto answer = std::make_shared<std::optional<std::string>>();
    [](platform::Task<std::string> task,
       std::shared_ptr<std::optional<std::string>> out) -> platform::Task<void> {
        *out = co_await std::move(task);
    }(root.controlServer().response(request.dump()), answer)
                                                               .detach(loop);
    for (int i = 0; i < 400 && !*answer; ++i) loop.advance(0.05);
    return nlohmann::json::parse(answer->value_or("null"));
}

// A key of the system's keyboard (`lumaren-sim key <code>`), gone its whole way. False, with
// the test failed, when it did not.
inline bool pressKey(platform::ManualMainLoop& loop, sim::Machine& machine, std::int64_t code,
                     std::uint64_t flags = 0) {
    platform::InputEvent key;
    key.type = platform::kEventKeyDown;
    key.keyCode = code;
    key.flags = flags;
    machine.inject(key, false);
    SCOPED_TRACE("key " + std::to_string(code));
    return simtest::finishRouting(machine, loop);
}

// A press and release of the left or the right mouse button at a global point
// (`lumaren-sim mouse down|up`), gone its whole way. False, with the test failed, when it did not.
inline bool pressAt(platform::ManualMainLoop& loop, sim::Machine& machine, platform::Point at,
                    bool rightButton = false) {
    machine.mouseButton(at, true, rightButton, 0, false);
    machine.mouseButton(at, false, rightButton, 0, false);
    SCOPED_TRACE("a press at " + std::to_string(at.x) + ", " + std::to_string(at.y));
    return simtest::finishRouting(machine, loop);
}

// A person's press on an entry of a list a press just opened, gone its whole way: the pointer
// goes to the entry and presses it, moving a point on it before it lets go, as a hand does (the
// list takes a release so soon after it opened only once the pointer has moved; the toolkit's
// wait for a double click runs on a timer the test's loop does not turn).
inline bool pressEntryAt(platform::ManualMainLoop& loop, sim::Machine& machine,
                         platform::Point at) {
    const platform::Point letGo{at.x + 1, at.y};
    machine.movePointer(at);
    machine.mouseButton(at, true, false, 0, false);
    machine.movePointer(letGo);
    machine.mouseButton(letGo, false, false, 0, false);
    SCOPED_TRACE("a press on an entry at " + std::to_string(at.x) + ", " + std::to_string(at.y));
    return simtest::finishRouting(machine, loop);
}

// A turn of the mouse wheel by `notches` (positive away from the user) with the pointer at a
// global point (`lumaren-sim mouse wheel`), gone its whole way. False, with the test failed,
// when it did not.
inline bool wheelAt(platform::ManualMainLoop& loop, sim::Machine& machine, platform::Point at,
                    double notches) {
    machine.mouseWheel(at, 0, notches, false);
    SCOPED_TRACE("the wheel at " + std::to_string(at.x) + ", " + std::to_string(at.y));
    return simtest::finishRouting(machine, loop);
}

// One of the app's windows as the machine lists it while it shows: where, and its named
// elements (`lumaren-sim windows`, `elements`).
struct ListedWindow {
    std::uint32_t number = 0;
    platform::Rect bounds;
    std::vector<platform::WindowElement> elements;

    // The first element of that name; null when none is listed.
    const platform::WindowElement* element(const std::string& name) const {
        for (const auto& e : elements)
            if (e.name == name) return &e;
        return nullptr;
    }
    // The middle of that element in global points, where a person aims; none when not listed.
    std::optional<platform::Point> middleOf(const std::string& name) const {
        const auto* e = element(name);
        if (!e) return std::nullopt;
        return middleOf(*e);
    }
    platform::Point middleOf(const platform::WindowElement& e) const {
        return {bounds.origin.x + e.frame.origin.x + e.frame.size.width / 2,
                bounds.origin.y + e.frame.origin.y + e.frame.size.height / 2};
    }
};

// The app's window of that number, or the newest with that title (or the title's last word:
// "panel", "menu") as the machine lists it while it is on screen and not transparent; none
// when no such window shows.
inline std::optional<ListedWindow> listedWindow(sim::Machine& machine, std::uint32_t number,
                                                const std::string& title = {}) {
    auto& list = static_cast<sim::SimWindowList&>(machine.windowList());
    std::optional<ListedWindow> found;
    for (const auto& w : list.all()) {
        const bool named = w.title == title || w.title.ends_with(" " + title);
        if ((number != 0 ? w.entry.number == number : !title.empty() && named) && w.onScreen &&
            w.entry.alpha > 0)
            found = ListedWindow{w.entry.number, w.entry.bounds, {}};
    }
    if (found) found->elements = list.windowElements(found->number);
    return found;
}
inline std::optional<ListedWindow> listedWindow(sim::Machine& machine, const std::string& title) {
    return listedWindow(machine, 0, title);
}

// A turn of the wheel by `notches` over the middle of `over`, in the app's window of that title
// whose content view is `content`, through the machine at the point where it lists it. False,
// with the test failed, when the window is not listed or the turn did not go its whole way.
inline bool wheelOver(platform::ManualMainLoop& loop, sim::Machine& machine,
                      const std::string& window, QWidget& content, QWidget& over, double notches) {
    const auto listed = listedWindow(machine, window);
    if (!listed) {
        ADD_FAILURE() << "the machine lists no " << window;
        return false;
    }
    const QPoint middle = over.mapTo(&content, over.rect().center());
    return wheelAt(loop, machine,
                   {listed->bounds.origin.x + middle.x(), listed->bounds.origin.y + middle.y()},
                   notches);
}

// A person's click on the element of that name in the app's window of that title, through the
// machine's mouse at the middle of where the machine lists it; false when it lists no such
// element (or the click did not go its whole way).
inline bool pressNamed(platform::ManualMainLoop& loop, sim::Machine& machine,
                       const std::string& window, const std::string& name) {
    lumaren::testing::settle(loop);
    const auto listed = listedWindow(machine, window);
    const auto at = listed ? listed->middleOf(name) : std::nullopt;
    return at && pressAt(loop, machine, *at);
}

// The window the machine lists `widget` in (the one at its window's place and size) and the
// element there that is `widget`: the innermost of its name (its accessible name, else a
// button's title or a label's text) under its middle, as a row may carry its control's name
// around it. None, with the test failed, when the machine does not list it so.
inline std::optional<std::pair<ListedWindow, platform::WindowElement>> listedAs(
    platform::ManualMainLoop& loop, sim::Machine& machine, QWidget& widget) {
    lumaren::testing::settle(loop);
    QString shownName = widget.accessibleName();
    if (auto* button = qobject_cast<QAbstractButton*>(&widget); shownName.isEmpty() && button)
        shownName = button->text();
    if (auto* label = qobject_cast<QLabel*>(&widget); shownName.isEmpty() && label)
        shownName = label->text();
    const std::string name = shownName.simplified().toStdString();
    QWidget* window = widget.window();
    const QRect drawn = window->geometry();
    std::optional<ListedWindow> host;
    for (const auto& w : static_cast<sim::SimWindowList&>(machine.windowList()).all())
        if (w.entry.bounds == platform::Rect{{double(drawn.x()), double(drawn.y())},
                                             {double(drawn.width()), double(drawn.height())}})
            if (auto shown = listedWindow(machine, w.entry.number)) host = shown;
    if (!host) {
        ADD_FAILURE() << "the machine lists no window for " << name;
        return std::nullopt;
    }
    const QPoint middle = widget.mapTo(window, widget.rect().center());
    const platform::WindowElement* found = nullptr;
    for (const auto& e : host->elements)
        if (e.name == name && e.frame.origin.x <= middle.x() &&
            middle.x() < e.frame.origin.x + e.frame.size.width && e.frame.origin.y <= middle.y() &&
            middle.y() < e.frame.origin.y + e.frame.size.height &&
            (!found || e.frame.size.width * e.frame.size.height <
                           found->frame.size.width * found->frame.size.height))
            found = &e;
    if (!found) {
        ADD_FAILURE() << "the machine lists no " << name << " where it is drawn";
        return std::nullopt;
    }
    return std::pair{*host, *found};
}

// A person's click on `widget`, through the machine's mouse at the middle of where the machine
// lists it; false, with the test failed, when it does not list it or the click did not go its
// whole way.
inline bool pressOn(platform::ManualMainLoop& loop, sim::Machine& machine, QWidget& widget) {
    const auto at = listedAs(loop, machine, widget);
    return at && pressAt(loop, machine, at->first.middleOf(at->second));
}

// The display of this number in a list; null when it is not there.
inline std::shared_ptr<DisplayInfo> findDisplay(const DisplayList& displays,
                                                platform::DisplayID id) {
    for (const auto& d : displays)
        if (d->displayID == id) return d;
    return nullptr;
}

// A test with the app's root on a manual loop. A test opens the root (openRoot) over the world
// it needs; the root goes at the end, and what it left running with it.
struct RootFixture : ::testing::Test, lumaren::testing::OnManualLoop {
    std::unique_ptr<CompositionRoot> root;

    void TearDown() override {
        root.reset();
        platform::Activity::waitQuiescent();
    }
    sim::Machine& machine() { return *root->machine(); }
    // The display of this number in the app's display list; null when it is not there.
    std::shared_ptr<DisplayInfo> display(platform::DisplayID id) {
        return findDisplay(root->displayManager().displays.get(), id);
    }
};

}  // namespace lumaren::roottest
