#pragma once

#include <string>

#include "Platform/Runtime/Clock.hpp"
#include "VyCore/KVStore.hpp"

namespace vy {

// Lets an action through at most once per period for a given kind and fingerprint, remembered
// in the key-value store across launches.
class OnceGate {
public:
    OnceGate(KVStore& kv, lumaren::platform::Clock& clock) : kv_(kv), clock_(clock) {}

    // True (and recorded) when the same kind and fingerprint did not pass in the last `ttl` s.
    bool allow(const std::string& kind, const std::string& fingerprint, double ttl);

private:
    KVStore& kv_;
    lumaren::platform::Clock& clock_;
};

}  // namespace vy
