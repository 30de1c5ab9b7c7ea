#pragma once

#include <optional>
#include <string>

namespace lumaren {

// The variables the app reads at entry: the demonstration mode and its snapshot.
struct LaunchEnvironment {
    std::optional<std::string> demo;          // JQV_DEMO
    std::optional<std::string> snapshot;      // JQV_SNAPSHOT: the image file to render
    std::optional<std::string> demoState;     // JQV_DEMO_STATE
    std::optional<std::string> demoLanguage;  // JQV_DEMO_LANG

    static LaunchEnvironment current();

    // Only the exact value "1" counts.
    bool isDemo() const { return demo == "1"; }
    // Render the snapshot and exit: the demonstration mode with an output file (any value).
    bool wantsSnapshot() const { return isDemo() && snapshot.has_value(); }
};

}  // namespace lumaren
