#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/brightness/InputSwitchService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/panel/details/InputBlockModel.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// The input row of the settings window's display page: which of the monitor's inputs this
// machine is on, a choice that records it when the monitor can't tell, and a choice that sends
// the monitor to another input once it is known. All input knowledge is the input service's,
// so the panel's input blocks show the same. Main loop; owned by a shared_ptr.
class InputPickerModel : public std::enable_shared_from_this<InputPickerModel> {
public:
    static constexpr double kMessageSeconds = InputMessage::kSeconds;
    static constexpr const char* kTitle = "Input";
    static constexpr const char* kOnlyDisplay = InputTexts::kOnlyDisplay;
    static constexpr const char* kDisconnects = InputTexts::kDisconnects;
    static constexpr const char* kUnknown = InputTexts::kUnknown;
    static constexpr const char* kReadingInput = InputTexts::kReadingInput;
    static constexpr const char* kChooseAgain = InputTexts::kChooseAgain;

    // One entry of the picker; the blank entry (no code) stands for "not known yet".
    struct Row {
        std::optional<std::uint16_t> code;
        std::string label;
        bool operator==(const Row&) const = default;
    };

    InputPickerModel(platform::MainLoop& loop, std::shared_ptr<InputSwitchService> service,
                     std::shared_ptr<DisplayInfo> display, InputListEnvironment environment,
                     Localize localize = {});

    // The row shows at all (an external display the service can drive).
    bool isShown() const;
    // The row came into view: the monitor's input, then its list, are read once.
    void appeared();

    std::optional<std::uint16_t> value() const;
    std::vector<Row> rows() const;
    bool isEnabled() const;
    bool pending() const { return pending_; }
    const std::optional<std::string>& message() const { return message_.text(); }
    // The explanation under the title; the failure text (shown in red) while there is one.
    std::string detail() const;
    bool detailIsError() const { return message_.text().has_value(); }
    bool showsChooseAgain() const;

    // A picked entry; the blank one does nothing.
    void choose(std::optional<std::uint16_t> code);
    void chooseAgain();

    // The row's own state (pending switch, failure text) changed.
    platform::Signal<> changed;

    const std::shared_ptr<DisplayInfo>& display() const { return display_; }
    InputSwitchService& service() { return *service_; }

private:
    static platform::Task<void> runRefresh(std::weak_ptr<InputPickerModel> weak,
                                           std::shared_ptr<InputSwitchService> service,
                                           std::shared_ptr<DisplayInfo> display,
                                           platform::Task<void> reading);
    static platform::Task<void> runSwitch(std::weak_ptr<InputPickerModel> weak, std::uint16_t code);
    void showMessage(std::string message);

    platform::MainLoop& loop_;
    std::shared_ptr<InputSwitchService> service_;
    std::shared_ptr<DisplayInfo> display_;
    InputListEnvironment environment_;
    Localize localize_;
    bool pending_ = false;
    InputMessage message_;
    platform::TaskSet tasks_;
};

}  // namespace lumaren
