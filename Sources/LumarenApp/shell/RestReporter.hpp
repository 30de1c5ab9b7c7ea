#pragma once

#include <cstdint>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/WindowList.hpp"

namespace lumaren {

// Tells the system's tools each time the app comes to rest: its loop has run everything it had
// to do and no animation runs. A tool that clicks a window waits for that, behind everything it
// asked of the app before, rather than for some time. Only a loop that waits (the running app's)
// reports. Main loop only.
class RestReporter {
public:
    RestReporter(platform::MainLoop& loop, platform::WindowList& windows);
    ~RestReporter();
    RestReporter(const RestReporter&) = delete;
    RestReporter& operator=(const RestReporter&) = delete;

private:
    platform::MainLoop& loop_;
    platform::WindowList& windows_;
    platform::TimerId hook_ = 0;
    platform::Connection probes_;
    std::uint64_t probe_ = 0;  // the newest probe seen
};

}  // namespace lumaren
