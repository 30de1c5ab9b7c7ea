#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "LumarenApp/brightness/DDCService.hpp"
#include "LumarenApp/brightness/InputSwitchNeighbours.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/WindowServer.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

class BrightnessService;

// Switches monitors between their inputs over DDC/CI (VCP 0x60) and remembers, per display
// UUID, on which input this machine's picture reaches each monitor ("this machine's input"),
// so the app can tell where "back" is. Main loop; the exchanges run on the display's DDC/CI
// queue while the calling task waits. Create it with std::make_shared.
class InputSwitchService : public std::enable_shared_from_this<InputSwitchService> {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::UserDefaults& defaults;
        platform::WindowServer& windowServer;
        DDCService& ddc;
        // The display list: a display that left is not written to.
        DisplayManagerAccessor& displays;
        // Whether DDC/CI works on a display; without it nobody has found out.
        BrightnessService* brightness = nullptr;
        // Brings back displays held out of the layout; without it every reconnect fails as
        // unsupported.
        DisplayToggleInputCalls* toggle = nullptr;
        vy::UsageEvents* usage = nullptr;
        // The demonstration mode: fixed inputs, nothing read from the defaults or monitors.
        bool demoMode = false;
    };

    // writeFailed: the monitor refused the write, or reads back another input afterwards;
    // notConfirmed: it took the write but its input could not be read back.
    enum class SwitchError { macInputUnknown, writeFailed, notConfirmed };
    static std::string description(SwitchError error);

    // User defaults.
    static constexpr const char* kListedKey = "lumaren.InputSourcesListed";
    static constexpr const char* kMacInputKey = "lumaren.InputMacSource";
    static constexpr const char* kMarkedKey = "lumaren.InputMarkedByUser";

    using InputLists = std::map<std::string, std::vector<std::uint16_t>>;
    using InputCodes = std::map<std::string, std::uint16_t>;

    // What the service starts from.
    struct StoredInputs {
        InputLists listed;
        InputCodes macInput;
        std::set<std::string> markedByUser;
        bool operator==(const StoredInputs&) const = default;
    };
    // Reads the three keys. A value of the wrong kind counts as empty; codes outside 0…65535
    // are dropped.
    static StoredInputs loadStoredInputs(const platform::UserDefaults& defaults);
    // The demonstration model's external display: three inputs, on DisplayPort 1.
    static StoredInputs demoInputs();

    explicit InputSwitchService(Dependencies dependencies);
    InputSwitchService(const InputSwitchService&) = delete;
    InputSwitchService& operator=(const InputSwitchService&) = delete;

    // Written by the service only.
    platform::Published<InputLists> listed;
    platform::Published<std::set<std::string>> reading;
    platform::Published<InputCodes> macInput;
    platform::Published<std::set<std::string>> markedByUser;
    // Displays whose input is being read (refreshInput) right now: from the call on, not only
    // once the read has gone out.
    platform::Published<std::set<std::string>> readingInput;
    // isAvailable and awaitsVerdict of the display may answer otherwise for a reason outside the
    // state above: the brightness service's verdict on its DDC/CI came, changed or was dropped.
    // Main loop.
    platform::Signal<platform::DisplayID> availabilityChanged;

    bool isAvailable(const DisplayInfo& display) const;
    // Whether isAvailable waits on the first exchange with the monitor: nothing is known of its
    // inputs and the brightness service has no verdict on DDC/CI yet.
    bool awaitsVerdict(const DisplayInfo& display) const;
    // Whether the monitor is being asked which input this machine is on while nothing is known
    // of it yet: what a view shows then is that it is reading, not that it could not read.
    bool readsUnknownInput(const DisplayInfo& display) const;
    // The stored list, else DisplayPort 1, DisplayPort 2, HDMI 1, HDMI 2, USB-C.
    std::vector<std::uint16_t> options(const DisplayInfo& display) const;

    // Switches the monitor to `code` and reads its input back. Success is false when the
    // monitor shows that input now or already showed it (whether it then leaves the layout is
    // the window server's to tell), true when it left the layout for another machine's input
    // before it could be read back.
    platform::Task<tl::expected<bool, SwitchError>> switchInput(
        std::shared_ptr<DisplayInfo> display, std::uint16_t code);
    // Reads the monitor's input and records it as this machine's. The display is in
    // `readingInput` from this call (not from the task's first turn on the loop) until the answer
    // is recorded, or until the task is dropped unrun.
    platform::Task<void> refreshInput(std::shared_ptr<DisplayInfo> display);
    // Reads the monitor's input list from its capabilities when none is known yet, and keeps it
    // (an empty list when the monitor reports none) for the process; `reading` holds the display
    // meanwhile. Calls for one display at the same time share one run.
    platform::Task<void> readListIfNeeded(std::shared_ptr<DisplayInfo> display);

    void setMacInput(std::uint16_t code, const std::string& uuid, bool marked);
    void clearMacInput(const std::string& uuid);
    void saveMacInput();

    // Brings back a display held out of the layout and gives its monitor the input it had
    // before. The outcome is the reconnect's; the input write is only logged.
    platform::Task<tl::expected<void, ToggleError>> reconnect(std::string uuid);

private:
    // Finished on the DDC queue (so a stopped loop still lets its waiters go), joined on the loop.
    struct ListRead {
        std::mutex lock;
        bool done = false;
        std::vector<std::function<void(bool)>> waiters;
        void finish();
    };
    // The input the app itself last sent a monitor to, away from this machine's, for the stay
    // of the display object it was sent on.
    struct SwitchedAway {
        std::uint16_t code = 0;
        std::weak_ptr<DisplayInfo> display;
    };

    // One input read of a display, counted in `readingInput` until it ends (once): when its
    // answer is recorded, or, dropped before it went out to the monitor, with its task.
    struct InputRead {
        std::weak_ptr<InputSwitchService> service;
        std::string uuid;
        bool sent = false;
        bool ended = false;
        void end();
    };
    // Lives in the reading task's frame: a task dropped before its read went out ends the read.
    struct InputReadHold {
        std::shared_ptr<InputRead> read;
        explicit InputReadHold(std::shared_ptr<InputRead> r) : read(std::move(r)) {}
        InputReadHold(InputReadHold&&) = default;
        InputReadHold& operator=(InputReadHold&&) = delete;
        ~InputReadHold() {
            if (read && !read->sent) read->end();
        }
    };
    platform::Task<void> readInput(std::shared_ptr<DisplayInfo> display, InputReadHold hold);
    static platform::Task<void> nothingToRead();

    bool isListed(const DisplayInfo& display) const;
    // A read of the monitor's input, recorded as this machine's unless it is the input the app
    // just sent the monitor to while it stayed.
    void noteRead(const std::shared_ptr<DisplayInfo>& display, std::uint16_t code);

    platform::MainLoop& loop_;
    platform::UserDefaults& defaults_;
    platform::WindowServer& windowServer_;
    DDCService& ddc_;
    DisplayManagerAccessor& displays_;
    BrightnessService* const brightness_;
    DisplayToggleInputCalls* const toggle_;
    vy::UsageEvents* const usage_;
    const bool demoMode_;

    std::map<std::string, std::shared_ptr<ListRead>> readTasks_;
    // Input reads under way per display; `readingInput` holds those with any.
    std::map<std::string, int> inputReads_;
    std::map<std::string, SwitchedAway> switchedAway_;
    platform::Connection verdicts_;
};

}  // namespace lumaren
