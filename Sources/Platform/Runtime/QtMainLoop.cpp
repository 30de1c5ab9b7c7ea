#include "QtMainLoop.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace lumaren::platform {

QtMainLoop::QtMainLoop(Clock& clock)
    : clock_(clock), owner_(std::this_thread::get_id()), context_(std::make_unique<QObject>()) {}

QtMainLoop::~QtMainLoop() = default;

void QtMainLoop::post(Job job) {
    QMetaObject::invokeMethod(context_.get(), [job = std::move(job)] { job(); },
                              Qt::QueuedConnection);
}

TimerId QtMainLoop::start(double seconds, bool repeat, Job job) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        timers_.emplace(id, nullptr);
    }
    const int ms = static_cast<int>(std::clamp(std::ceil(seconds * 1000.0), 0.0, 2.0e9));
    // Timers belong to the loop's thread: create them there.
    post([this, id, ms, repeat, job = std::move(job)]() mutable {
        {
            std::lock_guard lock(mutex_);
            if (!timers_.count(id)) return;  // cancelled before it started
        }
        auto* timer = new QTimer(context_.get());
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(!repeat);
        timer->setInterval(ms);
        QObject::connect(timer, &QTimer::timeout, context_.get(), [this, id, repeat, job] {
            if (!repeat) removeTimer(id);
            job();
        });
        {
            std::lock_guard lock(mutex_);
            timers_[id] = timer;
        }
        timer->start();
    });
    return id;
}

void QtMainLoop::removeTimer(TimerId id) {
    QTimer* timer = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        timer = it->second;
        timers_.erase(it);
    }
    if (!timer) return;
    timer->stop();
    timer->deleteLater();
}

TimerId QtMainLoop::postAfter(double seconds, Job job) {
    return start(std::max(0.0, seconds), false, std::move(job));
}

TimerId QtMainLoop::repeating(double interval, Job job) {
    return start(std::max(interval, 0.001), true, std::move(job));
}

void QtMainLoop::cancel(TimerId id) {
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        if (!it->second) {
            timers_.erase(it);  // the pending creation will see it gone
            return;
        }
    }
    if (isCurrent()) {
        removeTimer(id);
    } else {
        post([this, id] { removeTimer(id); });
    }
}

}  // namespace lumaren::platform
