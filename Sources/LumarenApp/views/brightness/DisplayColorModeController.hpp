#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/color/DisplayColorMode.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// One display's colour-mode choice for the picker: the snapshot of its modes, whether the
// system picks (automatic), whether a change runs, and a short-lived error line. Main loop only.
class DisplayColorModeController : public std::enable_shared_from_this<DisplayColorModeController> {
public:
    using Result = platform::Task<std::optional<DisplayColorModeSnapshot>>;
    struct Dependencies {
        platform::MainLoop& loop;
        // "lumaren.displayColorModeNeedsRefresh" reloads; none: only reload() does.
        platform::NotificationCenter* notifications = nullptr;
        std::function<std::optional<DisplayColorModeSnapshot>(const DisplayInfo&)> snapshot = {};
        std::function<bool(const std::string& displayUUID)> hasPreferredMode = {};
        std::function<Result(DisplayColorMode, std::shared_ptr<DisplayInfo>)> selectMode = {};
        std::function<Result(std::shared_ptr<DisplayInfo>)> useAutomaticMode = {};
        ColorModeTexts texts = {};
        std::string errorText = "Unable to switch color mode. Please try again.";
        std::string automaticText = "Automatic";
    };

    static constexpr double kErrorShownFor = 3.0;

    static std::shared_ptr<DisplayColorModeController> make(Dependencies dependencies,
                                                            std::shared_ptr<DisplayInfo> display);

    const std::shared_ptr<DisplayInfo> display;
    platform::Published<std::optional<DisplayColorModeSnapshot>> snapshot{std::nullopt};
    platform::Published<bool> isAutomatic{true};
    platform::Published<bool> isApplying{false};
    platform::Published<std::optional<std::string>> errorMessage{std::nullopt};

    void reload();
    void selectAutomatic();
    void select(const DisplayColorMode& mode);

    // The picker: shown only when a compatible mode other than the current one exists.
    bool hasChoice() const;
    struct MenuEntry {
        std::optional<std::uint64_t> tag;  // none: "Automatic"
        std::string text;
        bool operator==(const MenuEntry&) const = default;
    };
    std::vector<MenuEntry> menuEntries() const;
    static std::vector<MenuEntry> menuEntries(const DisplayColorModeSnapshot& snapshot,
                                              const ColorModeTexts& texts,
                                              const std::string& automaticText);
    // The menu's selection: none while automatic, else the current mode's id.
    std::optional<std::uint64_t> selection() const;
    // The user picks an entry: a compatible mode's id, or none for "Automatic".
    void choose(std::optional<std::uint64_t> tag);

private:
    DisplayColorModeController(Dependencies dependencies, std::shared_ptr<DisplayInfo> display);
    void showError();
    static platform::Task<void> run(std::shared_ptr<DisplayColorModeController> self,
                                    Result request, bool manual);

    Dependencies d_;
    platform::TaskSet tasks_;
    platform::Connection refresh_;
    // Each error line its own number: a clear removes only the line it was set for.
    std::uint64_t errorGeneration_ = 0;
};

}  // namespace lumaren
