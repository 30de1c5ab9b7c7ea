#pragma once

#include <atomic>

namespace vy {

// Process-wide switches of the services, all on at start.
struct Features {
    // The demonstration model shows its Extra Brightness sample only while this is on.
    static inline std::atomic<bool> xdr{true};
    // While off, the services start with usage statistics off whatever the user chose.
    static inline std::atomic<bool> telemetry{true};
    static inline std::atomic<bool> updates{true};
};

}  // namespace vy
