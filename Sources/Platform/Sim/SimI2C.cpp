/*
 * Answers I2C requests as a monitor on a display's bus would, with faults that can be switched on.
 * busInterface packs a framebuffer entry and a bus number into one value, open checks it and gives
 * out a connection, and send looks the connection up and calls exchange. exchange settles the
 * result, reply and duration within one world commit; send sleeps only afterwards, so the world
 * isn't held for the time on the wire. The connections, the random source and the settle times
 * share mutex_.
 */
#include "Platform/Sim/SimI2C.hpp"

#include <algorithm>

#include "Platform/Sim/Monitor.hpp"
#include "Platform/Sim/MonitorFaults.hpp"
#include "Platform/Sim/RegistryEntries.hpp"

// A bus carries at most one device, the display's monitor; every exchange is logged as "i2c"
// and every VCP access as "ddc.vcp".
namespace lumaren::sim {

using platform::I2CError;
namespace I2CStatus = platform::I2CStatus;
using namespace RegistryEntries;

namespace {

constexpr double kSecondsPerByte = 0.0001;  // 1 ms per 10 bytes on the wire

// A display without an I2C record still has the default number of buses: they can be opened, but a
// send there finds no device.
std::uint32_t busCount(const DisplayRecord& rec) {
    return rec.i2c ? rec.i2c->buses : I2CTraits{}.buses;
}

// The bus takes the low 8 bits and the entry the rest: entry 0x12 with bus 1 gives 0x1201. open
// and send take it apart with >> 8 and & 0xFF, so the three must change together.
platform::I2CInterface interfaceFor(platform::RegistryEntry framebuffer, std::uint32_t bus) {
    return framebuffer << 8 | bus;
}

const char* resultName(std::int32_t result) {
    switch (result) {
        case I2CStatus::success:
            return "ok";
        case I2CStatus::noDevice:
            return "noDevice";
        case I2CStatus::notResponding:
            return "noAck";
        case I2CStatus::timeout:
            return "timeout";
    }
    return "error";
}

}  // namespace

// What exchange decides under the world lock for send to carry out afterwards. gone makes the send
// itself fail, while result reaches the caller inside a send that succeeded.
struct SimI2C::Exchange {
    bool gone = false;  // the framebuffer or bus went away
    std::int32_t result = I2CStatus::success;
    double seconds = 0;  // how long the call blocks
    std::optional<std::vector<std::uint8_t>> reply;
};

// Seeded from the world, so the same seed and the same order of requests give the same flaky
// failures. The core must not be null here.
SimI2C::SimI2C(const std::shared_ptr<Core>& core)
    : core_(core), random_(core->read([](const World& w, const Layout&) { return w.seed; })) {}

tl::expected<platform::I2CInterface, I2CError> SimI2C::busInterface(
    platform::RegistryEntry framebuffer, std::uint32_t bus) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(I2CError{I2CStatus::notFound});
    return core->read(
        [&](const World& w, const Layout& l) -> tl::expected<platform::I2CInterface, I2CError> {
            const auto* rec = roleOf(framebuffer) == RegistryEntries::framebuffer
                                  ? displayFor(w, l, framebuffer)
                                  : nullptr;
            if (!rec) return tl::unexpected(I2CError{I2CStatus::notFound});
            // A bus above 0xFF would spill into the entry's bits: entry 5 with bus 256 would give
            // 0x500, the same value as bus 0.
            if (bus >= busCount(*rec) || bus > 0xFF)
                return tl::unexpected(I2CError{I2CStatus::badArgument});
            return interfaceFor(framebuffer, bus);
        });
}

tl::expected<platform::I2CConnection, I2CError> SimI2C::open(platform::I2CInterface bus) {
    auto usable = busInterface(bus >> 8, static_cast<std::uint32_t>(bus & 0xFF));
    if (!usable) return tl::unexpected(usable.error());
    // Builds the value again from its two parts and refuses one that doesn't come back the same.
    if (*usable != bus) return tl::unexpected(I2CError{I2CStatus::badArgument});
    std::lock_guard lock(mutex_);
    const auto connection = nextConnection_++;
    connections_[connection] = bus;
    return connection;
}

void SimI2C::close(platform::I2CConnection connection) {
    std::lock_guard lock(mutex_);
    connections_.erase(connection);
}

// A monitor that stays silent doesn't make this fail: the call succeeds and request.result tells
// what happened, so callers need to check both.
tl::expected<void, I2CError> SimI2C::send(platform::I2CConnection connection,
                                          platform::I2CRequest& request) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(I2CError{I2CStatus::notFound});
    platform::I2CInterface bus = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(connection);
        if (it == connections_.end()) return tl::unexpected(I2CError{I2CStatus::notOpen});
        bus = it->second;
    }
    Exchange ex;
    // The lock on mutex_ has ended by now, because exchange takes mutex_ inside the world mutex
    // and holding it here would reverse that order.
    exchange(*core, displayOf(bus >> 8), static_cast<std::uint32_t>(bus & 0xFF), request, ex);
    if (ex.gone) return tl::unexpected(I2CError{I2CStatus::notFound});
    core->clock.sleepFor(ex.seconds);
    request.result = ex.result;
    if (ex.reply) {
        // A longer reply is cut to the buffer; after a shorter one the rest of the buffer keeps
        // its old bytes.
        const auto n = std::min(request.replyBuffer.size(), ex.reply->size());
        std::copy_n(ex.reply->begin(), n, request.replyBuffer.begin());
    }
    return {};
}

void SimI2C::exchange(Core& core, platform::DisplayID display, std::uint32_t bus,
                      const platform::I2CRequest& request, Exchange& ex) {
    const bool wantsReply = request.replyTransactionType != platform::I2CTransaction::none &&
                            !request.replyBuffer.empty();
    const double now = core.clock.monotonic();
    core.commit([&](World& w, Core::Change& c) {
        c.save = false;
        const Layout layout = computeLayout(w);
        // Looked up again for each send, since a connection can outlive its display.
        const auto* found = displayFor(w, layout, entryFor(display, RegistryEntries::framebuffer));
        if (!found || bus >= busCount(*found)) {
            ex.gone = true;
            return;
        }
        auto& rec = *w.find(display);
        nlohmann::json event{
            {"display", display}, {"bus", bus}, {"sent", hexBytes(request.sendBuffer)}};
        // Ends the exchange. It must come last and only once: it logs ex.reply as it stands and
        // moves event away.
        auto finish = [&](std::int32_t result) {
            ex.result = result;
            event["result"] = resultName(result);
            if (ex.reply) event["reply"] = hexBytes(*ex.reply);
            c.record("i2c", std::move(event));
        };
        // A device that does not answer costs only the address byte.
        auto noAnswer = [&](std::int32_t result) {
            ex.seconds = kSecondsPerByte;
            finish(result);
        };
        MonitorFaults faults(w, c, rec, display);

        MonitorRecord* monitor = rec.i2c && rec.i2c->monitor ? &*rec.i2c->monitor : nullptr;
        std::uint32_t monitorBus = monitor ? monitor->bus : 0;
        // The fault moves the monitor: set to 1 for a monitor on bus 0, it makes bus 0 answer
        // noDevice and bus 1 reach the monitor.
        if (auto moved = findFault(w, "ddc.bus", &rec))
            monitorBus = static_cast<std::uint32_t>(moved->value.number().value_or(monitorBus));
        // Checked ahead of the faults below, so a request the monitor wouldn't hear doesn't fire
        // them.
        if (!monitor || monitorBus != bus || request.sendAddress != Ddc::kWriteAddress)
            return noAnswer(I2CStatus::noDevice);

        if (faults.fireOn("ddc.mute")) return noAnswer(I2CStatus::notResponding);
        if (auto hit = faults.fire("ddc.stall")) {
            ex.seconds = millisecondsOf(hit->value) / 1000;
            return finish(I2CStatus::timeout);
        }
        // Only looked up here, and fired once a draw really fails. The draw lies in [0, 1), so a
        // value of 0 loses no request and 1 loses each one; at 0.25 a draw of 0.1 is lost and 0.25
        // passes.
        if (auto flaky = findFault(w, "ddc.flaky", &rec)) {
            const double p = flaky->value.number().value_or(0);
            double draw = 1;
            {
                std::lock_guard lock(mutex_);
                draw = std::uniform_real_distribution<double>(0, 1)(random_);
            }
            if (draw < p) {
                faults.fire("ddc.flaky");
                return noAnswer(I2CStatus::notResponding);
            }
        }

        // Counts the reply buffer's size, not the reply's length: 6 bytes sent, a 40 ms delay and
        // an 11-byte buffer take 0.0006 + 0.04 + 0.0011 = 0.0417 s.
        ex.seconds = static_cast<double>(request.sendBuffer.size()) * kSecondsPerByte +
                     static_cast<double>(request.minReplyDelay) / 1e9;
        if (wantsReply)
            ex.seconds += static_cast<double>(request.replyBuffer.size()) * kSecondsPerByte;
        if (auto hit = faults.fire("ddc.latency")) ex.seconds += millisecondsOf(hit->value) / 1000;

        bool settling = false;
        {
            std::lock_guard lock(mutex_);
            auto it = settleUntil_.find(rec.key);
            settling = it != settleUntil_.end() && now < it->second;
        }
        // Ignored requests are still acknowledged: a Get then reads the null reply.
        const HostMessage message = settling ? HostMessage{} : parseHostMessage(request.sendBuffer);
        if (message.kind == HostMessage::Kind::set) {
            faults.set(core, *monitor, message.code, message.value);
            double settle = 0;
            if (auto hit = findFault(w, "ddc.settle", &rec)) settle = millisecondsOf(hit->value);
            if (settle > 0) {
                std::lock_guard lock(mutex_);
                // Counted from the start of this request, before send sleeps: with a settle time
                // of 50 ms and a send of 40 ms, 10 ms are left when the caller gets control back.
                settleUntil_[rec.key] = now + settle / 1000;
            }
        }
        if (wantsReply) {
            const double ready = faults.replyReadySeconds();
            // The caller's delay is compared with the time the monitor needs. One that asks after
            // 30 ms when 40 are needed gets the null reply set below.
            const bool inTime = static_cast<double>(request.minReplyDelay) / 1e9 >= ready;
            const auto null = nullReply();
            ex.reply.emplace(null.begin(), null.end());
            if (message.kind == HostMessage::Kind::capabilities && inTime) {
                // A monitor without the switch's list answers that its string has ended.
                const std::string caps = faults.fireOn("ddc.noCapabilities")
                                             ? std::string()
                                             : capabilitiesString(*monitor);
                if (!faults.fireOn("ddc.null")) {
                    ex.reply = capabilitiesReply(caps, message.value);
                    if (faults.fireOn("ddc.badChecksum")) ex.reply->back() ^= 0x01;
                }
            }
            if (message.kind == HostMessage::Kind::get && inTime) {
                // Without an answer the null reply stays in place.
                if (const auto answer = faults.getReply(*monitor, message.code))
                    ex.reply.emplace(answer->begin(), answer->end());
            }
        }
        // A null or damaged reply still counts as success, since the transfer itself worked.
        finish(I2CStatus::success);
    });
}

}  // namespace lumaren::sim
