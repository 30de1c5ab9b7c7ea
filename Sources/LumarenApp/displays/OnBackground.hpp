#pragma once

#include <functional>
#include <utility>

#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// Runs `work` on a background thread and resumes the awaiting task on its main loop with the
// result, so a slow platform query never holds up the loop.
template <class T>
platform::Task<T> onBackground(std::function<T()> work) {
    auto awaiter = platform::withCallback<T>([work = std::move(work)](std::function<void(T)> done) {
        platform::runInBackground([work, done] { done(work()); });
    });
    T value = co_await awaiter;
    co_return value;
}

}  // namespace lumaren
