/*
 * Matches reports of display changes to the tasks that wait for them, through a map of numbered
 * waiters. expect() enters a waiter, wait() attaches a resume callback and a timer to it, and
 * resolve() either wakes the waiting task or marks the waiter as seen for a wait still to come.
 * Tasks and timers hold the map weakly and look their waiter up again by id, so whichever comes
 * first of report, time-out and withdrawal erases the entry and the later ones find nothing to do.
 */
#include "LumarenApp/displays/ReconfigEvents.hpp"

#include <cmath>
#include <vector>

namespace lumaren {

using platform::Task;

// The source's id becomes 0, so its destructor does not withdraw the waiter that now belongs here.
ReconfigEvents::Expectation::Expectation(Expectation&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

ReconfigEvents::Expectation& ReconfigEvents::Expectation::operator=(Expectation&& other) noexcept {
    if (this != &other) {
        // Withdrawn before its id is overwritten; otherwise the old waiter would stay in the map
        // with no owner.
        withdraw();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ReconfigEvents::Expectation::~Expectation() {
    withdraw();
}

void ReconfigEvents::Expectation::withdraw() {
    // Ids start at 1, so 0 means there is no waiter.
    if (id_ == 0) return;
    if (auto state = state_.lock()) {
        auto it = state->waiters.find(id_);
        if (it != state->waiters.end()) {
            state->loop.cancel(it->second.timer);
            auto resume = std::move(it->second.resume);
            state->waiters.erase(it);
            // A task still waiting on it ends with "not seen" rather than never.
            if (resume) resume(false);
        }
    }
    id_ = 0;
}

bool ReconfigEvents::Expectation::fulfilled() const {
    auto state = state_.lock();
    if (!state) return false;
    auto it = state->waiters.find(id_);
    // False again once a wait has taken the answer, because that wait erases the entry.
    return it != state->waiters.end() && it->second.seen;
}

Task<bool> ReconfigEvents::Expectation::wait(double timeout) {
    // The wait runs on copies: it may outlive this object.
    return waitFor(state_, id_, timeout);
}

Task<bool> ReconfigEvents::waitFor(std::weak_ptr<State> weak, std::uint64_t id, double timeout) {
    {
        // This strong reference ends with the block, so the suspended task does not keep the state
        // alive.
        auto state = weak.lock();
        if (!state) co_return false;
        auto it = state->waiters.find(id);
        if (it == state->waiters.end()) co_return false;
        if (it->second.seen) {
            state->waiters.erase(it);
            co_return true;
        }
    }
    // NaN fails the finite test too. With 0 the timer is still posted, so the wait ends through
    // the loop.
    if (!std::isfinite(timeout) || timeout < 0) timeout = 0;
    auto awaiter =
        platform::withCallback<bool>([weak, id, timeout](std::function<void(bool)> done) {
            auto state = weak.lock();
            if (!state) return done(false);
            auto it = state->waiters.find(id);
            if (it == state->waiters.end()) return done(false);
            it->second.resume = std::move(done);
            it->second.timer = state->loop.postAfter(timeout, [weak, id] {
                auto state = weak.lock();
                if (!state) return;
                auto it = state->waiters.find(id);
                if (it == state->waiters.end()) return;  // woken by a report first
                auto resume = std::move(it->second.resume);
                state->waiters.erase(it);
                if (resume) resume(false);
            });
        });
    const bool seen = co_await awaiter;
    co_return seen;
}

ReconfigEvents::ReconfigEvents(platform::MainLoop& loop) : state_(std::make_shared<State>(loop)) {}

ReconfigEvents::~ReconfigEvents() {
    // Moved out first, so a resumed waiter that touches the map finds it empty and cannot disturb
    // this loop.
    auto waiters = std::move(state_->waiters);
    state_->waiters.clear();
    for (auto& [id, w] : waiters) {
        state_->loop.cancel(w.timer);
        if (w.resume) w.resume(false);
    }
}

ReconfigEvents::Expectation ReconfigEvents::expect(platform::DisplayID display,
                                                   std::uint32_t mask) {
    const auto id = state_->nextID++;
    state_->waiters[id] = Waiter{display, mask, false, {}, 0};
    return Expectation(state_, id);
}

Task<bool> ReconfigEvents::next(platform::DisplayID display, std::uint32_t mask, double timeout) {
    // Registered now, before the caller awaits the task.
    return expectThenWait(expect(display, mask), timeout);
}

// The expectation is a by-value parameter: it lives in the coroutine until the wait ends, and its
// destructor would otherwise withdraw the waiter.
Task<bool> ReconfigEvents::expectThenWait(Expectation expectation, double timeout) {
    auto waiting = expectation.wait(timeout);
    const bool seen = co_await std::move(waiting);
    co_return seen;
}

void ReconfigEvents::resolve(platform::DisplayID display, std::uint32_t flags) {
    // Ids are gathered first because waking a task erases entries. Mask 0x8 matches flags 0x18,
    // which share bit 0x8, but not 0x10.
    std::vector<std::uint64_t> matching;
    for (const auto& [id, w] : state_->waiters)
        if (!w.seen && w.display == display && (w.mask & flags) != 0) matching.push_back(id);
    for (const auto id : matching) {
        auto it = state_->waiters.find(id);
        // An earlier resume in this loop may have removed it.
        if (it == state_->waiters.end()) continue;
        if (!it->second.resume) {
            // Nobody waits yet: keep the answer for the wait to come.
            it->second.seen = true;
            continue;
        }
        state_->loop.cancel(it->second.timer);
        auto resume = std::move(it->second.resume);
        state_->waiters.erase(it);
        resume(true);  // resumes the task on a later turn of the loop
    }
}

std::size_t ReconfigEvents::waiterCount() const {
    return state_->waiters.size();
}

}  // namespace lumaren
