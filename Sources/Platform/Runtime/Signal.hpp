/*
 * Keeps handlers in a mutex-guarded core and calls them on emit. Connecting adds a slot to the
 * core and returns a move-only Connection that holds the slot strongly but the core weakly, so
 * either side may go first. Emitting walks a copy of the list, and each slot's flag decides just
 * before the call whether its handler still runs.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumaren::platform {

namespace detail {
struct SlotBase {
    std::atomic<bool> connected{true};
    virtual ~SlotBase() = default;
};
struct SignalCoreBase {
    std::mutex mutex;
    virtual ~SignalCoreBase() = default;
    virtual void remove(const SlotBase* slot) = 0;
};
}  // namespace detail

// Ends an observation when it goes away (or on disconnect()). Safe to outlive its signal.
class Connection {
public:
    Connection() = default;
    Connection(std::weak_ptr<detail::SignalCoreBase> core, std::shared_ptr<detail::SlotBase> slot)
        : core_(std::move(core)), slot_(std::move(slot)) {}
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            // Ends the observation held so far; otherwise its slot would stay in the core with no
            // Connection left to remove it.
            disconnect();
            core_ = std::move(other.core_);
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    ~Connection() { disconnect(); }

    void disconnect() {
        if (!slot_) return;
        // Cleared before removal, since an emit under way may still hold the slot in its copy and
        // skips it by this flag.
        slot_->connected = false;
        if (auto core = core_.lock()) core->remove(slot_.get());
        // Released only after remove() returns, so the handler's captures are not destroyed under
        // the core's mutex.
        slot_.reset();
        core_.reset();
    }
    bool connected() const { return slot_ && slot_->connected; }

private:
    std::weak_ptr<detail::SignalCoreBase> core_;
    std::shared_ptr<detail::SlotBase> slot_;
};

// Observers are called in the order they connected, on the emitting thread. An observer may
// connect or disconnect others (or itself) while being called.
template <class... Args>
class Signal {
public:
    using Handler = std::function<void(Args...)>;

    Signal() : core_(std::make_shared<Core>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Connection connect(Handler handler) {
        auto slot = std::make_shared<Slot>();
        slot->handler = std::move(handler);
        {
            std::lock_guard lock(core_->mutex);
            core_->slots.push_back(slot);
        }
        return Connection(core_, slot);
    }

    void emit(Args... args) const {
        std::vector<std::shared_ptr<Slot>> slots;
        {
            std::lock_guard lock(core_->mutex);
            // Copied so handlers run unlocked: one that connects or disconnects takes this
            // non-recursive mutex itself. A slot added meanwhile is first called by the next emit.
            slots = core_->slots;
        }
        for (auto& slot : slots)
            if (slot->connected) slot->handler(args...);
    }
    void operator()(Args... args) const { emit(std::forward<Args>(args)...); }

    std::size_t observerCount() const {
        std::lock_guard lock(core_->mutex);
        return core_->slots.size();
    }

private:
    struct Slot : detail::SlotBase {
        Handler handler;
    };
    struct Core : detail::SignalCoreBase {
        std::vector<std::shared_ptr<Slot>> slots;
        void remove(const detail::SlotBase* slot) override {
            std::lock_guard lock(mutex);
            slots.erase(std::remove_if(slots.begin(), slots.end(),
                                       [&](const auto& s) { return s.get() == slot; }),
                        slots.end());
        }
    };
    std::shared_ptr<Core> core_;
};

}  // namespace lumaren::platform
