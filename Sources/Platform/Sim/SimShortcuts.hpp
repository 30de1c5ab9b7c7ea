#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "Platform/ShortcutsHost.hpp"
#include "Platform/Sim/CommandResult.hpp"

namespace lumaren::sim {

// The Shortcuts host of the machine: it keeps the catalogue the app published while the app
// lives (the machine is the app's own), and runs the app's actions for lumaren-sim.
class SimShortcutsHost final : public platform::ShortcutsHost {
public:
    SimShortcutsHost();
    ~SimShortcutsHost() override;

    void publish(platform::ShortcutsCatalogue catalogue, platform::MainLoop& loop,
                 Handler handler) override;
    void withdraw() override;
    // The machine is closing: as withdraw(), from any thread; nothing is published afterwards.
    void close();

    std::optional<platform::ShortcutsCatalogue> catalogue() const;
    // Hands the request to the app's loop and waits, at most `seconds` of real time, for the
    // answer. Blocks: never call it on the loop the app answers on.
    tl::expected<platform::ShortcutsOutcome, std::string> ask(platform::ShortcutsRequest request,
                                                              double seconds);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// How long one lumaren-sim command may wait on the app (the tool gives up after 30 s): an action
// that takes longer is reported as unanswered, and its answer, when it comes, is dropped.
inline constexpr double kShortcutsAnswerSeconds = 25.0;

// "shortcuts list", "shortcuts suggest <type>", "shortcuts run <action> <name>=<value>…".
CommandResult shortcutsCommand(SimShortcutsHost& host, const std::vector<std::string>& args);

}  // namespace lumaren::sim
