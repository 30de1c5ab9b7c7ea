/*
 * Hands out connections that turn each on-screen display call into an entry in the machine's event
 * log. connect() settles once whether a connection answers; showImage() then records only while it
 * answers and is open, and closing is recorded a single time.
 */
#include "Platform/Sim/SimOsd.hpp"

#include <atomic>

#include "Platform/Sim/MachineCore.hpp"

namespace lumaren::sim {

namespace {

// Shared by all machines in the process and atomic, so no two connections get the same id.
std::atomic<std::uint64_t> nextConnection{1};

class SimOsdConnection final : public platform::OsdConnection {
public:
    SimOsdConnection(CoreRef core, std::uint64_t id, bool answers)
        : core_(std::move(core)), id_(id), answers_(answers) {}
    // An owner that already called invalidate() gets no second close event, thanks to closed_.
    ~SimOsdConnection() override { invalidate(); }

    bool answersProtocol() override { return answers_; }

    void showImage(std::int64_t image, std::uint32_t displayNumber, std::uint32_t priority,
                   std::uint32_t msecUntilFade, std::uint32_t filled, std::uint32_t total,
                   bool locked) override {
        // Messages are dropped silently; the caller gets no error.
        if (!answers_ || closed_) return;
        if (auto core = core_.lock())
            core->events.record("osd.show", {{"connection", id_},
                                             {"image", image},
                                             {"display", displayNumber},
                                             {"priority", priority},
                                             {"msecUntilFade", msecUntilFade},
                                             {"filled", filled},
                                             {"total", total},
                                             {"locked", locked}});
    }

    void invalidate() override {
        if (closed_) return;
        closed_ = true;
        if (auto core = core_.lock()) core->events.record("osd.close", {{"connection", id_}});
    }

private:
    CoreRef core_;
    const std::uint64_t id_;
    const bool answers_;
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<platform::OsdConnection> SimOsd::connect() {
    auto core = core_.lock();
    const auto id = nextConnection++;
    bool answers = true;
    if (core) {
        if (auto hit = core->fault("osd"); hit && hit->value.kind == FaultValue::Kind::absent)
            answers = false;
        core->events.record("osd.open", {{"connection", id}, {"answers", answers}});
    }
    // Without a machine the caller still gets a connection, but one that does not answer.
    return std::make_unique<SimOsdConnection>(core_, id, answers && core != nullptr);
}

}  // namespace lumaren::sim
