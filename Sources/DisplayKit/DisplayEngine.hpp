#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "DisplayResult.hpp"
#include "Inventory.hpp"
#include "Journal.hpp"
#include "MainLoop.hpp"
#include "Screens.hpp"
#include "Signal.hpp"
#include "SystemInfo.hpp"
#include "WindowServer.hpp"
#include "Workspace.hpp"

namespace lumaren::displaykit {

// Makes the app's risky display changes crash-safe. Before such a change the engine takes the
// owner lock and writes the arrangement of every physical display (mode, origin, mirroring) to
// layout.json; it puts that arrangement back, checks it and deletes the journal whenever it
// restores: at creation (so at the launch after a crash), before sleep, after wake, on a screen
// change while no session is open, and at exit. A journal that can't be put back stays and is
// tried again by every later trigger.
//
// Main loop only: every operation blocks its caller (a restore up to 4 × 0.15 s plus its
// transactions), which is what lets it run from the exit path.
class DisplayEngine {
public:
    // The engine's own virtual displays: never recorded, replayed, listed or accepted.
    static constexpr std::uint32_t kVendor = 0x4A5156;
    // The app's own virtual and mirror displays, which the app leaves out of its snapshots.
    static constexpr std::uint32_t kAppVirtualVendor = 0xEEEE;
    static constexpr int kReplayAttempts = 5;
    static constexpr double kReplayPause = 0.15;  // seconds between attempts
    // How long the exit handler waits for the main loop when exit starts on another thread.
    static constexpr double kExitHopLimit = 2.0;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        platform::Screens& screens;
        platform::Workspace& workspace;
        platform::SystemInfo& system;
        // The journal folder; empty: defaultFolder().
        std::filesystem::path folder;
        // Put the arrangement back from a process exit handler as well (the app's engine).
        bool exitHandler = false;
        // Test hook: runs once the new journal is written and synced beside the old one, just
        // before it takes the old one's place. Crash tests pause here and kill the process.
        std::function<void()> beforeJournalRename;
    };

    // "com.orlvane.lumaren/DisplayKit" in the user's application data folder.
    static std::filesystem::path defaultFolder();

    // Puts back any journal left by a crash, then watches sleep, wake and screen changes.
    explicit DisplayEngine(Dependencies dependencies);
    // Ends like a process exit: an open session's arrangement is put back.
    ~DisplayEngine();
    DisplayEngine(const DisplayEngine&) = delete;
    DisplayEngine& operator=(const DisplayEngine&) = delete;

    // A journal existed at creation and was put back then.
    bool recoveredAtLaunch() const { return recoveredAtLaunch_; }
    bool externalSession() const { return externalSession_; }
    bool holdsLock() const { return lockFD_ >= 0; }
    std::filesystem::path journalURL() const { return folder_ / "layout.json"; }
    std::filesystem::path lockURL() const { return folder_ / "owner.lock"; }

    // Opens an external session before a risky change: takes the lock, puts back an old journal
    // first, then records the arrangement, leaving out displays of `virtualVendor`. While a
    // session is open it succeeds at once and keeps the first journal. A change made with
    // permanent scope marks the journal so that its put-back is permanent too.
    DisplayResult<bool> snapshotExternalSession(
        std::uint32_t virtualVendor,
        platform::ConfigScope changeScope = platform::ConfigScope::session);
    // Ends any session: drops the engine's virtual displays, puts the journal back (5 attempts,
    // 0.15 s apart), deletes it when the result checks out, and frees the lock.
    DisplayResult<bool> restore();
    // The machine and its physical displays.
    DisplayResult<Inventory> list();

    // A screen change: restore when no session is open and a journal is waiting, or when a
    // display served by an engine virtual display no longer mirrors it.
    void reconcile();
    // The process is ending: puts back an open session's arrangement.
    void shutdown();

private:
    tl::expected<void, HiDPIError> acquire();
    void release();
    tl::expected<void, HiDPIError> snapshot(std::optional<std::uint32_t> excludingVendor,
                                            bool permanent);
    tl::expected<void, HiDPIError> replay();
    tl::expected<std::optional<Journal>, HiDPIError> readJournal();
    tl::expected<void, HiDPIError> writeJournal(const Journal& journal);
    bool journalExists() const;
    void removeUnfinishedJournals();
    static void runExitHandler();

    platform::MainLoop& loop_;
    platform::WindowServer& ws_;
    platform::Screens& screens_;
    platform::Workspace& workspace_;
    platform::SystemInfo& system_;
    const std::filesystem::path folder_;
    const std::function<void()> beforeJournalRename_;

    // The engine's HiDPI virtual displays by the physical display each serves; dropping one
    // destroys it.
    std::map<platform::DisplayID, std::shared_ptr<platform::VirtualDisplay>> virtuals_;
    bool externalSession_ = false;
    bool recoveredAtLaunch_ = false;
    int lockFD_ = -1;
    std::vector<platform::Connection> observers_;
    bool exitHandler_ = false;
};

}  // namespace lumaren::displaykit
