/*
 * Changes the scaled modes a display offers by running privileged shell scripts that write or
 * delete its override file, then brings the app's mode list up to date. An install goes from
 * layout snapshot to script, escaping and the privileged queue, and on success to a registry probe
 * of the matching display. refreshModes is a separate step for the caller: it waits, reads the
 * modes in the background and sets them on the display object. Timers and reads check weak
 * pointers before they touch the service or the display.
 */
#include "LumarenApp/hidpi/HiDPIService.hpp"

#include <algorithm>

#include "LumarenApp/displays/DisplayMode.hpp"
#include "LumarenApp/displays/OnBackground.hpp"

namespace lumaren {

using platform::AdminScriptResult;

namespace {

// Checks byte structure: the lead byte's top bits tell how many continuation bytes (10xxxxxx) must
// follow, and a stray or missing one fails. 0xC3 0xA9 passes as one two-byte character, and empty
// text passes.
bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80         ? 0
                          : (c >> 5) == 6  ? 1
                          : (c >> 4) == 14 ? 2
                          : (c >> 3) == 30 ? 3
                                           : -1;
        // A sequence must end inside the text: a two-byte lead at index 4 of a 5-byte text gives 4
        // + 1 >= 5 and fails.
        if (extra < 0 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

HiDPIService::HiDPIService(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      scriptQueue_(std::make_unique<platform::SerialQueue>(kQueueName)) {}

HiDPIService::~HiDPIService() {
    // The timer's callback captures this, so it is taken off the loop before the members go.
    if (refresh_) deps_.loop.cancel(refresh_->timer);
}

std::string HiDPIService::messageFor(const AdminScriptResult& result) {
    if (result.outcome == AdminScriptResult::Outcome::notCreated)
        return "Failed to create AppleScript";
    const std::string message = result.message.value_or("Unknown error");
    if (message.find("canceled") != std::string::npos ||
        message.find("Cancel") != std::string::npos)
        return "User canceled authorization";
    return "Administrator authorization failed: " + message;
}

platform::Task<std::optional<std::string>> HiDPIService::executePrivilegedCommand(
    std::string command) {
    const int generation = deps_.panelGuard.begin();
    // The command goes into the script literal unchanged, so an unescaped quote in it would end
    // the literal early.
    const std::string source = "do shell script \"" + command + "\" with administrator privileges";
    auto& shell = deps_.adminShell;
    auto* queue = scriptQueue_.get();
    // Named, not a temporary of the co_await: the compiler frees a temporary's captures twice.
    auto awaiter = platform::withCallback<std::optional<std::string>>(
        [&shell, queue, source](std::function<void(std::optional<std::string>)> done) {
            queue->async([&shell, source, done] {
                const auto outcome = shell.runPrivileged(source);
                if (outcome.outcome == AdminScriptResult::Outcome::succeeded)
                    done(std::nullopt);
                else
                    done(messageFor(outcome));
            });
        });
    std::optional<std::string> result = co_await awaiter;
    std::weak_ptr<int> alive = alive_;
    auto& guard = deps_.panelGuard;
    // The result is returned without waiting for this release. The generation ties it to this
    // call's own begin(), so a later prompt is left alone.
    deps_.loop.postAfter(kGuardRelease, [alive, &guard, generation] {
        if (alive.lock()) guard.clear(generation);
    });
    co_return result;
}

bool HiDPIService::overridePlistMatches(std::uint32_t vendor, std::uint32_t product,
                                        const std::vector<ScaledModeEntry>& entries) {
    const auto text = deps_.systemFiles.readFile(overrideFilePath(vendor, product));
    // A file that cannot be read counts as no match.
    return text && overrideHoldsEntries(*text, entries);
}

platform::Task<std::optional<std::string>> HiDPIService::writeScaledModesPlist(
    std::uint32_t vendor, std::uint32_t product, std::vector<ScaledModeEntry> entries) {
    // Without a layout snapshot in place nothing is written and no password is asked.
    if (!deps_.takeLayoutSnapshot || !deps_.takeLayoutSnapshot())
        co_return std::optional<std::string>("Failed to apply. Please try again.");
    auto script = HiDPIOverrideCommand::install(vendor, product, entries);
    if (!script)
        co_return std::optional<std::string>("Failed to generate override: " + script.error());
    // Backslashes are doubled before quotes are escaped; the other way round, the backslash added
    // for a quote would be doubled too. The two characters \" become \\" here and \\\" after the
    // second pass.
    std::string escaped;
    for (char c : *script) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    std::string quoted;
    for (char c : escaped) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    auto message = co_await executePrivilegedCommand(std::move(quoted));
    if (!message) triggerDisplayReenumeration(vendor, product);
    co_return message;
}

platform::Task<std::optional<std::string>> HiDPIService::disableHiDPIPlist(std::uint32_t vendor,
                                                                           std::uint32_t product) {
    const std::string file = overrideFilePath(vendor, product);
    // No override file means nothing to remove, which is success without a password prompt.
    if (!deps_.systemFiles.exists(file)) co_return std::nullopt;
    auto message = co_await executePrivilegedCommand("rm -f '" + file + "'");
    co_return message;
}

// Probes the first service whose vendor and product numbers both match, then stops. Services
// lacking either number are passed over, and the probe's result is ignored.
void HiDPIService::triggerDisplayReenumeration(std::uint32_t vendor, std::uint32_t product) {
    auto& registry = deps_.registry;
    const auto services = registry.matching("IODisplayConnect");
    if (!services) return;
    for (const auto service : *services) {
        const auto info = registry.displayInfo(service, platform::kDisplayInfoOnlyPreferredName);
        if (!info) continue;
        const auto v = info->find("DisplayVendorID");
        const auto p = info->find("DisplayProductID");
        if (v == info->end() || p == info->end()) continue;
        const auto vn = v->second.integer();
        const auto pn = p->second.integer();
        if (!vn || !pn) continue;
        if (static_cast<std::uint32_t>(*vn) != vendor || static_cast<std::uint32_t>(*pn) != product)
            continue;
        (void)registry.requestProbe(service);
        return;
    }
}

void HiDPIService::refreshModes(const std::shared_ptr<DisplayInfo>& display) {
    if (refresh_) {
        // The pending reload stops waiting and goes on at once.
        deps_.loop.cancel(refresh_->timer);
        // Emptied before reload runs, while the local copy keeps its token until this block ends,
        // after reload has taken its own hold. The earlier refresh may be for another display, so
        // it is carried out, not dropped.
        auto earlier = std::exchange(refresh_, std::nullopt);
        reload(earlier->display);
    }
    std::weak_ptr<DisplayInfo> weak = display;
    std::weak_ptr<int> alive = alive_;
    refresh_ = PendingRefresh{};
    refresh_->display = weak;
    refresh_->held = platform::Motion::Token::start();
    refresh_->timer = deps_.loop.postAfter(kRefreshDelay, [this, alive, weak] {
        if (!alive.lock()) return;
        // Cleared first, so a refreshModes call from here on finds nothing pending.
        refresh_.reset();
        reload(weak);
    });
}

// The reading coroutine gets what it needs as parameters, which live in its frame; lambda captures
// would die with the temporary lambda while the reads are still running.
void HiDPIService::reload(std::weak_ptr<DisplayInfo> weak) {
    auto display = weak.lock();
    if (!display) return;
    auto& ws = deps_.windowServer;
    const platform::DisplayID id = display->displayID;
    std::weak_ptr<int> alive = alive_;
    // The modes shown change once both reads are back: no rest before, for as long as a read may
    // keep a wait.
    auto read = [](platform::WindowServer& ws, platform::DisplayID id,
                   std::weak_ptr<DisplayInfo> weak, std::weak_ptr<int> alive,
                   platform::BoundedHold) -> platform::Task<void> {
        auto modes = co_await onBackground<std::vector<DisplayMode>>(
            [&ws, id] { return DisplayMode::availableModes(ws, id); });
        auto current = co_await onBackground<std::optional<DisplayMode>>(
            [&ws, id] { return DisplayMode::currentMode(ws, id); });
        // Looked up again, since the display or the service may have gone during the reads. Both
        // values are set after the second read, so a new list does not stand beside an old current
        // mode meanwhile.
        auto display = weak.lock();
        if (!display || !alive.lock()) co_return;
        display->availableModes.set(std::move(modes));
        display->currentDisplayMode.set(std::move(current));
    }(ws, id, weak, alive, platform::BoundedHold(deps_.loop, kReadHeldAtMost));
    read.detach(deps_.loop, alive_);
}

bool HiDPIService::smoothScalingSupported() {
    if (!smoothScaling_) {
        auto brand = deps_.systemInfo.controlString("machdep.cpu.brand_string");
        // Cuts the text at its first NUL: "Apple A12" plus a NUL is 10 bytes and shrinks to 9.
        // Without a NUL, find gives npos and the size stays.
        if (brand) brand->resize(std::min(brand->size(), brand->find('\0')));
        smoothScaling_ =
            !brand || brand->empty() || !validUtf8(*brand) || !brand->starts_with("Apple A");
    }
    return *smoothScaling_;
}

}  // namespace lumaren
