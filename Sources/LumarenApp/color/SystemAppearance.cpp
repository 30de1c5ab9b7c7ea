#include "LumarenApp/color/SystemAppearance.hpp"

#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace lumaren {

SystemAppearance::SystemAppearance(platform::ScreenEffects& system, platform::MainLoop& loop)
    : system_(system), loop_(loop) {
    theme_ = system_.observeTheme(loop_, [this] { refresh(); });
    refresh();
}

SystemAppearance::~SystemAppearance() = default;

void SystemAppearance::refresh() {
    const std::uint64_t read = ++started_;
    // The look being read is work the app still owes: it is not at rest, for the system's tools,
    // until the answer is in (a hung read holds it until the read ends or the app goes).
    auto reading = std::make_shared<platform::Motion::Token>(platform::Motion::Token::start());
    // Each read on a thread of its own: one that hangs holds up none after it.
    platform::runInBackground([&system = system_, &loop = loop_, read,
                               alive = std::weak_ptr<int>(alive_), self = this, reading] {
        const bool dark = system.dark();
        loop.post([alive, self, read, dark, reading] {
            if (alive.lock()) self->answer(read, dark);
            reading->release();
        });
    });
}

void SystemAppearance::answer(std::uint64_t read, bool dark) {
    // An older read that comes back late says less than the newer one that answered first.
    if (read <= answered_) return;
    answered_ = read;
    if (dark == dark_) return;
    dark_ = dark;
    changed_.emit();
}

platform::Connection SystemAppearance::observeTheme(platform::MainLoop& loop,
                                                    std::function<void()> handler) {
    if (&loop == &loop_) return changed_.connect(std::move(handler));
    return changed_.connect([&loop, handler = std::move(handler)] { loop.post(handler); });
}

}  // namespace lumaren
