/*
 * Keeps one process-wide count of held tokens: start() adds one, and held_ lets each token take it
 * back only once. BoundedHold ties a token to a timer, so it ends at release() or when the time is
 * up.
 */
#include "Platform/Runtime/Motion.hpp"

#include <atomic>
#include <memory>

namespace lumaren::platform::Motion {

namespace {
std::atomic<std::int64_t> count{0};
}  // namespace

std::int64_t running() {
    return count.load();
}

bool idle() {
    return count.load() == 0;
}

Token Token::start() {
    Token token;
    ++count;
    token.held_ = true;
    return token;
}

Token& Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        release();
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

void Token::release() {
    if (held_) --count;
    held_ = false;
}

void releaseOn(MainLoop& loop, Token token) {
    if (!token.held()) return;
    // Job is a std::function, which must be copyable, and Token can only be moved; hence the
    // shared pointer.
    loop.post([held = std::make_shared<Token>(std::move(token))] { held->release(); });
}

}  // namespace lumaren::platform::Motion

namespace lumaren::platform {

BoundedHold::BoundedHold(MainLoop& loop, double seconds)
    : held_(std::make_shared<AnimationTimer>()) {
    *held_ = AnimationTimer(loop, loop.postAfter(seconds, [weak = std::weak_ptr(held_)] {
        if (auto held = weak.lock()) held->cancel();
    }));
}

void BoundedHold::release() {
    if (held_) held_->cancel();
    held_.reset();
}

}  // namespace lumaren::platform
