#pragma once

#include <optional>

#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// Makes one display show another's picture and ends it again, each change one configuration
// transaction of session scope, run off the main loop under a 10 s time-out (false when it
// runs out; the transaction may still land later). Main loop.
class MirrorService {
public:
    static constexpr double kTimeout = 10.0;

    struct Dependencies {
        platform::WindowServer& windowServer;
        // The queue the layout's transactions share, so they never overlap; none: each runs
        // on a background thread of its own.
        platform::SerialQueue* transactions = nullptr;
    };

    explicit MirrorService(Dependencies dependencies);

    // The target now shows the source, in the target's place: the source moves to the
    // target's origin in the same transaction (a new virtual display starts right of the
    // rightmost display, and the mirror set would leave a gap where the target was). False at
    // once when they are the same display, and whenever the window server took nothing (an
    // offline master, a loop, a refused change).
    platform::Task<bool> enableMirror(platform::DisplayID source, platform::DisplayID target);
    // The display mirrors nothing any more. The whole transaction runs even when it mirrored
    // nothing; the result is its completion's.
    platform::Task<bool> disableMirror(platform::DisplayID display);
    // The first online display, in the window server's order, that mirrors `display`.
    std::optional<platform::DisplayID> mirrorTargets(platform::DisplayID display);

    // The blocking transaction both use: `display` becomes a mirror of `master`, which takes
    // the display's origin (kNullDisplay ends its mirroring, and the display goes back to its
    // own origin). A staging or completion failure cancels it. Any thread.
    static bool configureMirror(platform::WindowServer& ws, platform::DisplayID display,
                                platform::DisplayID master);

private:
    platform::Task<bool> run(platform::DisplayID display, platform::DisplayID master);

    platform::WindowServer& ws_;
    platform::SerialQueue* transactions_;
};

}  // namespace lumaren
