/*
 * Runs one attempt at a time to make a display the main one. tap() starts the coroutine run(),
 * which awaits the arrangement service, publishes an error on failure and then frees busy_ for the
 * next tap.
 */
#include "LumarenApp/views/modes/MainDisplayAction.hpp"

namespace lumaren {

std::shared_ptr<MainDisplayAction> MainDisplayAction::make(std::shared_ptr<DisplayInfo> display,
                                                           Services services) {
    return std::make_shared<MainDisplayAction>(Passkey{}, std::move(display), std::move(services));
}

MainDisplayAction::MainDisplayAction(Passkey, std::shared_ptr<DisplayInfo> d, Services services)
    : display(std::move(d)), services_(std::move(services)) {}

void MainDisplayAction::tap() {
    if (busy_) return;
    // Set before run() is called, since run() clears it at its end.
    busy_ = true;
    // The coroutine holds a shared_ptr to the action, keeping it alive until the attempt ends.
    auto task = run(shared_from_this());
    if (services_.tasks)
        services_.tasks->start(services_.loop, std::move(task));
    else
        task.detach(services_.loop);
}

platform::Task<void> MainDisplayAction::run(std::shared_ptr<MainDisplayAction> self) {
    const auto id = self->display->displayID;
    DisplayList among = self->services_.displayManager.displays.get();
    // The service reports "main_display" itself.
    const bool ok = co_await self->services_.arrangement.setAsMainDisplay(id, std::move(among));
    if (!ok) self->showError();
    self->busy_ = false;
}

void MainDisplayAction::showError() {
    errorMessage = services_.failureText;
    // With failures at 0 s and 2 s, the first timer finds token 2 at 3 s and leaves the text; the
    // second clears it at 5 s.
    const auto token = ++errorToken_;
    services_.loop.postAfter(kErrorDuration, [weak = weak_from_this(), token] {
        auto self = weak.lock();
        // A newer failure owns the text now; its own timer clears it.
        if (self && self->errorToken_ == token) self->errorMessage = std::nullopt;
    });
}

}  // namespace lumaren
