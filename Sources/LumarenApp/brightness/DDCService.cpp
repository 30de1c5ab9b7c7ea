#include "LumarenApp/brightness/DDCService.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/Runtime/Log.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::PropertyValue;

namespace {

const platform::Log& dDCServiceLog() {
    static const platform::Log l("ddc");
    return l;
}

std::string hexCode(std::uint8_t code) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

constexpr std::int64_t toNanoseconds(double seconds) {
    return static_cast<std::int64_t>(seconds * 1e9);
}

// A registry number: an integer by its low 32 bits; anything else is missing.
std::optional<std::uint32_t> registryNumber(const PropertyValue* value) {
    if (!value) return std::nullopt;
    if (auto i = value->integer()) return static_cast<std::uint32_t>(*i);
    return std::nullopt;
}

// An attribute number: an integer by its low 32 bits, a real by its whole unsigned 32-bit value.
std::optional<std::uint32_t> attributeNumber(const PropertyValue* value) {
    if (!value) return std::nullopt;
    if (auto i = value->integer()) return static_cast<std::uint32_t>(*i);
    if (auto r = value->real(); r && std::isfinite(*r)) {
        const double whole = std::trunc(std::clamp(*r, -9.2e18, 9.2e18));
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(whole));
    }
    return std::nullopt;
}

const PropertyValue* entry(const PropertyValue::Dictionary& dict, const std::string& key) {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
}

}  // namespace

DDCService::DDCService(Platform platform) : platform_(platform) {}

DDCService::~DDCService() = default;

std::int64_t DDCService::nowNanoseconds() const {
    // Whole nanoseconds, so the 5 s cache and the 600 s quarantine compare exactly.
    return std::llround(platform_.clock.monotonic() * 1e9);
}

void DDCService::readAsync(DisplayID displayID, std::uint8_t command, ReadCompletion completion) {
    read(displayID, command, std::move(completion), true);
}

void DDCService::read(DisplayID displayID, std::uint8_t command, ReadCompletion completion,
                      bool forShowing) {
    std::optional<VCPReading> cached;
    {
        std::lock_guard lock(cacheLock_);
        auto display = vcpCache_.find(displayID);
        if (display != vcpCache_.end()) {
            auto it = display->second.find(command);
            // The cache comes before the quarantine: a quarantined display still answers from it.
            if (it != display->second.end() &&
                nowNanoseconds() - it->second.timestamp <= toNanoseconds(kCacheLifetime))
                cached = VCPReading{it->second.current, it->second.max};
        }
        if (!cached) {
            // Asked again while the same question is on its way (each opening of the panel asks
            // a monitor without speakers for its volume): the caller waits for that answer
            // instead of queuing one more exchange in front of everything asked after it.
            auto& read = joinableReads_[{displayID, command}];
            // Once reads are abandoned, a new one ends at once unanswered rather than wait for
            // the answer of one on the wire.
            const bool fresh = !read || readsAbandoned_;
            if (fresh) read = std::make_shared<ReadOut>();
            if (!forShowing) read->awaited = true;
            read->waiters.push_back(std::move(completion));
            if (fresh)
                operationQueues_.async(displayID, [this, displayID, command, read] {
                    runRead(displayID, command, read);
                });
            return;
        }
    }
    completion(cached);
}

void DDCService::runRead(DisplayID displayID, std::uint8_t command,
                         const std::shared_ptr<ReadOut>& read) {
    const auto answer = [&](std::optional<VCPReading> reading) {
        std::vector<ReadCompletion> waiters;
        {
            std::lock_guard lock(cacheLock_);
            if (reading && !read->overtaken)
                vcpCache_[displayID][command] =
                    VCPCacheEntry{reading->current, reading->max, nowNanoseconds()};
            // From here on a read of the code is asked afresh (or answered from the cache).
            if (auto it = joinableReads_.find({displayID, command});
                it != joinableReads_.end() && it->second == read)
                joinableReads_.erase(it);
            waiters = std::move(read->waiters);
        }
        for (auto& waiter : waiters) waiter(reading);
    };
    // Nothing to ask, and no failure to count or log.
    if (readsAbandoned_ || !hasMonitor(displayID)) return answer(std::nullopt);
    if (refreshesAbandoned_) {
        bool shownOnly;
        {
            std::lock_guard lock(cacheLock_);
            shownOnly = !read->awaited;
            // Nobody joins it from here: a caller who waits for an answer asks afresh.
            if (auto it = joinableReads_.find({displayID, command});
                shownOnly && it != joinableReads_.end() && it->second == read)
                joinableReads_.erase(it);
        }
        if (shownOnly) return answer(std::nullopt);
    }
    ReadAttempt reading = tl::unexpected(ReadMiss::noAnswer);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1) platform_.clock.sleepFor(kRetryPause);
        reading = readSynchronous(displayID, command);
        // A monitor that says it lacks the feature says so again: no retry.
        if (reading || reading.error() == ReadMiss::unsupported) break;
    }
    if (!reading) {
        if (reading.error() == ReadMiss::unsupported)
            dDCServiceLog().notice("read ", hexCode(command), " display ", displayID,
                                   ": the monitor does not support it");
        else
            dDCServiceLog().notice("read ", hexCode(command), " display ", displayID,
                                   ": no valid reply in ", kAttempts, " attempts");
        return answer(std::nullopt);
    }
    answer(*reading);
}

void DDCService::writeAsync(DisplayID displayID, std::uint8_t command, std::uint16_t value,
                            WriteCompletion completion, WireStart onWire, WriteGate mayStart) {
    std::lock_guard lock(cacheLock_);
    // From now on the cached reading may be the value this write replaces: reads go to the
    // monitor, behind the write. A read queued before it brings what the monitor held before,
    // so a read asked from now on neither joins it nor finds its answer in the cache.
    forgetReadingLocked(displayID, command);
    if (auto it = joinableReads_.find({displayID, command}); it != joinableReads_.end()) {
        it->second->overtaken = true;
        joinableReads_.erase(it);
    }
    operationQueues_.async(
        displayID, [this, displayID, command, value, completion = std::move(completion),
                    onWire = std::move(onWire), mayStart = std::move(mayStart)] {
            if (!hasMonitor(displayID)) {
                if (completion) completion(false);
                return;
            }
            if (mayStart && !mayStart()) {
                dDCServiceLog().debug("write ", hexCode(command), "=", value, " display ",
                                      displayID, ": held back");
                if (completion) completion(false);
                return;
            }
            for (int attempt = 1; attempt <= kAttempts; ++attempt) {
                if (attempt > 1) platform_.clock.sleepFor(kRetryPause);
                if (!writeSynchronous(displayID, command, value, onWire)) continue;
                // A read queued meanwhile may have cached the value before this
                // write.
                forgetReading(displayID, command);
                dDCServiceLog().debug("write ", hexCode(command), "=", value, " display ",
                                      displayID, ": ok (attempt ", attempt, ")");
                if (completion) completion(true);
                return;
            }
            // Whatever the monitor holds now, it is read afresh.
            forgetReading(displayID, command);
            dDCServiceLog().error("write ", hexCode(command), "=", value, " display ", displayID,
                                  ": failed all ", kAttempts, " attempts");
            if (completion) completion(false);
        });
}

bool DDCService::hasMonitor(DisplayID displayID) {
    return !isVirtualVendor(platform_.windowServer.vendorNumber(displayID));
}

void DDCService::forgetReading(DisplayID displayID, std::uint8_t command) {
    std::lock_guard lock(cacheLock_);
    forgetReadingLocked(displayID, command);
}

void DDCService::forgetReadingLocked(DisplayID displayID, std::uint8_t command) {
    auto display = vcpCache_.find(displayID);
    if (display == vcpCache_.end()) return;
    display->second.erase(command);
    if (display->second.empty()) vcpCache_.erase(display);
}

platform::Task<std::optional<std::uint16_t>> DDCService::readInput(DisplayID displayID) {
    auto read = platform::withCallback<std::optional<std::uint16_t>>(
        [this, displayID](std::function<void(std::optional<std::uint16_t>)> done) {
            readInputAsync(displayID, std::move(done));
        });
    const std::optional<std::uint16_t> input = co_await read;
    co_return input;
}

void DDCService::readInputAsync(DisplayID displayID,
                                std::function<void(std::optional<std::uint16_t>)> completion) {
    // Never from the cache: the input may have changed on the monitor's own buttons.
    forgetReading(displayID, DDCPacket::kInputSource);
    read(
        displayID, DDCPacket::kInputSource,
        [completion = std::move(completion)](std::optional<VCPReading> reading) {
            if (!reading) return completion(std::nullopt);
            completion(static_cast<std::uint16_t>(reading->current & 0xFF));
        },
        false);
}

platform::Task<bool> DDCService::writeInput(DisplayID displayID, std::uint16_t value) {
    auto write =
        platform::withCallback<bool>([this, displayID, value](std::function<void(bool)> done) {
            writeAsync(displayID, DDCPacket::kInputSource, value, std::move(done));
        });
    const bool accepted = co_await write;
    co_return accepted;
}

std::optional<std::string> DDCService::channelLocation(DisplayID displayID) {
    // Looked up once, like a symbol resolved on first use.
    std::call_once(infoDictionaryLookup_,
                   [this] { hasInfoDictionary_ = platform_.nativeBrightness.hasInfoDictionary(); });
    if (!hasInfoDictionary_) return std::nullopt;
    auto info = platform_.nativeBrightness.infoDictionary(displayID);
    if (!info) return std::nullopt;
    const auto* location = entry(*info, "IODisplayLocation");
    if (!location || !location->string()) return std::nullopt;
    return *location->string();
}

void DDCService::clearCache(DisplayID displayID) {
    forgetDisplay(displayID);
    // Work still queued for the display would note its outcome again: it is forgotten once
    // more behind that work.
    operationQueues_.async(displayID, [this, displayID] { forgetDisplay(displayID); });
}

void DDCService::forgetDisplay(DisplayID displayID) {
    {
        std::lock_guard lock(cacheLock_);
        vcpCache_.erase(displayID);
    }
    std::lock_guard lock(readStateLock_);
    readFailStreak_.erase(displayID);
    readQuarantineUntil_.erase(displayID);
}

std::set<DisplayID> DDCService::displaysWithState() {
    std::set<DisplayID> out;
    {
        std::lock_guard lock(cacheLock_);
        for (const auto& [id, readings] : vcpCache_) out.insert(id);
    }
    std::lock_guard lock(readStateLock_);
    for (const auto& [id, streak] : readFailStreak_) out.insert(id);
    for (const auto& [id, until] : readQuarantineUntil_) out.insert(id);
    return out;
}

std::size_t DDCService::busyDisplays() const {
    return operationQueues_.busyDisplays();
}

void DDCService::invalidateAllChannelMappings() {
    dDCServiceLog().notice(
        "display reconfiguration: channel map flushed, pairing re-runs on the next DDC op");
    std::lock_guard lock(readStateLock_);
    readFailStreak_.clear();
    readQuarantineUntil_.clear();
}

std::optional<DDCServiceMatcher::Identity> DDCService::displayIdentity(
    const PropertyValue::Dictionary& attributes, std::optional<std::string> location) {
    const auto vendor = attributeNumber(entry(attributes, "LegacyManufacturerID"));
    const auto product = attributeNumber(entry(attributes, "ProductID"));
    if (!vendor || !product) return std::nullopt;
    const auto serial = attributeNumber(entry(attributes, "SerialNumber"));
    return DDCServiceMatcher::Identity{*vendor, *product, serial.value_or(0), std::move(location)};
}

bool DDCService::enterRead(DisplayID displayID) {
    bool expired = false;
    {
        std::lock_guard lock(readStateLock_);
        auto it = readQuarantineUntil_.find(displayID);
        if (it != readQuarantineUntil_.end()) {
            // Refused reads neither touch the bus nor count as failures.
            if (nowNanoseconds() < it->second) return false;
            readQuarantineUntil_.erase(it);
            readFailStreak_[displayID] = 0;
            expired = true;
        }
    }
    if (expired)
        dDCServiceLog().notice("display ", displayID, ": read quarantine expired, probing again");
    return true;
}

void DDCService::noteReadOutcome(DisplayID displayID, bool answered, double elapsedMs) {
    std::optional<std::string> quarantineReason;
    {
        std::lock_guard lock(readStateLock_);
        int& streak = readFailStreak_[displayID];
        if (answered) {
            streak = 0;
        } else {
            const bool timedOut = elapsedMs >= kTimedOutRead;
            streak += 1;
            if (timedOut) streak = std::max(streak, kReadQuarantineThreshold);
            if (streak >= kReadQuarantineThreshold) {
                readQuarantineUntil_[displayID] =
                    nowNanoseconds() + toNanoseconds(kReadQuarantineInterval);
                quarantineReason = timedOut ? std::string("a read timed out")
                                            : std::to_string(streak) + " consecutive read failures";
            }
        }
    }
    if (quarantineReason)
        dDCServiceLog().notice("display ", displayID, ": ", *quarantineReason,
                               ", reads quarantined for ",
                               static_cast<long>(kReadQuarantineInterval), " s");
}

DDCService::ReadAttempt DDCService::readSynchronous(DisplayID displayID, std::uint8_t command) {
    if (!enterRead(displayID)) return tl::unexpected(ReadMiss::noAnswer);

    const std::int64_t start = nowNanoseconds();
    const auto reading = intelReadSynchronous(displayID, command);
    const double elapsedMs = static_cast<double>(nowNanoseconds() - start) / 1e6;
    if (elapsedMs > kSlowExchange)
        dDCServiceLog().notice("slow read ", hexCode(command), " display ", displayID, ": ",
                               static_cast<long>(elapsedMs), " ms");
    // The monitor answered, if only to say it lacks the feature: its channel works. (Counting
    // that as a failure quarantined every read of a monitor without speakers once its volume
    // had been asked twice.)
    noteReadOutcome(displayID, reading || reading.error() == ReadMiss::unsupported, elapsedMs);
    return reading;
}

namespace {

// A request that writes `message` to the monitor and reads its DDC/CI reply into `reply`.
platform::I2CRequest readRequest(std::span<const std::uint8_t> message,
                                 std::span<std::uint8_t> reply) {
    platform::I2CRequest request;
    request.sendTransactionType = platform::I2CTransaction::simple;
    request.replyTransactionType = platform::I2CTransaction::ddcciReply;
    request.sendAddress = DDCPacket::kWriteAddress;
    request.replyAddress = DDCPacket::kReadAddress;
    request.minReplyDelay = DDCService::kGetReplyDelay;
    request.sendBuffer = message;
    request.replyBuffer = reply;
    return request;
}

}  // namespace

std::optional<std::string> DDCService::capabilityFragment(DisplayID displayID,
                                                          std::uint16_t offset) {
    if (!enterRead(displayID)) return std::nullopt;
    const std::int64_t start = nowNanoseconds();
    std::optional<std::string> fragment;
    if (const auto framebuffer = framebufferService(displayID)) {
        const auto message = DDCPacket::capabilitiesRequest(offset);
        for (std::uint32_t bus = 0; bus < kBusCount && !fragment; ++bus) {
            std::array<std::uint8_t, DDCPacket::kCapabilitiesReplyLength> reply{};
            auto request = readRequest(message, reply);
            if (!exchange(*framebuffer, bus, request)) continue;
            if (auto parsed = DDCPacket::parseCapabilitiesReply(reply, offset))
                fragment = std::move(*parsed);
        }
    }
    const double elapsedMs = static_cast<double>(nowNanoseconds() - start) / 1e6;
    if (elapsedMs > kSlowExchange)
        dDCServiceLog().notice("slow capabilities read display ", displayID, ": ",
                               static_cast<long>(elapsedMs), " ms");
    noteReadOutcome(displayID, fragment.has_value(), elapsedMs);
    return fragment;
}

void DDCService::readCapabilitiesAsync(DisplayID displayID,
                                       std::function<void(std::optional<std::string>)> completion) {
    operationQueues_.async(displayID, [this, displayID, completion = std::move(completion)] {
        if (readsAbandoned_ || !hasMonitor(displayID)) return completion(std::nullopt);
        std::string text;
        for (int index = 0; index < kCapabilityFragments; ++index) {
            std::optional<std::string> fragment;
            for (int attempt = 1; attempt <= kAttempts && !fragment; ++attempt) {
                if (attempt > 1) platform_.clock.sleepFor(kRetryPause);
                fragment = capabilityFragment(displayID, static_cast<std::uint16_t>(text.size()));
            }
            if (!fragment) {
                dDCServiceLog().notice("capabilities display ", displayID, ": no valid reply at ",
                                       text.size(), " in ", kAttempts, " attempts");
                return completion(std::nullopt);
            }
            if (fragment->empty()) {
                dDCServiceLog().debug("capabilities display ", displayID, ": ", text);
                return completion(std::move(text));
            }
            text += *fragment;
        }
        dDCServiceLog().notice("capabilities display ", displayID, ": no end in ",
                               kCapabilityFragments, " fragments");
        completion(std::nullopt);
    });
}

bool DDCService::writeSynchronous(DisplayID displayID, std::uint8_t command, std::uint16_t value,
                                  const WireStart& onWire) {
    const std::int64_t start = nowNanoseconds();
    const bool ok = intelWriteSynchronous(displayID, command, value, onWire);
    const double elapsedMs = static_cast<double>(nowNanoseconds() - start) / 1e6;
    if (elapsedMs > kSlowExchange)
        dDCServiceLog().notice("slow write ", hexCode(command), " display ", displayID, ": ",
                               static_cast<long>(elapsedMs), " ms");
    return ok;
}

std::optional<platform::RegistryEntry> DDCService::framebufferService(DisplayID displayID) {
    auto& registry = platform_.registry;
    // The display's own service port, when the system gives it out: its parent is the
    // framebuffer.
    if (const auto port = registry.registryEntry(displayID); port != platform::kNoRegistryEntry) {
        if (auto parent = registry.parent(port, "IOService");
            parent && *parent != platform::kNoRegistryEntry)
            return *parent;
    }
    // Otherwise the first connect entry of the same vendor and model. Two monitors of one
    // model both end up on the first one's framebuffer here.
    const std::uint32_t vendor = platform_.windowServer.vendorNumber(displayID);
    const std::uint32_t model = platform_.windowServer.modelNumber(displayID);
    auto services = registry.matching("IODisplayConnect");
    if (!services) return std::nullopt;
    for (const auto service : *services) {
        auto info = registry.displayInfo(service, platform::kDisplayInfoOnlyPreferredName);
        if (!info) continue;
        const auto serviceVendor = registryNumber(entry(*info, "DisplayVendorID"));
        const auto serviceProduct = registryNumber(entry(*info, "DisplayProductID"));
        if (!serviceVendor || !serviceProduct) continue;
        if (*serviceVendor != vendor || *serviceProduct != model) continue;
        auto parent = registry.parent(service, "IOService");
        if (parent && *parent != platform::kNoRegistryEntry) return *parent;
        return std::nullopt;
    }
    return std::nullopt;
}

bool DDCService::exchange(platform::RegistryEntry framebuffer, std::uint32_t bus,
                          platform::I2CRequest& request, const WireStart* onSend) {
    auto& i2c = platform_.i2c;
    auto busInterface = i2c.busInterface(framebuffer, bus);
    if (!busInterface) return false;
    auto connection = i2c.open(*busInterface);
    if (!connection || *connection == 0) return false;
    if (onSend && *onSend) (*onSend)();
    auto sent = i2c.send(*connection, request);
    i2c.close(*connection);
    return sent && request.result == platform::I2CStatus::success;
}

bool DDCService::intelWriteSynchronous(DisplayID displayID, std::uint8_t command,
                                       std::uint16_t value, const WireStart& onWire) {
    const auto framebuffer = framebufferService(displayID);
    if (!framebuffer) return false;
    const auto message = DDCPacket::setRequest(command, value);
    for (std::uint32_t bus = 0; bus < kBusCount; ++bus) {
        platform::I2CRequest request;
        request.sendTransactionType = platform::I2CTransaction::simple;
        request.replyTransactionType = platform::I2CTransaction::none;
        request.sendAddress = DDCPacket::kWriteAddress;
        request.minReplyDelay = kSetReplyDelay;
        request.sendBuffer = message;
        if (exchange(*framebuffer, bus, request, &onWire)) return true;
    }
    return false;
}

DDCService::ReadAttempt DDCService::intelReadSynchronous(DisplayID displayID,
                                                         std::uint8_t command) {
    const auto framebuffer = framebufferService(displayID);
    if (!framebuffer) return tl::unexpected(ReadMiss::noAnswer);
    const auto message = DDCPacket::getRequest(command);
    for (std::uint32_t bus = 0; bus < kBusCount; ++bus) {
        std::array<std::uint8_t, DDCPacket::kReplyLength> reply{};
        auto request = readRequest(message, reply);
        if (!exchange(*framebuffer, bus, request)) continue;
        // A reply that fails a check counts as no answer on this bus; a sound one that says the
        // code is unsupported ends the walk: the monitor is on this bus.
        const auto reading = DDCPacket::parseGetReply(reply, command);
        if (reading) return *reading;
        if (reading.error().kind == DDCPacket::ReplyError::Kind::unsupported)
            return tl::unexpected(ReadMiss::unsupported);
    }
    return tl::unexpected(ReadMiss::noAnswer);
}

}  // namespace lumaren
