#include "LumarenApp/shell/WakeRestore.hpp"

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren {

namespace {

const platform::Log& wakeRestoreLog() {
    static const platform::Log l("app");
    return l;
}

// Clears the restore's state on every way out of the task, its end or its cancellation.
struct OnExit {
    std::weak_ptr<int> alive;
    std::function<void()> run;
    ~OnExit() {
        if (!alive.expired() && run) run();
    }
};

}  // namespace

WakeRestore::WakeRestore(platform::MainLoop& loop, WakeSteps& steps) : loop_(loop), steps_(steps) {}

WakeRestore::~WakeRestore() = default;

void WakeRestore::onWake() {
    if (wakeTask_.valid()) return;
    // While a pass is due the displays are not yet as the app leaves them: no rest until the
    // last one has run.
    restoring_ = platform::Motion::Token::start();
    wakeTask_ = tasks_.start(loop_, restore());
}

void WakeRestore::finished() {
    wakeTask_ = {};
    fullWakePending_ = false;
    restoring_.release();
}

platform::Task<void> WakeRestore::restore() {
    OnExit onExit{alive_, [this] { finished(); }};
    co_await platform::sleepFor(kRefreshDelay);
    steps_.refreshDisplays();
    co_await platform::sleepFor(kSettleDelay);
    for (const double delay : kWakeDelays) {
        co_await platform::sleepFor(delay);
        for (const auto& display : steps_.displays()) {
            if (!display) continue;
            steps_.reapplySoftwareBrightness(display);
            steps_.reapplyGamma(display);
            steps_.restoreColorModeAfterWake(display);
        }
        if (!fullWakePending_) continue;
        // After a full wake, once an external display is back.
        bool external = false;
        for (const auto& display : steps_.displays())
            if (display && !display->isBuiltin.get()) {
                external = true;
                break;
            }
        if (!external) continue;
        fullWakePending_ = false;
        if (steps_.reassertTrueTone())
            wakeRestoreLog().notice(
                "True Tone re-asserted after wake with an external display back (issue #131)");
    }
    steps_.passesEnded();
    steps_.reapplyExtraBrightness();
    steps_.renewPanelSurface();
}

}  // namespace lumaren
