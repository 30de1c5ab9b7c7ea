/*
 * Holds the machine's one piece of text, in a file or in memory, and logs its changes. Each method
 * first locks the weak reference to the core and gives up when the core is gone. The mutex then
 * guards the stored text, and set and clear record their event after releasing it.
 */
#include "Platform/Sim/SimPasteboard.hpp"

#include <system_error>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Sim/MachineCore.hpp"

namespace lumaren::sim {

namespace {

const platform::Log& simPasteboardLog() {
    static const platform::Log l("sim");
    return l;
}

// At most `limit` bytes of `text`, not cutting a UTF-8 sequence in two.
std::string headOf(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // The size check above makes text[end] a valid byte, the first one to be cut. While it is a
    // continuation byte (10xxxxxx) the cut moves back. With limit 4, "abcé" (5 bytes) has 0xA9 at
    // index 4, so the cut moves to 3 and gives "abc".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Plain text is Unicode: bytes that are no UTF-8 are no text.
bool isUtf8(const std::string& text) {
    auto json = nlohmann::json(text);
    // dump() with its default strict handler throws type_error on malformed UTF-8, so it serves as
    // the validator.
    try {
        (void)json.dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

}  // namespace

SimPasteboard::SimPasteboard(const std::shared_ptr<Core>& core,
                             std::optional<std::filesystem::path> file)
    : core_(core), file_(std::move(file)) {}

void SimPasteboard::clear() {
    auto core = core_.lock();
    if (!core) return;
    {
        std::lock_guard lock(mutex_);
        if (file_) {
            std::error_code ec;
            std::filesystem::remove(*file_, ec);
            // Removing a file that does not exist sets no error, so clearing an empty pasteboard
            // logs nothing here.
            if (ec)
                simPasteboardLog().error("pasteboard: cannot remove ", file_->string(), ": ",
                                         ec.message());
        } else {
            memory_.reset();
        }
    }
    core->events.record("pasteboard.clear");
}

bool SimPasteboard::setText(const std::string& text) {
    auto core = core_.lock();
    if (!core || text.size() > kPasteboardLimit || !isUtf8(text)) return false;
    {
        std::lock_guard lock(mutex_);
        if (file_) {
            // A failed write returns before the event is recorded: pasteboard.set stands only for
            // text that was stored.
            if (auto ok = platform::FileIO::writeAtomically(*file_, text, 0600); !ok) {
                simPasteboardLog().error("pasteboard: cannot write ", file_->string(), ": ",
                                         ok.error());
                return false;
            }
        } else {
            memory_ = text;
        }
    }
    // The log keeps the start of a long text: a report of several MiB would swell every reader
    // of the event log.
    nlohmann::json fields = {{"text", headOf(text, kLoggedBytes)}, {"bytes", text.size()}};
    if (text.size() > kLoggedBytes) fields["cut"] = true;
    core->events.record("pasteboard.set", std::move(fields));
    return true;
}

std::optional<std::string> SimPasteboard::text() {
    if (!core_.lock()) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!file_) return memory_;
    auto text = platform::FileIO::read(*file_, kPasteboardLimit);
    if (!text) {
        // No file means an empty pasteboard, not a fault, so only other errors are logged.
        if (text.error() != std::errc::no_such_file_or_directory)
            simPasteboardLog().error("pasteboard: cannot read ", file_->string(), ": ",
                                     text.error().message());
        return std::nullopt;
    }
    return std::move(*text);
}

}  // namespace lumaren::sim
