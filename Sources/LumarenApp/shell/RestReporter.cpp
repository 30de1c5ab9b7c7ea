/*
 * Keeps the highest probe number the window list has delivered and, on idle turns with no motion
 * running, reports rest with it; the idle hook goes on destruction.
 */
#include "LumarenApp/shell/RestReporter.hpp"

#include <algorithm>

#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

RestReporter::RestReporter(platform::MainLoop& loop, platform::WindowList& windows)
    : loop_(loop), windows_(windows) {
    probes_ = windows_.observeRestProbes(
        loop_, [this](std::uint64_t probe) { probe_ = std::max(probe_, probe); });
    hook_ = loop_.addIdleHook([this] {
        if (platform::Motion::idle()) windows_.reportRest(probe_);
    });
}

RestReporter::~RestReporter() {
    loop_.removeIdleHook(hook_);
}

}  // namespace lumaren
