/*
 * Drives the colour-mode picker of one display: it reads the modes through injected functions,
 * turns a pick into an asynchronous request and publishes the outcome. A pick enters through
 * choose(), goes on to select() or selectAutomatic(), and ends in run(), which awaits the request
 * and stores the snapshot it brings. isApplying is the gate between them: while it is set,
 * reload() and new picks return at once. On failure run() reads the state again, and for a manual
 * pick shows an error line for a while.
 */
#include "LumarenApp/views/brightness/DisplayColorModeController.hpp"

#include "LumarenApp/color/DisplayColorModeService.hpp"

namespace lumaren {

std::shared_ptr<DisplayColorModeController> DisplayColorModeController::make(
    Dependencies dependencies, std::shared_ptr<DisplayInfo> display) {
    auto controller = std::shared_ptr<DisplayColorModeController>(
        new DisplayColorModeController(std::move(dependencies), std::move(display)));
    if (auto* center = controller->d_.notifications) {
        // The handler is kept through the controller's own connection, so a strong capture would
        // let the controller keep itself alive. This is also why observing starts here: the
        // constructor runs before a shared pointer exists.
        std::weak_ptr<DisplayColorModeController> weak = controller;
        controller->refresh_ = center->addObserver(DisplayColorModeService::kNeedsRefresh,
                                                   [weak](const platform::Notification&) {
                                                       if (auto self = weak.lock()) self->reload();
                                                   });
    }
    return controller;
}

DisplayColorModeController::DisplayColorModeController(Dependencies dependencies,
                                                       std::shared_ptr<DisplayInfo> display)
    : display(std::move(display)), d_(std::move(dependencies)) {}

void DisplayColorModeController::reload() {
    // A refresh that arrives during a change is dropped, not queued: run() brings a new snapshot
    // or calls reload() itself.
    if (isApplying.get()) return;
    const bool builtin = display->isBuiltin.get();
    snapshot.set(builtin || !d_.snapshot ? std::nullopt : d_.snapshot(*display));
    isAutomatic.set(builtin || !d_.hasPreferredMode ||
                    !d_.hasPreferredMode(display->displayUUID()));
}

void DisplayColorModeController::selectAutomatic() {
    if (isApplying.get() || !d_.useAutomaticMode) return;
    // Set before the request finishes so the picker answers at once; if it fails, run() reloads
    // and the saved preference decides again.
    isAutomatic.set(true);
    errorMessage.set(std::nullopt);
    isApplying.set(true);
    tasks_.start(d_.loop, run(shared_from_this(), d_.useAutomaticMode(display), false));
}

void DisplayColorModeController::select(const DisplayColorMode& mode) {
    // hasChoice() also proves that the snapshot is set, which the dereference on the next line
    // needs.
    if (!hasChoice() || isApplying.get() || !d_.selectMode) return;
    // Picking the current mode is a no-op only if it was chosen by hand. Under automatic it still
    // sends a request, which pins that mode.
    if (!isAutomatic.get() && mode.id == snapshot.get()->current.id) return;
    errorMessage.set(std::nullopt);
    isApplying.set(true);
    tasks_.start(d_.loop, run(shared_from_this(), d_.selectMode(mode, display), true));
}

platform::Task<void> DisplayColorModeController::run(
    std::shared_ptr<DisplayColorModeController> self, Result request, bool manual) {
    // The coroutine holds `self` by value, so the controller lives until the request ends, even if
    // its other owners let go.
    auto result = co_await std::move(request);
    // Must come before reload() below, which does nothing while isApplying is set.
    self->isApplying.set(false);
    if (result) {
        self->snapshot.set(std::move(result));
        if (manual) self->isAutomatic.set(false);
        co_return;
    }
    self->reload();
    if (manual) self->showError();
}

void DisplayColorModeController::showError() {
    // Failures at 0 and 2 take numbers 1 and 2. The first timer fires at 3, finds 2 instead of 1
    // and leaves the newer line, which its own timer clears at 5.
    const auto generation = ++errorGeneration_;
    errorMessage.set(d_.errorText);
    std::weak_ptr<DisplayColorModeController> weak = shared_from_this();
    d_.loop.postAfter(kErrorShownFor, [weak, generation] {
        auto self = weak.lock();
        if (self && self->errorGeneration_ == generation) self->errorMessage.set(std::nullopt);
    });
}

bool DisplayColorModeController::hasChoice() const {
    const auto& s = snapshot.get();
    if (!s) return false;
    for (const auto& mode : s->compatibleModes)
        if (mode.id != s->current.id) return true;
    return false;
}

std::vector<DisplayColorModeController::MenuEntry> DisplayColorModeController::menuEntries(
    const DisplayColorModeSnapshot& snapshot, const ColorModeTexts& texts,
    const std::string& automaticText) {
    // The first entry has no tag, the same "none" that selection() returns and choose() takes for
    // automatic.
    std::vector<MenuEntry> entries{{std::nullopt, automaticText}};
    for (const auto& mode : snapshot.compatibleModes) {
        const auto title = mode.title(texts);
        const auto bits = texts.bits(mode.bitDepth);
        // A mode that names neither encoding nor range is titled by its depth already.
        entries.push_back({mode.id, title == bits ? title : title + ", " + bits});
    }
    return entries;
}

std::vector<DisplayColorModeController::MenuEntry> DisplayColorModeController::menuEntries() const {
    if (!hasChoice()) return {};
    return menuEntries(*snapshot.get(), d_.texts, d_.automaticText);
}

std::optional<std::uint64_t> DisplayColorModeController::selection() const {
    if (isAutomatic.get() || !snapshot.get()) return std::nullopt;
    return snapshot.get()->current.id;
}

void DisplayColorModeController::choose(std::optional<std::uint64_t> tag) {
    // A tag that matches no compatible mode, or comes while there is no snapshot, falls through to
    // automatic just as "none" does.
    if (tag && snapshot.get())
        for (const auto& mode : snapshot.get()->compatibleModes)
            if (mode.id == *tag) return select(mode);
    selectAutomatic();
}

}  // namespace lumaren
