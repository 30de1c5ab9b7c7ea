#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/hidpi/HiDPIOverride.hpp"
#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "Platform/AdminShell.hpp"
#include "Platform/Registry.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/SystemInfo.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// Installs and removes display override files with administrator rights, tells whether the
// installed one already holds the wanted sizes (then no password is asked), re-probes the
// display afterwards and reloads its modes. Main loop only; the privileged commands run one at a
// time on their own queue.
class HiDPIService {
public:
    static constexpr const char* kQueueName = "com.orlvane.lumaren.privileged-command";
    static constexpr double kGuardRelease = 0.5;
    static constexpr double kRefreshDelay = 0.5;
    // How long the reads of a refresh keep the app from rest at most: longer, a read that hangs
    // no longer holds a wait.
    static constexpr double kReadHeldAtMost = 2.0;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::AdminShell& adminShell;
        platform::SystemFiles& systemFiles;
        platform::SystemInfo& systemInfo;
        platform::WindowServer& windowServer;
        PanelOpenGuard& panelGuard;
        // The layout journal's snapshot, the app's own virtual displays left out: false when
        // it is not in place.
        std::function<bool()> takeLayoutSnapshot;
        // Where displays are probed again after their override file changed.
        platform::Registry& registry;
    };

    explicit HiDPIService(Dependencies dependencies);
    ~HiDPIService();
    HiDPIService(const HiDPIService&) = delete;
    HiDPIService& operator=(const HiDPIService&) = delete;

    // Runs a shell command (already escaped for the script literal by the caller) with
    // administrator rights: none on success, else a message for the user.
    platform::Task<std::optional<std::string>> executePrivilegedCommand(std::string command);

    bool overridePlistMatches(std::uint32_t vendor, std::uint32_t product,
                              const std::vector<ScaledModeEntry>& entries);
    platform::Task<std::optional<std::string>> writeScaledModesPlist(
        std::uint32_t vendor, std::uint32_t product, std::vector<ScaledModeEntry> entries);
    platform::Task<std::optional<std::string>> disableHiDPIPlist(std::uint32_t vendor,
                                                                 std::uint32_t product);
    void triggerDisplayReenumeration(std::uint32_t vendor, std::uint32_t product);
    // Reloads the display's modes and current mode 0.5 s later; a newer call makes the pending
    // one reload at once. The app is not at rest until they are back.
    void refreshModes(const std::shared_ptr<DisplayInfo>& display);
    // False on a processor whose brand begins "Apple A"; read once.
    bool smoothScalingSupported();

    // The message of a failed script: cancellation, or the system's text.
    static std::string messageFor(const platform::AdminScriptResult& result);

private:
    struct PendingRefresh {
        platform::TimerId timer = 0;
        std::weak_ptr<DisplayInfo> display;
        // The modes shown may change once it has run: no rest before.
        platform::Motion::Token held;
    };
    void reload(std::weak_ptr<DisplayInfo> display);

    Dependencies deps_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<platform::SerialQueue> scriptQueue_;
    std::optional<PendingRefresh> refresh_;
    std::optional<bool> smoothScaling_;
};

}  // namespace lumaren
