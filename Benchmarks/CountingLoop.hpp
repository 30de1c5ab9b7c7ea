#pragma once

// A main loop in front of another that counts the jobs it runs (posted, delayed and repeating
// ones): each is one wake-up of the main thread.
#include <atomic>
#include <utility>

#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren::bench {

class CountingLoop final : public platform::MainLoop {
public:
    explicit CountingLoop(platform::MainLoop& inner) : inner_(inner) {}
    void post(Job job) override { inner_.post(wrap(std::move(job))); }
    platform::TimerId postAfter(double seconds, Job job) override {
        return inner_.postAfter(seconds, wrap(std::move(job)));
    }
    platform::TimerId repeating(double interval, Job job) override {
        return inner_.repeating(interval, wrap(std::move(job)));
    }
    void cancel(platform::TimerId id) override { inner_.cancel(id); }
    platform::Clock& clock() override { return inner_.clock(); }
    bool isCurrent() const override { return inner_.isCurrent(); }
    void discardPending() override { inner_.discardPending(); }

    // The jobs run so far; a benchmark may set it back to 0.
    std::atomic<long long> jobs{0};

private:
    Job wrap(Job job) {
        return [this, job = std::move(job)]() mutable {
            ++jobs;
            job();
        };
    }
    platform::MainLoop& inner_;
};

}  // namespace lumaren::bench
