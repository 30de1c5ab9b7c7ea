#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "Platform/DisplayTypes.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// Lets a task wait, with a time-out, until the window server reports a given change of a given
// display: a mode change it asked for, a mirror change, a virtual display's removal. The display
// list resolves every report it acts on; waiters resume after that report's handling, so they
// see the rebuilt list. Main loop only.
class ReconfigEvents {
    struct State;

public:
    // Interest in one report, registered when the expectation is made: a report resolved
    // between then and wait() still counts. Withdrawn when the expectation goes away.
    class Expectation {
    public:
        Expectation() = default;
        Expectation(Expectation&& other) noexcept;
        Expectation& operator=(Expectation&& other) noexcept;
        Expectation(const Expectation&) = delete;
        Expectation& operator=(const Expectation&) = delete;
        ~Expectation();

        // True at once when a matching report has arrived; otherwise waits for one, false when
        // `timeout` seconds pass first. A time-out that is negative or not finite waits for
        // nothing more. One wait per expectation; a wait still pending when the expectation
        // goes away ends with false.
        platform::Task<bool> wait(double timeout);
        // A matching report has arrived and has not been waited for yet.
        bool fulfilled() const;

    private:
        friend class ReconfigEvents;
        Expectation(std::weak_ptr<State> state, std::uint64_t id)
            : state_(std::move(state)), id_(id) {}
        void withdraw();

        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    explicit ReconfigEvents(platform::MainLoop& loop);
    // Waits still pending end with false.
    ~ReconfigEvents();
    ReconfigEvents(const ReconfigEvents&) = delete;
    ReconfigEvents& operator=(const ReconfigEvents&) = delete;

    // Registers interest in the next report for `display` whose flags share a bit with `mask`.
    Expectation expect(platform::DisplayID display, std::uint32_t mask);
    // Registers at once and waits: true when such a report arrives within `timeout` seconds.
    platform::Task<bool> next(platform::DisplayID display, std::uint32_t mask, double timeout);
    // One accepted report: every waiter for that display whose mask shares a bit with `flags`
    // is woken, each at most once.
    void resolve(platform::DisplayID display, std::uint32_t flags);

    // Expectations registered and not yet finished.
    std::size_t waiterCount() const;

private:
    struct Waiter {
        platform::DisplayID display = platform::kNullDisplay;
        std::uint32_t mask = 0;
        bool seen = false;
        std::function<void(bool)> resume;  // set while a task waits
        platform::TimerId timer = 0;
    };
    struct State {
        explicit State(platform::MainLoop& loop) : loop(loop) {}
        platform::MainLoop& loop;
        std::map<std::uint64_t, Waiter> waiters;
        std::uint64_t nextID = 1;
    };

    static platform::Task<bool> waitFor(std::weak_ptr<State> state, std::uint64_t id,
                                        double timeout);
    static platform::Task<bool> expectThenWait(Expectation expectation, double timeout);

    std::shared_ptr<State> state_;
};

}  // namespace lumaren
