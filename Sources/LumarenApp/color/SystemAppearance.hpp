#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/ScreenEffects.hpp"

namespace lumaren {

// The system's screen effects as the main loop may call them. Reading the appearance can block
// (a window server that does not answer), and a main loop held there answers nobody, not even
// a termination signal: dark() never calls the system. It answers at once with the appearance
// last read off the main loop, which is read again on every theme notification, and the theme's
// observers hear of a change once that read has answered. A read that does not come back leaves
// the last answer standing (light until a first one came); a late one still counts unless a
// newer read answered first. Every other call goes to the system's effects as it is. Main loop.
class SystemAppearance final : public platform::ScreenEffects {
public:
    // Starts the first read.
    SystemAppearance(platform::ScreenEffects& system, platform::MainLoop& loop);
    ~SystemAppearance() override;
    SystemAppearance(const SystemAppearance&) = delete;
    SystemAppearance& operator=(const SystemAppearance&) = delete;

    // Reads the appearance again, off the main loop.
    void refresh();
    // Reads started, and the newest of them that has answered (0 for none).
    std::uint64_t readsStarted() const { return started_; }
    std::uint64_t readAnswered() const { return answered_; }

    bool dark() override { return dark_; }
    // The handler runs on `loop` after a read changed what dark() answers.
    [[nodiscard]] platform::Connection observeTheme(platform::MainLoop& loop,
                                                    std::function<void()> handler) override;

    bool hasClient(platform::EffectsClient client) override { return system_.hasClient(client); }
    bool responds(platform::EffectsCall call) override { return system_.responds(call); }
    bool blueLightStatus(platform::BlueLightRecord& record) override {
        return system_.blueLightStatus(record);
    }
    void setNightShift(bool on) override { system_.setNightShift(on); }
    bool trueToneSupported() override { return system_.trueToneSupported(); }
    bool trueToneAvailable() override { return system_.trueToneAvailable(); }
    bool trueToneEnabled() override { return system_.trueToneEnabled(); }
    void setTrueTone(bool on) override { system_.setTrueTone(on); }
    [[nodiscard]] platform::Connection observeStatus(platform::EffectsClient client,
                                                     platform::MainLoop& loop,
                                                     std::function<void()> handler) override {
        return system_.observeStatus(client, loop, std::move(handler));
    }
    void setDarkLegacy(bool dark) override { system_.setDarkLegacy(dark); }
    void setDarkNotifying(bool dark, bool notify) override {
        system_.setDarkNotifying(dark, notify);
    }
    std::shared_ptr<platform::AppearanceTransition> transition() override {
        return system_.transition();
    }

private:
    void answer(std::uint64_t read, bool dark);

    platform::ScreenEffects& system_;
    platform::MainLoop& loop_;
    // Reads in flight hold it weakly: an answer after this is gone is dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool dark_ = false;
    std::uint64_t started_ = 0;
    std::uint64_t answered_ = 0;
    platform::Signal<> changed_;
    platform::Connection theme_;
};

}  // namespace lumaren
