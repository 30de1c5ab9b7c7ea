#include "Platform/Runtime/QtMainLoop.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Platform/Runtime/QtDeliveries.hpp"

namespace lumaren::platform {

QtMainLoop::QtMainLoop(Clock& clock)
    : clock_(clock), owner_(std::this_thread::get_id()), context_(std::make_unique<QObject>()) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without it nothing posted would ever run: no way to go on.
    if (wakeFd_ < 0) std::abort();
    wake_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(wake_.get(), &QSocketNotifier::activated, context_.get(),
                     [this] { runPosted(); });
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, context_.get(),
                         [this] { aboutToWait(); });
}

void QtMainLoop::aboutToWait() {
    if (idleHooks_.empty()) return;
    // Qt says it is about to wait before each turn, work waiting or not (the glib loop says so
    // before it even looks): the hooks run only once nothing is left. First the events Qt holds
    // (a repaint asked for, a queued call); what they set off may post more, so after any the
    // loop turns once more and asks again.
    if (qtDeliveriesDuring([] { QCoreApplication::sendPostedEvents(); }) > 0) {
        if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
        return;
    }
    // A job of ours still queued, or a timer of ours due, runs in the coming turn, which asks
    // again after it.
    if (!batch_.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (!posted_.empty()) return;
        for (const auto& [id, entry] : timers_)
            if (entry.timer && entry.timer->isActive() && entry.timer->remainingTime() == 0) return;
    }
    // A hook may add or remove hooks: run those there were.
    const auto hooks = idleHooks_;
    for (const auto& [id, hook] : hooks) (*hook)();
}

TimerId QtMainLoop::addIdleHook(Job hook) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
    }
    idleHooks_.emplace_back(id, std::make_shared<Job>(std::move(hook)));
    return id;
}

void QtMainLoop::removeIdleHook(TimerId id) {
    std::erase_if(idleHooks_, [id](const auto& entry) { return entry.first == id; });
}

QtMainLoop::~QtMainLoop() {
    // What still waits will never run; it goes here, on the loop's thread, while the loop can
    // still take what letting it go posts or cancels.
    discardPending();
    wake_.reset();
    close(wakeFd_);
}

void QtMainLoop::discardPending() {
    for (;;) {
        std::deque<Job> jobs;
        std::vector<QTimer*> qtimers;
        std::vector<std::shared_ptr<Job>> timerJobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(posted_);
            for (auto& job : batch_) jobs.push_back(std::move(job));
            batch_.clear();
            for (auto& [id, entry] : timers_) {
                if (entry.timer) qtimers.push_back(entry.timer);
                timerJobs.push_back(std::move(entry.job));
            }
            timers_.clear();
        }
        if (jobs.empty() && qtimers.empty() && timerJobs.empty()) return;
        for (auto* timer : qtimers) delete timer;
        // Outside the lock: a job going may free a task, whose frames may post or cancel.
        jobs.clear();
        timerJobs.clear();
    }
}

bool QtMainLoop::turnUntil(const std::function<bool()>& done, double seconds) {
    const double deadline = clock_.monotonic() + std::max(0.0, seconds);
    // Wakes the wait below at the deadline when nothing else comes.
    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    for (;;) {
        if (done()) return true;
        // What the loop took before the job that turns it comes first.
        if (!batch_.empty()) {
            runBatch();
            continue;
        }
        const double left = deadline - clock_.monotonic();
        if (left <= 0) return done();
        bound.start(static_cast<int>(std::clamp(std::ceil(left * 1000.0), 1.0, 2.0e9)));
        // Qt's own input (a click on the tray, on a window of a display server) waits too.
        QCoreApplication::processEvents(takesInput() ? QEventLoop::WaitForMoreEvents
                                                     : QEventLoop::WaitForMoreEvents |
                                                           QEventLoop::ExcludeUserInputEvents);
    }
}

void QtMainLoop::post(Job job) {
    enqueue(adopt(std::move(job)));
}

void QtMainLoop::enqueue(Job job) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(mutex_);
        wasEmpty = posted_.empty();
        posted_.push_back(std::move(job));
    }
    // One wake-up per batch: the loop takes everything queued when it wakes.
    if (wasEmpty) wake();
}

void QtMainLoop::wake() {
    const std::uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void QtMainLoop::runPosted() {
    // Reset the wake-up before taking the queue: a job posted after this finds the queue
    // either still to be taken or empty, and wakes us again.
    std::uint64_t count = 0;
    while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(mutex_);
        // Behind what an outer run of this batch has still to run, when a job of it turns the
        // loop: in the order they were posted.
        for (auto& job : posted_) batch_.push_back(std::move(job));
        posted_.clear();
    }
    // Jobs posted by these run at the next turn, after what else the loop has to do.
    runBatch();
}

void QtMainLoop::runBatch() {
    bool rewoken = false;
    while (!batch_.empty()) {
        Job job = std::move(batch_.front());
        batch_.pop_front();
        // A loop that this job turns wakes for the rest of the batch, as it does for a post.
        if (!batch_.empty() && !std::exchange(rewoken, true)) wake();
        runJob(job);
    }
}

TimerId QtMainLoop::start(double seconds, bool repeat, Job job) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        timers_.emplace(id, TimerEntry{nullptr, std::make_shared<Job>(std::move(job))});
    }
    const int ms = static_cast<int>(std::clamp(std::ceil(seconds * 1000.0), 0.0, 2.0e9));
    // Timers belong to the loop's thread: create them there. The job stays in our table, so
    // it goes with the loop when the loop lets go of what waits.
    enqueue([this, id, ms, repeat] {
        {
            std::lock_guard lock(mutex_);
            if (!timers_.count(id)) return;  // cancelled before it started
        }
        auto* timer = new QTimer(context_.get());
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(!repeat);
        timer->setInterval(ms);
        QObject::connect(timer, &QTimer::timeout, context_.get(),
                         [this, id, repeat] { fire(id, repeat); });
        {
            std::lock_guard lock(mutex_);
            timers_[id].timer = timer;
        }
        timer->start();
    });
    return id;
}

void QtMainLoop::fire(TimerId id, bool repeat) {
    std::shared_ptr<Job> job;
    QTimer* done = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        job = it->second.job;
        if (!repeat) {
            done = it->second.timer;
            timers_.erase(it);
        }
    }
    if (done) {
        done->stop();
        done->deleteLater();
    }
    runJob(*job);
}

void QtMainLoop::removeTimer(QTimer* timer) {
    timer->stop();
    timer->deleteLater();
}

TimerId QtMainLoop::postAfter(double seconds, Job job) {
    return start(std::max(0.0, seconds), false, adopt(std::move(job)));
}

TimerId QtMainLoop::repeating(double interval, Job job) {
    return start(std::max(interval, 0.001), true, adopt(std::move(job)));
}

void QtMainLoop::cancel(TimerId id) {
    TimerEntry cancelled;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        // Without a timer yet, the pending creation will see it gone.
        cancelled = std::move(it->second);
        timers_.erase(it);
    }
    // Outside the lock, as the job goes.
    if (cancelled.timer) {
        if (isCurrent())
            removeTimer(cancelled.timer);
        else
            enqueue([this, timer = cancelled.timer] { removeTimer(timer); });
    }
}

}  // namespace lumaren::platform
