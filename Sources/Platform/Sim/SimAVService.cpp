/*
 * Simulates the I2C transfers that a display's link carries to the monitor behind it. A service is
 * handed out for a registry entry whose display is present. While the core lives, each write or
 * read of that service is one commit: it checks the display, the monitor and the addresses,
 * applies the faults, does the transfer and logs it. A written Get leaves its code and time in
 * latches shared by the services of one SimAVServices, and a later read collects the answer from
 * there.
 */
#include "Platform/Sim/SimAVService.hpp"

#include <algorithm>
#include <vector>

#include "Platform/Sim/Faults.hpp"
#include "Platform/Sim/Monitor.hpp"
#include "Platform/Sim/MonitorFaults.hpp"
#include "Platform/Sim/RegistryEntries.hpp"

namespace lumaren::sim {

using namespace RegistryEntries;
namespace AVStatus = platform::AVStatus;

namespace {

constexpr std::uint32_t kChipAddress = 0x37;
constexpr std::uint32_t kDataAddress = Ddc::kHostAddress;

const char* resultName(std::int32_t result) {
    switch (result) {
        case AVStatus::success:
            return "ok";
        case AVStatus::noDevice:
            return "noDevice";
        case AVStatus::notResponding:
            return "noAck";
        case AVStatus::notFound:
            return "gone";
    }
    return "error";
}

class SimAVService final : public platform::AVService {
public:
    SimAVService(const std::shared_ptr<Core>& core, std::shared_ptr<SimAVServices::Latches> latches,
                 platform::DisplayID display)
        : core_(core), latches_(std::move(latches)), display_(display) {}

    std::int32_t writeI2C(std::uint32_t chip, std::uint32_t data,
                          std::span<const std::uint8_t> bytes) override {
        return exchange(chip, data, bytes, {});
    }
    std::int32_t readI2C(std::uint32_t chip, std::uint32_t data,
                         std::span<std::uint8_t> buffer) override {
        return exchange(chip, data, {}, buffer);
    }

private:
    // One write (`reply` empty) or one read.
    std::int32_t exchange(std::uint32_t chip, std::uint32_t data,
                          std::span<const std::uint8_t> sent, std::span<std::uint8_t> reply) {
        // The core may be gone before the service is; the transfer then reports notFound and
        // nothing is logged.
        auto core = core_.lock();
        if (!core) return AVStatus::notFound;
        const bool reading = sent.empty();
        const double now = core->clock.monotonic();
        std::int32_t result = AVStatus::success;
        core->commit([&](World& w, Core::Change& c) {
            c.save = false;
            const Layout layout = computeLayout(w);
            nlohmann::json event{{"display", display_},
                                 {"op", reading ? "read" : "write"},
                                 {"chip", chip},
                                 {"offset", data}};
            // Ends the transfer. It moves the event into the log, so a path calls it once and
            // last, after filling in the fields it wants logged.
            const auto finish = [&](std::int32_t r) {
                result = r;
                event["result"] = resultName(r);
                c.record("av.i2c", std::move(event));
            };
            if (!reading) event["sent"] = hexBytes(sent);
            // Checked again on each transfer, since the display can leave after create; the
            // dereference of the record below relies on it.
            if (!displayFor(w, layout, entryFor(display_, avProxy)))
                return finish(AVStatus::notFound);
            auto& rec = *w.find(display_);
            MonitorRecord* monitor = rec.i2c && rec.i2c->monitor ? &*rec.i2c->monitor : nullptr;
            if (!monitor || chip != kChipAddress || data != kDataAddress)
                return finish(AVStatus::noDevice);
            MonitorFaults faults(w, c, rec, display_);
            // A mute ends the transfer before the latches are touched, so a Get latched earlier
            // stays there for a later read.
            if (faults.fireOn("ddc.mute")) return finish(AVStatus::notResponding);

            std::lock_guard lock(latches_->mutex);
            auto& latches = latches_->byDisplay;
            if (!reading) {
                // The source byte travels as the data address.
                std::vector<std::uint8_t> message{Ddc::kHostAddress};
                message.insert(message.end(), sent.begin(), sent.end());
                const HostMessage m = parseHostMessage(message);
                // A new message drops the older latch even when it is no Get itself: after a Get
                // and then a Set, a read finds nothing and gives the null reply.
                latches.erase(rec.key);
                if (m.kind == HostMessage::Kind::get) {
                    latches[rec.key] = {m.code, now};
                } else if (m.kind == HostMessage::Kind::set) {
                    faults.set(*core, *monitor, m.code, m.value);
                }
                return finish(AVStatus::success);
            }

            VcpReply answer = nullReply();
            const double ready = faults.replyReadySeconds();
            auto latched = latches.find(rec.key);
            // The 1e-9 absorbs rounding: with 0.04 s to get ready, a Get written at 10.00 s is
            // answered at 10.04 s even if the difference comes out a hair too small. A read at
            // 10.03 s gets the null reply and leaves the latch for the next one.
            if (latched != latches.end() && now - latched->second.at >= ready - 1e-9) {
                const auto code = latched->second.code;
                // The read spends the latch whether or not an answer follows. The code is copied
                // out first because erasing invalidates the iterator.
                latches.erase(latched);
                if (auto got = faults.getReply(*monitor, code)) answer = *got;
            }
            // A short buffer cuts the reply; in a longer one the bytes past the reply keep what
            // they held.
            const auto n = std::min(reply.size(), answer.size());
            std::copy_n(answer.begin(), n, reply.begin());
            event["reply"] = hexBytes(std::span<const std::uint8_t>(answer.data(), n));
            finish(AVStatus::success);
        });
        return result;
    }

    CoreRef core_;
    std::shared_ptr<SimAVServices::Latches> latches_;
    const platform::DisplayID display_;
};

}  // namespace

SimAVServices::SimAVServices(const std::shared_ptr<Core>& core) : core_(core) {}

std::shared_ptr<platform::AVService> SimAVServices::create(platform::RegistryEntry proxy) {
    auto core = core_.lock();
    if (!core || roleOf(proxy) != avProxy) return nullptr;
    const bool present = core->read(
        [&](const World& w, const Layout& l) { return displayFor(w, l, proxy) != nullptr; });
    if (!present) return nullptr;
    return std::make_shared<SimAVService>(core, latches_, displayOf(proxy));
}

}  // namespace lumaren::sim
