#pragma once

#include <utility>

#include "Platform/Runtime/Signal.hpp"

namespace lumaren::platform {

// Observed state: every assignment announces itself before (willChange) and after (didChange),
// whether or not the value differs, as observable objects do. Confined to the main loop.
template <class T>
class Published {
public:
    Published() = default;
    explicit Published(T value) : value_(std::move(value)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        willChange.emit();
        value_ = std::move(value);
        didChange.emit(value_);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    // Changes the value in place, announced like an assignment.
    template <class F>
    void modify(F&& change) {
        willChange.emit();
        change(value_);
        didChange.emit(value_);
    }
    // Calls `handler` with the current value now and with every new value after.
    [[nodiscard]] Connection subscribe(std::function<void(const T&)> handler) {
        handler(value_);
        return didChange.connect(std::move(handler));
    }

    Signal<> willChange;
    Signal<const T&> didChange;

private:
    T value_{};
};

}  // namespace lumaren::platform
