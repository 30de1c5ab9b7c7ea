#pragma once

#include <functional>
#include <utility>

namespace lumaren {

// A two-way reference to state a view does not own: it reads and writes the owner's value on
// every access, so the view never holds a stale copy.
template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;

    // A binding over a plain variable that outlives it.
    static Binding of(T& value) {
        return {[&value] { return value; }, [&value](T v) { value = std::move(v); }};
    }
    static Binding constant(T value) {
        return {[value] { return value; }, [](T) {}};
    }
};

}  // namespace lumaren
