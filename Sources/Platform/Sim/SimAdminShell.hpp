#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "Platform/AdminShell.hpp"
#include "Platform/Sim/AdminScript.hpp"
#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/SystemFolders.hpp"

namespace lumaren::sim {

// How the user answers the password prompt.
struct AdminAnswer {
    enum class Kind { approve, cancel, deny, fail };
    Kind kind = Kind::approve;
    std::optional<std::string> text;  // fail's message; none for an error without text
};

// The prompt a "hang" answer keeps open until lumaren-sim answers it. It lives in the process
// that asked, so an open prompt dies with that process.
class AdminPrompts {
public:
    // Answers the open prompt; refused when none is waiting.
    tl::expected<void, std::string> answer(AdminAnswer answer);
    // Opens the prompt, calls `opened` (without the lock), and waits for its answer; none when
    // the machine closed first.
    std::optional<AdminAnswer> wait(const std::function<void()>& opened = {});
    // The machine is closing: an open prompt is cancelled.
    void close();
    bool open() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool closed_ = false;
    std::optional<AdminAnswer> answer_;
};

// The administrator shell of 2.e.9 in the machine's system folders: a strict interpreter of a
// few exact commands, one prompt at a time.
class SimAdminShell final : public platform::AdminShell {
public:
    SimAdminShell(const std::shared_ptr<Core>& core, std::shared_ptr<AdminPrompts> prompts,
                  std::optional<SystemFolders> folders);
    void useFolders(SystemFolders folders);
    platform::AdminScriptResult runPrivileged(const std::string& source) override;

private:
    // Runs an approved shape; the error text when it failed.
    std::optional<std::string> runShape(const AdminShape& shape);

    CoreRef core_;
    std::shared_ptr<AdminPrompts> prompts_;
    std::mutex promptMutex_;  // held for a whole prompt: one at a time
    std::mutex foldersMutex_;
    std::optional<SystemFolders> folders_;
};

// Plain operations on the system folders. Writes there are refused as the OS refuses them a
// user (EACCES) unless the switch `writableSystemPaths` is on; each write is logged as
// "fs.plain".
class SimSystemFiles final : public platform::SystemFiles {
public:
    SimSystemFiles(const std::shared_ptr<Core>& core, std::optional<SystemFolders> folders)
        : core_(core), folders_(std::move(folders)) {}
    void useFolders(SystemFolders folders);
    bool exists(const std::string& path) override;
    std::optional<std::string> readFile(const std::string& path) override;
    std::optional<std::string> readLink(const std::string& path) override;
    tl::expected<void, std::string> createSymbolicLink(const std::string& path,
                                                       const std::string& destination) override;
    tl::expected<void, std::string> removeItem(const std::string& path) override;

private:
    std::optional<std::filesystem::path> host(const std::string& path);
    // The host file a write goes to, or why the write is refused; logs the attempt's end.
    tl::expected<std::filesystem::path, std::string> writable(const std::string& path);
    void record(const char* op, const std::string& path, const std::string& result);

    CoreRef core_;
    std::mutex mutex_;
    std::optional<SystemFolders> folders_;
};

}  // namespace lumaren::sim
