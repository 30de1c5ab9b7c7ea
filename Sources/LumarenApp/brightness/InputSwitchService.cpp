#include "LumarenApp/brightness/InputSwitchService.hpp"

#include <algorithm>
#include <utility>

#include "ControlProtocol/DDCInputSource.hpp"
#include "LumarenApp/brightness/BrightnessService.hpp"
#include "Platform/Runtime/Log.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::Task;

namespace {

const platform::Log& ddcLog() {
    static const platform::Log l("ddc");
    return l;
}

// A code of 0…65535 from a stored number; none for anything else.
std::optional<std::uint16_t> storedCode(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= 0xFFFF) return static_cast<std::uint16_t>(n);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0 && n <= 0xFFFF) return static_cast<std::uint16_t>(n);
    }
    return std::nullopt;
}

bool isInteger(const nlohmann::json& value) {
    return value.is_number_integer();  // signed or unsigned, never a fraction or a bool
}

const std::vector<std::uint16_t> kDefaultOptions{0x0F, 0x10, 0x11, 0x12, 0x1B};

}  // namespace

std::string ToggleError::description() const {
    switch (kind) {
        case Kind::configurationFailed:
            return "Display configuration failed (CGError " + std::to_string(code) + ").";
        case Kind::unsupportedPlatform:
            return "Physical display disconnect requires Apple Silicon (macOS 13+).";
        case Kind::wouldLeaveNoActiveDisplay:
            return "Refusing to disconnect: it would leave no active display.";
        case Kind::displayNotFound:
            return "Display not found.";
        case Kind::timedOut:
            return "Display configuration timed out.";
    }
    return {};
}

std::string InputSwitchService::description(SwitchError error) {
    switch (error) {
        case SwitchError::macInputUnknown:
            return "Lumaren could not read which input this Mac is on. Choose it once in the "
                   "menu.";
        case SwitchError::writeFailed:
            return "The monitor did not take the input change.";
        case SwitchError::notConfirmed:
            return "The monitor did not tell which input it shows after the change. Check it "
                   "before trying again.";
    }
    return {};
}

InputSwitchService::StoredInputs InputSwitchService::loadStoredInputs(
    const platform::UserDefaults& defaults) {
    StoredInputs out;
    // All or nothing: one entry that is no list of integers makes the whole value unusable.
    if (const auto stored = defaults.dictionaryForKey(kListedKey)) {
        InputLists lists;
        bool usable = true;
        for (const auto& [uuid, codes] : stored->items()) {
            if (!codes.is_array() || !std::all_of(codes.begin(), codes.end(), isInteger)) {
                usable = false;
                break;
            }
            auto& kept = lists[uuid];
            for (const auto& code : codes)
                if (const auto c = storedCode(code)) kept.push_back(*c);
        }
        if (usable) out.listed = std::move(lists);
    }
    if (const auto stored = defaults.dictionaryForKey(kMacInputKey)) {
        if (std::all_of(stored->begin(), stored->end(), isInteger))
            for (const auto& [uuid, code] : stored->items())
                if (const auto c = storedCode(code)) out.macInput[uuid] = *c;
    }
    if (const auto marked = defaults.stringArrayForKey(kMarkedKey))
        out.markedByUser.insert(marked->begin(), marked->end());
    return out;
}

InputSwitchService::StoredInputs InputSwitchService::demoInputs() {
    const std::string uuid = "demo-" + std::to_string(DisplayInfo::kDemoExternalID);
    return {{{uuid, {0x0F, 0x11, 0x12}}}, {{uuid, 0x0F}}, {}};
}

InputSwitchService::InputSwitchService(Dependencies d)
    : loop_(d.loop),
      defaults_(d.defaults),
      windowServer_(d.windowServer),
      ddc_(d.ddc),
      displays_(d.displays),
      brightness_(d.brightness),
      toggle_(d.toggle),
      usage_(d.usage),
      demoMode_(d.demoMode) {
    auto stored = demoMode_ ? demoInputs() : loadStoredInputs(defaults_);
    listed.set(std::move(stored.listed));
    macInput.set(std::move(stored.macInput));
    markedByUser.set(std::move(stored.markedByUser));
    // Whether a monitor nothing is stored of answers DDC/CI is the brightness service's to find
    // out, mostly after the views that offer its inputs were made.
    if (brightness_)
        verdicts_ = brightness_->ddcAvailabilityChanged.connect(
            [this](DisplayID display) { availabilityChanged.emit(display); });
}

bool InputSwitchService::isAvailable(const DisplayInfo& display) const {
    if (display.isBuiltin.get() || display.hasNativeBrightness) return false;
    const std::string uuid = display.displayUUID();
    if (macInput->count(uuid)) return true;
    if (const auto it = listed->find(uuid); it != listed->end() && !it->second.empty()) return true;
    return brightness_ && brightness_->isDDCAvailable(display.displayID).value_or(false);
}

bool InputSwitchService::awaitsVerdict(const DisplayInfo& display) const {
    if (display.isBuiltin.get() || display.hasNativeBrightness) return false;
    const std::string uuid = display.displayUUID();
    if (macInput->count(uuid)) return false;
    if (const auto it = listed->find(uuid); it != listed->end() && !it->second.empty())
        return false;
    return brightness_ && !brightness_->isDDCAvailable(display.displayID).has_value();
}

bool InputSwitchService::readsUnknownInput(const DisplayInfo& display) const {
    const std::string uuid = display.displayUUID();
    return readingInput->count(uuid) && !macInput->count(uuid);
}

std::vector<std::uint16_t> InputSwitchService::options(const DisplayInfo& display) const {
    if (const auto it = listed->find(display.displayUUID());
        it != listed->end() && !it->second.empty())
        return it->second;
    return kDefaultOptions;
}

bool InputSwitchService::isListed(const DisplayInfo& display) const {
    return std::any_of(displays_.displays.begin(), displays_.displays.end(),
                       [&](const auto& d) { return d.get() == &display; });
}

void InputSwitchService::noteRead(const std::shared_ptr<DisplayInfo>& display, std::uint16_t code) {
    const std::string uuid = display->displayUUID();
    if (const auto away = switchedAway_.find(uuid); away != switchedAway_.end()) {
        // A monitor the app sent elsewhere that stays in the layout (the only display, left
        // dark) still reads the input it was sent to: that is not where this machine is. Until
        // it reads otherwise or the display leaves, such a read records nothing.
        const bool stayed = away->second.display.lock() == display && isListed(*display);
        if (stayed && away->second.code == code) return;
        switchedAway_.erase(away);
    }
    setMacInput(code, uuid, false);
}

Task<tl::expected<bool, InputSwitchService::SwitchError>> InputSwitchService::switchInput(
    std::shared_ptr<DisplayInfo> display, std::uint16_t code) {
    const double since = loop_.clock().uptime();
    const std::weak_ptr<InputSwitchService> weak = weak_from_this();
    const DisplayID id = display->displayID;
    const std::string uuid = display->displayUUID();

    auto read = ddc_.readInput(id);
    const std::optional<std::uint16_t> current = co_await std::move(read);
    auto self = weak.lock();
    if (!self) co_return tl::unexpected(SwitchError::writeFailed);
    if (current) noteRead(display, *current);

    tl::expected<bool, SwitchError> result = false;
    const auto stored = macInput->find(uuid);
    if (stored == macInput->end()) {
        result = tl::unexpected(SwitchError::macInputUnknown);
    } else if (code != current.value_or(stored->second)) {
        const std::uint16_t home = stored->second;
        bool accepted = false;
        // A display that left meanwhile is not written to.
        if (isListed(*display)) {
            auto write = ddc_.writeInput(id, code);
            accepted = co_await std::move(write);
        }
        self = weak.lock();
        if (!self) co_return tl::unexpected(SwitchError::writeFailed);
        // A monitor acknowledges a write it may still ignore (an input it does not have): what
        // it shows now is read back. Not recorded as this machine's input: it is where the
        // monitor was just sent.
        std::optional<std::uint16_t> shown;
        if (accepted) {
            auto check = ddc_.readInput(id);
            shown = co_await std::move(check);
            self = weak.lock();
            if (!self) co_return tl::unexpected(SwitchError::writeFailed);
        }
        // A monitor sent away from this machine leaves the layout a moment after it took the
        // input, and then answers nothing here: gone is as good as the read back.
        const bool leftForIt = accepted && !shown && code != home && !windowServer_.isOnline(id);
        if (!accepted || (shown && *shown != (code & 0xFF))) {
            result = tl::unexpected(SwitchError::writeFailed);
        } else if (!shown && !leftForIt) {
            result = tl::unexpected(SwitchError::notConfirmed);
        } else {
            result = leftForIt;
            ddcLog().notice("display ", id, " switched to input ", code,
                            leftForIt ? ", and left the layout" : ", kept connected");
            if (code == home)
                switchedAway_.erase(uuid);
            else
                switchedAway_[uuid] = {code, display};
        }
    }
    if (usage_) usage_->action(vy::ActionName::input, result.has_value(), since);
    co_return result;
}

Task<void> InputSwitchService::nothingToRead() {
    co_return;
}

void InputSwitchService::InputRead::end() {
    if (std::exchange(ended, true)) return;
    auto self = service.lock();
    if (!self) return;
    if (const auto it = self->inputReads_.find(uuid);
        it != self->inputReads_.end() && --it->second <= 0) {
        self->inputReads_.erase(it);
        self->readingInput.modify([&](auto& set) { set.erase(uuid); });
    }
}

Task<void> InputSwitchService::refreshInput(std::shared_ptr<DisplayInfo> display) {
    if (demoMode_ || display->isBuiltin.get() || display->hasNativeBrightness)
        return nothingToRead();
    const std::string uuid = display->displayUUID();
    // Counted from the call, not from the task's first turn on the loop: a view that asks as it
    // comes into view says it is reading from its first drawing, not that it could not read.
    if (++inputReads_[uuid] == 1) readingInput.modify([&](auto& set) { set.insert(uuid); });
    auto read = std::make_shared<InputRead>(InputRead{.service = weak_from_this(), .uuid = uuid});
    return readInput(std::move(display), InputReadHold(std::move(read)));
}

Task<void> InputSwitchService::readInput(std::shared_ptr<DisplayInfo> display, InputReadHold hold) {
    // What the monitor answers is recorded on the loop by the service itself, even when the view
    // that asked has gone by then (a page closed, or rebuilt for a new look). The record is
    // posted before the asker's resumption, so the asker finds it done; the read ends after its
    // record, so a view never sees it over with nothing known in between.
    auto answered =
        platform::withCallback<bool>([this, weak = weak_from_this(), display,
                                      read = hold.read](std::function<void(bool)> resume) {
            read->sent = true;
            ddc_.readInputAsync(display->displayID,
                                [&loop = loop_, weak, display, read,
                                 resume = std::move(resume)](std::optional<std::uint16_t> current) {
                                    loop.post([weak, display, read, current] {
                                        auto self = weak.lock();
                                        if (!self) return;
                                        if (current) self->noteRead(display, *current);
                                        read->end();
                                    });
                                    resume(true);
                                });
        });
    (void)co_await answered;
}

Task<void> InputSwitchService::readListIfNeeded(std::shared_ptr<DisplayInfo> display) {
    const std::string uuid = display->displayUUID();
    if (listed->count(uuid)) co_return;
    std::shared_ptr<ListRead> run;
    if (const auto it = readTasks_.find(uuid); it != readTasks_.end()) {
        run = it->second;
    } else {
        run = std::make_shared<ListRead>();
        readTasks_[uuid] = run;
        // Built-in and natively controlled displays have no monitor to ask; the demonstration
        // mode asks none.
        const bool asks = !demoMode_ && !display->isBuiltin.get() && !display->hasNativeBrightness;
        const DisplayID id = display->displayID;
        loop_.post([weak = weak_from_this(), uuid, run, asks, id] {
            auto self = weak.lock();
            if (!self) return run->finish();
            self->reading.modify([&](auto& set) { set.insert(uuid); });
            // On the loop: what was read, and the run's end.
            auto record = [weak, uuid, weakRun = std::weak_ptr<ListRead>(run)](
                              std::optional<std::vector<std::uint16_t>> inputs) {
                auto self = weak.lock();
                if (!self) return;
                // Kept for the process only: the stored lists are never written.
                if (inputs) self->listed.modify([&](auto& lists) { lists[uuid] = *inputs; });
                self->reading.modify([&](auto& set) { set.erase(uuid); });
                if (const auto it = self->readTasks_.find(uuid);
                    it != self->readTasks_.end() && it->second == weakRun.lock())
                    self->readTasks_.erase(it);
            };
            if (!asks) {
                record(std::nullopt);
                return run->finish();
            }
            // The monitor's own list, or an empty one when it reports none (the defaults then
            // stand); no answer at all records nothing, so a later call reads again. The record
            // is posted before the waiters' resumption, so they find it done; they are resumed
            // from here, so a loop that stopped meanwhile lets them go.
            self->ddc_.readCapabilitiesAsync(
                id, [&loop = self->loop_, record, run](std::optional<std::string> caps) {
                    std::optional<std::vector<std::uint16_t>> inputs;
                    if (caps) inputs = DDCPacket::inputCodes(*caps);
                    loop.post([record, inputs] { record(inputs); });
                    run->finish();
                });
        });
    }
    auto finished = platform::withCallback<bool>([run](std::function<void(bool)> done) {
        {
            std::lock_guard lock(run->lock);
            if (!run->done) {
                run->waiters.push_back(std::move(done));
                return;
            }
        }
        done(true);
    });
    run.reset();
    (void)co_await finished;
}

void InputSwitchService::ListRead::finish() {
    std::vector<std::function<void(bool)>> resumed;
    {
        std::lock_guard guard(lock);
        done = true;
        resumed = std::exchange(waiters, {});
    }
    for (auto& waiter : resumed) waiter(true);
}

void InputSwitchService::setMacInput(std::uint16_t code, const std::string& uuid, bool marked) {
    const auto it = macInput->find(uuid);
    if (it != macInput->end() && it->second == code && markedByUser->count(uuid) == marked) return;
    macInput.modify([&](auto& inputs) { inputs[uuid] = code; });
    markedByUser.modify([&](auto& set) {
        if (marked)
            set.insert(uuid);
        else
            set.erase(uuid);
    });
    saveMacInput();
}

void InputSwitchService::clearMacInput(const std::string& uuid) {
    macInput.modify([&](auto& inputs) { inputs.erase(uuid); });
    markedByUser.modify([&](auto& set) { set.erase(uuid); });
    switchedAway_.erase(uuid);
    saveMacInput();
}

void InputSwitchService::saveMacInput() {
    nlohmann::json inputs = nlohmann::json::object();
    for (const auto& [uuid, code] : macInput.get()) inputs[uuid] = code;
    defaults_.setObject(kMacInputKey, std::move(inputs));
    defaults_.setStringArray(kMarkedKey,
                             std::vector<std::string>(markedByUser->begin(), markedByUser->end()));
}

Task<tl::expected<void, ToggleError>> InputSwitchService::reconnect(std::string uuid) {
    if (!toggle_) co_return tl::unexpected(ToggleError{ToggleError::Kind::unsupportedPlatform});
    std::optional<std::uint16_t> returnInput;
    for (const auto& record : toggle_->disconnected())
        if (record.uuid == uuid) {
            returnInput = record.returnInput;
            break;
        }
    const std::weak_ptr<InputSwitchService> weak = weak_from_this();
    auto back = toggle_->reconnect(uuid, true);
    const tl::expected<void, ToggleError> result = co_await std::move(back);
    auto self = weak.lock();
    if (!self || !result || !returnInput) co_return result;

    std::optional<DisplayID> online;
    if (const auto list = windowServer_.onlineDisplays())
        for (const auto id : *list)
            if (const auto u = windowServer_.uuid(id); u && u->toString() == uuid) {
                online = id;
                break;
            }
    if (!online) {
        ddcLog().notice("display ", uuid, " reconnected but is not online; input ",
                        DDCInputSource::label(*returnInput), " not written back");
        co_return result;
    }
    auto write = ddc_.writeInput(*online, *returnInput);
    const bool accepted = co_await std::move(write);
    ddcLog().notice("display ", *online, " reconnected; input ",
                    DDCInputSource::label(*returnInput), accepted ? " written back" : " not taken");
    co_return result;
}

}  // namespace lumaren
