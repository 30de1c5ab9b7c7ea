#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "LumarenApp/brightness/DDCOperationQueuePool.hpp"
#include "LumarenApp/brightness/DDCPacket.hpp"
#include "LumarenApp/brightness/DDCServiceMatcher.hpp"
#include "Platform/DisplayTypes.hpp"
#include "Platform/I2C.hpp"
#include "Platform/NativeBrightness.hpp"
#include "Platform/PropertyValue.hpp"
#include "Platform/Registry.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// The one transport to external monitors over DDC/CI: reads and writes MCCS VCP features on the
// display's framebuffer I2C buses. All traffic of a display runs in order on its queue; each
// operation makes up to three attempts 0.05 s apart; reads are answered from a 5 s cache or by
// the same read already on its way, and a display whose reads keep failing is left alone for
// 600 s (the read quarantine).
//
// There is no stored display-to-bus map: every attempt looks the framebuffer up again and walks
// its buses from 0. Callable from any thread; queued completions run on the display's queue.
class DDCService {
public:
    struct Platform {
        platform::Registry& registry;
        platform::I2C& i2c;
        platform::WindowServer& windowServer;
        platform::NativeBrightness& nativeBrightness;
        platform::Clock& clock;
    };

    using ReadCompletion = std::function<void(std::optional<VCPReading>)>;
    using WriteCompletion = std::function<void(bool)>;
    // Called on the display's queue as each exchange carrying a write goes to a bus: the last
    // call before the completion is when the write last went out on the wire.
    using WireStart = std::function<void()>;
    // Asked on the display's queue as a write's turn comes, before its first exchange: whether
    // it may still go out.
    using WriteGate = std::function<bool()>;

    static constexpr int kReadQuarantineThreshold = 6;
    static constexpr double kReadQuarantineInterval = 600;  // seconds
    static constexpr double kCacheLifetime = 5;             // seconds
    static constexpr int kAttempts = 3;
    static constexpr double kRetryPause = 0.05;    // seconds
    static constexpr double kSlowExchange = 500;   // milliseconds, logged above
    static constexpr double kTimedOutRead = 3000;  // milliseconds: quarantines at once
    static constexpr std::uint32_t kBusCount = 8;  // buses walked per attempt
    static constexpr std::uint64_t kSetReplyDelay = 10'000'000;  // nanoseconds
    static constexpr std::uint64_t kGetReplyDelay = 50'000'000;
    static constexpr int kCapabilityFragments = 64;  // fragments read at most

    // The vendors of virtual displays, which have no monitor and no bus behind them: the app's
    // own (0xEEEE) and the layout journal's (0x4A5156). Their traffic ends at once, unanswered.
    static constexpr bool isVirtualVendor(std::uint32_t vendor) {
        return vendor == 0xEEEE || vendor == 0x4A5156;
    }

    explicit DDCService(Platform platform);
    // Waits for the work still queued to run.
    ~DDCService();
    DDCService(const DDCService&) = delete;
    DDCService& operator=(const DDCService&) = delete;

    // Reads one VCP feature, for what the app shows of the display (its brightness, its
    // volume). The completion runs exactly once: at once on the calling thread when a reading of
    // at most 5 s answers, otherwise on the display's queue after at most three attempts; none
    // means no valid reply. A read of the code that is queued or out already, with no write of
    // the code queued behind it, is not queued again: its callers share its one answer,
    // whatever it is.
    void readAsync(platform::DisplayID displayID, std::uint8_t command, ReadCompletion completion);
    // Writes one VCP feature on the display's queue, with up to three attempts; the completion
    // (on that queue) gets whether the monitor took it, and `onWire` hears each exchange of it
    // begin. A write `mayStart` holds back when its turn comes goes nowhere: its completion gets
    // false. A read of the code asked for from now on is answered after this write.
    void writeAsync(platform::DisplayID displayID, std::uint8_t command, std::uint16_t value,
                    WriteCompletion completion = {}, WireStart onWire = {},
                    WriteGate mayStart = {});
    // The monitor's current input (the low byte of VCP 0x60), never from the cache.
    platform::Task<std::optional<std::uint16_t>> readInput(platform::DisplayID displayID);
    // The same read with a completion, called on the display's queue.
    void readInputAsync(platform::DisplayID displayID,
                        std::function<void(std::optional<std::uint16_t>)> completion);
    platform::Task<bool> writeInput(platform::DisplayID displayID, std::uint16_t value);
    // Reads the monitor's whole capabilities string on the display's queue, fragment by
    // fragment (each with up to three attempts, at most 64 fragments). None when a fragment
    // brings no valid reply, the read is refused, or the string does not end in time.
    void readCapabilitiesAsync(platform::DisplayID displayID,
                               std::function<void(std::optional<std::string>)> completion);

    // For the way out, whose loop takes no more answers: every read not begun yet, and every
    // later one, ends at once with no reply, so that the writes queued behind them go out in
    // time. What is begun runs on; writes are not touched. Any thread.
    void abandonReads() { readsAbandoned_ = true; }
    // For the way out's beginning, while requests it answers still run: every readAsync() not
    // begun yet, and every later one, ends at once with no reply. What the app shows is shown no
    // more, so nobody waits for those (a probe for each opening of the panel, a refresh), and a
    // request's own traffic (an input read or switch, a capabilities read), which goes on, is
    // not kept behind them. Any thread.
    void abandonRefreshReads() { refreshesAbandoned_ = true; }

    // Where the display's channel sits ("IODisplayLocation" of its information dictionary).
    std::optional<std::string> channelLocation(platform::DisplayID displayID);

    // Forgets a display's cached readings, read fail streak and quarantine (a display that left),
    // now and again once the work still queued for it has run.
    void clearCache(platform::DisplayID displayID);
    // On every display reconfiguration: clears every read fail streak and quarantine; cached
    // readings stay.
    void invalidateAllChannelMappings();

    // The identity of a registry node from its product attributes ("LegacyManufacturerID",
    // "ProductID", "SerialNumber"); none without a vendor or product.
    static std::optional<DDCServiceMatcher::Identity> displayIdentity(
        const platform::PropertyValue::Dictionary& attributes, std::optional<std::string> location);

    // The displays the channel keeps readings, streaks or quarantines for, and those with work
    // queued or running: for diagnostics.
    std::set<platform::DisplayID> displaysWithState();
    std::size_t busyDisplays() const;

private:
    struct VCPCacheEntry {
        std::uint16_t current = 0;
        std::uint16_t max = 0;
        std::int64_t timestamp = 0;  // monotonic nanoseconds
    };

    // One read on its way to the monitor and the callers that wait for its answer.
    struct ReadOut {
        std::vector<ReadCompletion> waiters;
        // A write of the code was queued behind it: what it brings is not kept in the cache.
        bool overtaken = false;
        // A caller waits for the answer, not only shows it: the way out's beginning does not
        // end it unanswered (abandonRefreshReads()). Under cacheLock_.
        bool awaited = false;
    };
    using ReadKey = std::pair<platform::DisplayID, std::uint8_t>;

    std::int64_t nowNanoseconds() const;
    // readAsync(); `forShowing` for a reading of what the app shows (abandonRefreshReads()).
    void read(platform::DisplayID displayID, std::uint8_t command, ReadCompletion completion,
              bool forShowing);
    // The attempts of one queued read, then its answer to every caller that joined it.
    void runRead(platform::DisplayID displayID, std::uint8_t command,
                 const std::shared_ptr<ReadOut>& read);
    // Whether a monitor can be behind the display at all.
    bool hasMonitor(platform::DisplayID displayID);
    void forgetReading(platform::DisplayID displayID, std::uint8_t command);
    void forgetReadingLocked(platform::DisplayID displayID, std::uint8_t command);
    void forgetDisplay(platform::DisplayID displayID);
    // Why a read attempt brought no value: nothing valid came back (or the read was refused), or
    // the monitor answered that it has no such feature.
    enum class ReadMiss { noAnswer, unsupported };
    using ReadAttempt = tl::expected<VCPReading, ReadMiss>;
    ReadAttempt readSynchronous(platform::DisplayID displayID, std::uint8_t command);
    bool writeSynchronous(platform::DisplayID displayID, std::uint8_t command, std::uint16_t value,
                          const WireStart& onWire);
    // One capabilities fragment through the read quarantine: none for no valid reply.
    std::optional<std::string> capabilityFragment(platform::DisplayID displayID,
                                                  std::uint16_t offset);
    // Counts a read's outcome towards the read quarantine; false when the read was refused.
    bool enterRead(platform::DisplayID displayID);
    void noteReadOutcome(platform::DisplayID displayID, bool answered, double elapsedMs);
    ReadAttempt intelReadSynchronous(platform::DisplayID displayID, std::uint8_t command);
    bool intelWriteSynchronous(platform::DisplayID displayID, std::uint8_t command,
                               std::uint16_t value, const WireStart& onWire);
    std::optional<platform::RegistryEntry> framebufferService(platform::DisplayID displayID);
    // One exchange on one bus of the framebuffer: whether the call and the request succeeded.
    // `onSend` runs as the request goes to the bus.
    bool exchange(platform::RegistryEntry framebuffer, std::uint32_t bus,
                  platform::I2CRequest& request, const WireStart* onSend = nullptr);

    Platform platform_;

    // Guards vcpCache_ and joinableReads_, and is held while a read or a write is queued, so
    // that a read joins none queued before a write of its code.
    std::mutex cacheLock_;
    std::map<platform::DisplayID, std::map<std::uint8_t, VCPCacheEntry>> vcpCache_;
    // The reads queued or out that a new read of the same code may join: none that a write of
    // the code was queued behind.
    std::map<ReadKey, std::shared_ptr<ReadOut>> joinableReads_;

    std::mutex readStateLock_;  // guards readFailStreak_ and readQuarantineUntil_
    std::map<platform::DisplayID, int> readFailStreak_;
    std::map<platform::DisplayID, std::int64_t> readQuarantineUntil_;  // monotonic nanoseconds

    std::once_flag infoDictionaryLookup_;
    bool hasInfoDictionary_ = false;

    std::atomic<bool> readsAbandoned_{false};
    std::atomic<bool> refreshesAbandoned_{false};

    // Last, so queued work finishes while everything it uses is still here.
    DDCOperationQueuePool operationQueues_;
};

}  // namespace lumaren
