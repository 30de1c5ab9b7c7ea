#pragma once

#include <filesystem>
#include <optional>

namespace vy {

// The folders the services work in, and the locations derived from them. Nothing is created
// here: each owner creates what it writes.
struct AppPaths {
    std::filesystem::path supportRoot;  // the app's own state folder; every derived path is inside
    std::filesystem::path tmpDir;
    std::filesystem::path resourcesDir;
    std::filesystem::path desktopDir;
    std::filesystem::path homeDir;

    bool operator==(const AppPaths&) const = default;

    // The running user's folders: the support root is "Lumaren" in the user's data folder
    // ($XDG_DATA_HOME, by default ~/.local/share).
    static AppPaths live(const std::filesystem::path& resourcesDir);
    // The same set under one root folder, for isolated runs.
    static AppPaths sandbox(const std::filesystem::path& root,
                            const std::optional<std::filesystem::path>& resourcesDir = {});

    std::filesystem::path dataDir() const { return supportRoot / "data"; }
    std::filesystem::path dataJSON() const { return dataDir() / "data.json"; }
    std::filesystem::path logDir() const { return supportRoot / "support"; }
    std::filesystem::path logFile() const { return logDir() / "lumaren.log"; }
    std::filesystem::path channelFile() const { return supportRoot / "channel"; }
    std::filesystem::path feedbackOutbox() const { return dataDir() / "feedback_outbox"; }
};

}  // namespace vy
