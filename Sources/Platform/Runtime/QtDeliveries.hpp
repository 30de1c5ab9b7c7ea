#pragma once

#include <functional>

namespace lumaren::platform {

// How many events Qt hands out on this thread while `send` runs (it sends posted events, say):
// each goes through the application's event filters first, so none is missed, also one a
// handler sends on the spot. None without an application. On the application's thread.
int qtDeliveriesDuring(const std::function<void()>& send);

}  // namespace lumaren::platform
