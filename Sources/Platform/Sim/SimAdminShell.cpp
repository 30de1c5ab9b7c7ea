/*
 * Plays the administrator's shell and the plain file calls on system paths, both against host
 * folders that stand for the system's. A privileged script is first matched to one of a few known
 * shapes, then gets an answer from a fault switch or from an open prompt, and only an approved
 * shape is carried out, with direct file system calls instead of a real shell. AdminPrompts is the
 * meeting point between the thread that waits in the prompt and the one that answers or closes it.
 * The plain calls map paths the same way, but their writes pass a switch first.
 */
#include "Platform/Sim/SimAdminShell.hpp"

#include <cerrno>
#include <system_error>

#include "Platform/Runtime/Base64.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Sim/AdminScript.hpp"
#include "Platform/Sim/MachineCore.hpp"

namespace lumaren::sim {

namespace fs = std::filesystem;
using platform::AdminScriptResult;

namespace {

constexpr const char* kUnsupported = "sim admin shell: unsupported command";

std::string_view answerName(AdminAnswer::Kind kind) {
    switch (kind) {
        case AdminAnswer::Kind::approve:
            return "approve";
        case AdminAnswer::Kind::cancel:
            return "cancel";
        case AdminAnswer::Kind::deny:
            return "deny";
        case AdminAnswer::Kind::fail:
            return "fail";
    }
    return "?";
}

}  // namespace

// The first answer wins: once one is stored, a second is refused even if the waiting thread has
// not woken yet.
tl::expected<void, std::string> AdminPrompts::answer(AdminAnswer answer) {
    {
        std::lock_guard lock(mutex_);
        if (!open_ || answer_) return tl::unexpected(std::string("no admin prompt is open"));
        answer_ = std::move(answer);
    }
    changed_.notify_all();
    return {};
}

// Serves one waiter at a time, because the flag and the answer are single slots; runPrivileged
// ensures this for its shell by holding promptMutex_.
std::optional<AdminAnswer> AdminPrompts::wait(const std::function<void()>& opened) {
    std::unique_lock lock(mutex_);
    open_ = true;
    // Clears any leftover before the prompt is announced, so that only an answer given to this
    // prompt can end it.
    answer_.reset();
    if (opened) {
        // The prompt is already open here, so the callback, or whoever it alerts, can answer at
        // once. Holding the lock would deadlock a callback that calls answer. An answer that
        // arrives before the lock is taken again is not lost, since the wait below checks its
        // condition before sleeping.
        lock.unlock();
        opened();
        lock.lock();
    }
    changed_.wait(lock, [&] { return answer_.has_value() || closed_; });
    open_ = false;
    // An answer that came in before the close is still returned; only a close without one gives
    // none.
    auto answer = std::move(answer_);
    // A moved-from optional still counts as holding a value, so it is emptied explicitly.
    answer_.reset();
    return answer;
}

void AdminPrompts::close() {
    {
        std::lock_guard lock(mutex_);
        // Nothing sets this back, so a later wait ends without sleeping too.
        closed_ = true;
    }
    changed_.notify_all();
}

bool AdminPrompts::open() const {
    std::lock_guard lock(mutex_);
    return open_ && !answer_;
}

SimAdminShell::SimAdminShell(const std::shared_ptr<Core>& core,
                             std::shared_ptr<AdminPrompts> prompts,
                             std::optional<SystemFolders> folders)
    : core_(core), prompts_(std::move(prompts)), folders_(std::move(folders)) {}

void SimAdminShell::useFolders(SystemFolders folders) {
    std::lock_guard lock(foldersMutex_);
    folders_ = std::move(folders);
}

// Goes from creation to match, prompt, run and log, in that order. A failure at creation leaves no
// "admin.run" entry; later outcomes leave one, written after the command has finished.
AdminScriptResult SimAdminShell::runPrivileged(const std::string& source) {
    auto core = core_.lock();
    if (!core) return {AdminScriptResult::Outcome::notCreated, std::nullopt};
    if (auto hit = core->fault("admin.create"); hit && hit->value.kind == FaultValue::Kind::fail)
        return {AdminScriptResult::Outcome::notCreated, std::nullopt};

    auto log = [&](nlohmann::json fields) {
        core->commit([&](World&, Core::Change& c) {
            c.save = false;
            c.record("admin.run", std::move(fields));
        });
    };
    const auto command = adminCommand(source);
    const auto shape = command ? matchAdminShape(*command) : std::nullopt;
    // An unknown command fails before the prompt, so nobody is asked to approve something that
    // would not run.
    if (!shape) {
        log({{"shape", nullptr}, {"answer", nullptr}, {"exit", 1}});
        return {AdminScriptResult::Outcome::failed, std::string(kUnsupported)};
    }

    // Held until the return, so a second script waits for the first one's answer and also for its
    // file work and log entry.
    std::lock_guard prompt(promptMutex_);
    // The default kind is approve: without the "admin.answer" switch, or with a text other than
    // "cancel" or "deny", the shape runs unprompted.
    AdminAnswer answer;
    if (auto hit = core->fault("admin.answer")) {
        const auto& v = hit->value;
        if (v.kind == FaultValue::Kind::hang) {
            // Recorded once the prompt is up, so whoever sees it may answer it.
            auto given = prompts_->wait([&] {
                core->events.record("admin.prompt", {{"shape", shapeName(shape->kind)}});
            });
            // No answer means that the machine closed while the prompt was up, which counts as a
            // cancel.
            answer = given ? *given : AdminAnswer{AdminAnswer::Kind::cancel, std::nullopt};
        } else if (v.kind == FaultValue::Kind::fail) {
            answer = {AdminAnswer::Kind::fail, "sim admin shell: the command failed"};
        } else if (v.text == "cancel") {
            answer.kind = AdminAnswer::Kind::cancel;
        } else if (v.text == "deny") {
            answer.kind = AdminAnswer::Kind::deny;
        }
    }

    AdminScriptResult result;
    // This number goes into the log only. After a deny, for instance, the log has -60007 while the
    // caller gets the failed outcome and its message.
    int exit = 0;
    switch (answer.kind) {
        case AdminAnswer::Kind::approve:
            if (auto error = runShape(*shape)) {
                result = {AdminScriptResult::Outcome::failed, *error};
                exit = 1;
            }
            break;
        case AdminAnswer::Kind::cancel:
            result = {AdminScriptResult::Outcome::failed, std::string("User canceled.")};
            exit = -128;
            break;
        case AdminAnswer::Kind::deny:
            result = {AdminScriptResult::Outcome::failed,
                      std::string("The administrator user name or password was incorrect.")};
            exit = -60007;
            break;
        case AdminAnswer::Kind::fail:
            result = {AdminScriptResult::Outcome::failed, answer.text};
            exit = 1;
            break;
    }
    log({{"shape", shapeName(shape->kind)}, {"answer", answerName(answer.kind)}, {"exit", exit}});
    return result;
}

// The host path is worked out under the lock and the file work runs after it, so useFolders never
// waits for the disk and a command under way keeps the folders it began with.
std::optional<std::string> SimAdminShell::runShape(const AdminShape& shape) {
    std::optional<fs::path> host;
    {
        std::lock_guard lock(foldersMutex_);
        if (folders_)
            host = folders_->hostPath(
                shape.kind == AdminShape::Kind::link ? "/usr/local/bin/lumarenctl" : shape.path);
    }
    if (!host) return "sim admin shell: no system folders";
    std::error_code ec;
    switch (shape.kind) {
        case AdminShape::Kind::writeOverride: {
            const auto data = platform::base64Decode(shape.base64);
            // Checked before any directory is made, so a refused list leaves nothing behind.
            if (!data || !isOverridePropertyList(*data)) return "invalid property list";
            fs::create_directories(host->parent_path(), ec);
            if (ec) return "mkdir: " + ec.message();
            auto written = platform::FileIO::writeAtomically(
                *host, std::string_view(reinterpret_cast<const char*>(data->data()), data->size()),
                0644);
            if (!written) return "mv: " + written.error();
            // The file's mode is the script's chmod, whatever the umask.
            fs::permissions(*host, fs::perms(0644), fs::perm_options::replace, ec);
            return std::nullopt;
        }
        case AdminShape::Kind::removeOverride:
        case AdminShape::Kind::unlink:
            // A missing file is no error here: remove then returns false with a clear error code,
            // and the command succeeds. SimSystemFiles::removeItem reports the same case as
            // ENOENT.
            fs::remove(*host, ec);
            if (ec) return "rm: " + ec.message();
            return std::nullopt;
        case AdminShape::Kind::link:
            fs::create_directories(host->parent_path(), ec);
            if (ec) return "mkdir: " + ec.message();
            // A link cannot be created over an existing name, so the old entry goes first. The
            // error code is not checked in between, as the next call sets it anew: if the old
            // entry could not be removed, creating the link fails and that error is reported.
            fs::remove(*host, ec);
            // The link holds the path just as the script gave it, not mapped to the host folders.
            fs::create_symlink(shape.path, *host, ec);
            if (ec) return "ln: " + ec.message();
            return std::nullopt;
    }
    return std::string(kUnsupported);
}

void SimSystemFiles::useFolders(SystemFolders folders) {
    std::lock_guard lock(mutex_);
    folders_ = std::move(folders);
}

std::optional<fs::path> SimSystemFiles::host(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!folders_) return std::nullopt;
    return folders_->hostPath(path);
}

// Follows links, so a link whose target is missing counts as absent here while readLink still
// gives its text.
bool SimSystemFiles::exists(const std::string& path) {
    auto file = host(path);
    std::error_code ec;
    return file && fs::exists(*file, ec);
}

std::optional<std::string> SimSystemFiles::readFile(const std::string& path) {
    auto file = host(path);
    if (!file) return std::nullopt;
    auto bytes = platform::FileIO::read(*file);
    if (!bytes) return std::nullopt;
    return *bytes;
}

std::optional<std::string> SimSystemFiles::readLink(const std::string& path) {
    auto file = host(path);
    if (!file) return std::nullopt;
    std::error_code ec;
    auto destination = fs::read_symlink(*file, ec);
    if (ec) return std::nullopt;
    return destination.string();
}

void SimSystemFiles::record(const char* op, const std::string& path, const std::string& result) {
    if (auto core = core_.lock())
        core->commit([&](World&, Core::Change& c) {
            c.save = false;
            c.record("fs.plain", {{"op", op}, {"path", path}, {"result", result}});
        });
}

// The refusals are tested in order: no mapped path, then no core, then the switch. An unset switch
// refuses just like one that is off.
tl::expected<fs::path, std::string> SimSystemFiles::writable(const std::string& path) {
    auto file = host(path);
    if (!file) return tl::unexpected(std::string("No such file or directory"));
    auto core = core_.lock();
    if (!core) return tl::unexpected(std::string("Operation not permitted"));
    auto allowed = core->fault("writableSystemPaths");
    if (!allowed || !allowed->value.isOn())
        return tl::unexpected(std::string(std::generic_category().message(EACCES)));
    return *file;
}

// Unlike the administrator's link command, this neither makes the parent directory nor replaces
// what is there; both cases come back as errors.
tl::expected<void, std::string> SimSystemFiles::createSymbolicLink(const std::string& path,
                                                                   const std::string& destination) {
    auto file = writable(path);
    std::error_code ec;
    if (file) fs::create_symlink(destination, *file, ec);
    // The refusal is looked at first, because the error code stays clear when the call was never
    // made.
    auto result = !file ? tl::expected<void, std::string>(tl::unexpected(file.error()))
                  : ec  ? tl::expected<void, std::string>(tl::unexpected(ec.message()))
                        : tl::expected<void, std::string>();
    // Logged for refused and failed attempts too, with the message as the result.
    record("symlink", path, result ? "ok" : result.error());
    return result;
}

tl::expected<void, std::string> SimSystemFiles::removeItem(const std::string& path) {
    auto file = writable(path);
    std::error_code ec;
    // Like unlink(2): a link goes, not what it points to; a missing item is an error.
    const bool removed = file && fs::remove(*file, ec);
    // A remove that found nothing sets no error code, so that case needs its own branch to become
    // ENOENT.
    auto result = !file      ? tl::expected<void, std::string>(tl::unexpected(file.error()))
                  : ec       ? tl::expected<void, std::string>(tl::unexpected(ec.message()))
                  : !removed ? tl::expected<void, std::string>(
                                   tl::unexpected(std::generic_category().message(ENOENT)))
                             : tl::expected<void, std::string>();
    record("remove", path, result ? "ok" : result.error());
    return result;
}

}  // namespace lumaren::sim
