#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/brightness/InputSwitchService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"

namespace lumaren {

using Localize = std::function<std::string(const std::string&)>;

// An input's name: the table's name unchanged, else "Input 0x%02X" as one localizable text with
// the formatted code as its argument.
std::string inputLabel(std::uint16_t code, const Localize& localize = {});

// The "Input" head row of one display: shown while the input service can drive the display, its
// caption the input this machine is on. It asks the monitor for its input when the block comes
// on screen and whenever the panel opens, shown or not: a display nobody knows anything of yet
// only gets its row once such a read finds its input.
class InputHeadModel : public std::enable_shared_from_this<InputHeadModel> {
public:
    InputHeadModel(platform::MainLoop& loop, platform::NotificationCenter* notifications,
                   std::shared_ptr<InputSwitchService> service,
                   std::shared_ptr<DisplayInfo> display, Localize localize = {});

    bool isShown() const;
    // The input this machine is on; none while unknown.
    std::optional<std::string> subtitle() const;
    // The block came on screen.
    void appeared();
    // The input list was opened: the service looks for the display's list.
    void listOpened();

    const std::shared_ptr<DisplayInfo>& display() const { return display_; }
    InputSwitchService& service() { return *service_; }

private:
    void refresh();

    platform::MainLoop& loop_;
    platform::NotificationCenter* const notifications_;
    std::shared_ptr<InputSwitchService> service_;
    std::shared_ptr<DisplayInfo> display_;
    Localize localize_;
    platform::Connection panelDidOpen_;
    platform::TaskSet tasks_;
};

// What the input list needs beyond the input service.
struct InputListEnvironment {
    // The display list is read again after every switch: a monitor on another input can leave.
    std::function<void()> refreshDisplays;
    // Whether the window server shows the display now.
    std::function<bool(platform::DisplayID)> isActive;
    // How many viewable displays are active.
    std::function<std::size_t()> viewableActiveCount;
};

// What the panel's input list and the settings window's input picker say alike.
namespace InputTexts {
inline constexpr const char* kOnlyDisplay =
    "This is the only display, so it stays connected while it shows the other input.";
// A display that leaves for another input is gone from the app too (no reconnect row can bring
// it back): the caption says how it comes back.
inline constexpr const char* kDisconnects =
    "Another input disconnects this display. Switch it back with the monitor's own buttons.";
inline constexpr const char* kUnknown =
    "Lumaren could not read which input this Mac is on. Choose it once.";
// While the monitor is first asked: nothing is known yet, and nothing has failed.
inline constexpr const char* kReadingInput = "Reading which input this Mac is on…";
inline constexpr const char* kChooseAgain = "Choose Again";
}  // namespace InputTexts

// A failure text of the input list or picker, shown for 3 s. Each text owns its timer: a second,
// equal text is not cleared by the first one's. Main loop.
class InputMessage {
public:
    static constexpr double kSeconds = 3;
    const std::optional<std::string>& text() const { return text_; }
    // Shows `text`; once its time is up, clears it and calls `cleared`, unless `owner` (which
    // holds this message) is gone or a newer text came.
    void show(platform::MainLoop& loop, std::string text, std::weak_ptr<const void> owner,
              std::function<void()> cleared);

private:
    std::optional<std::string> text_;
    std::uint64_t token_ = 0;
};

// The text under a display's input list: how the display comes back after a switch, or, while
// this machine's input is unknown, that it is being read or must be chosen.
std::string inputCaption(InputSwitchService& service, const DisplayInfo& display,
                         const InputListEnvironment& environment, const Localize& localize);
// This machine's input on the display was chosen by the user (so it can be chosen again).
bool inputChosenByUser(InputSwitchService& service, const DisplayInfo& display);

// The input list of one display. Before this machine's input is known a tap records the tapped
// input as this machine's (marked as the user's choice, nothing sent); after, a tap switches the
// monitor, one switch at a time, with a spinner on the row until the service answers. A failure
// shows its text for 3 s. Main loop.
class InputBodyModel : public std::enable_shared_from_this<InputBodyModel> {
public:
    static constexpr double kMessageSeconds = InputMessage::kSeconds;
    static constexpr const char* kReading = "Reading the inputs from the monitor…";
    static constexpr const char* kOnlyDisplay = InputTexts::kOnlyDisplay;
    static constexpr const char* kDisconnects = InputTexts::kDisconnects;
    static constexpr const char* kUnknown = InputTexts::kUnknown;
    static constexpr const char* kReadingInput = InputTexts::kReadingInput;
    static constexpr const char* kChooseAgain = InputTexts::kChooseAgain;

    struct Row {
        std::uint16_t code = 0;
        std::string label;
        bool selected = false;
        bool pending = false;
        bool operator==(const Row&) const = default;
    };

    InputBodyModel(platform::MainLoop& loop, std::shared_ptr<InputSwitchService> service,
                   std::shared_ptr<DisplayInfo> display, PanelSectionState* state,
                   InputListEnvironment environment, Localize localize = {});

    bool isShown() const;
    bool isReading() const;
    std::vector<Row> rows() const;
    std::string caption() const;
    bool showsChooseAgain() const;
    const std::optional<std::uint16_t>& pending() const { return pending_; }
    const std::optional<std::string>& message() const { return message_.text(); }

    // A tap on a row (the row itself drops taps on its selected or pending entry).
    void choose(std::uint16_t code);
    void chooseAgain();
    // Shows a text for 3 s; a newer one keeps its own full 3 s, also when it is the same text.
    void show(std::string text);

    // The model's own state (pending entry, message) changed.
    platform::Signal<> changed;

    const std::shared_ptr<DisplayInfo>& display() const { return display_; }
    InputSwitchService& service() { return *service_; }

private:
    platform::Task<void> runSwitch(std::uint16_t code);

    platform::MainLoop& loop_;
    std::shared_ptr<InputSwitchService> service_;
    std::shared_ptr<DisplayInfo> display_;
    InputListEnvironment environment_;
    Localize localize_;
    std::optional<std::uint16_t> pending_;
    InputMessage message_;
    bool open_ = false;
    platform::Connection openObserver_;
    platform::TaskSet tasks_;
};

}  // namespace lumaren
