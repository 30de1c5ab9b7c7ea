#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "ControlProtocol/LumarenControlRequest.hpp"
#include "ControlProtocol/LumarenControlResponse.hpp"
#include "Platform/DisplayTypes.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/ShortcutsHost.hpp"

namespace lumaren {

// The app's actions for the system's Shortcuts. Every action and both queries build one control
// request and hand it, in process, to the running control server (LumarenControlServer::handle),
// which validates, serialises and answers it exactly as it answers the socket. Nothing here
// opens a window or keeps state between runs. Main loop only.

// The string catalogue: the English text is the key.
using ShortcutsTexts = std::function<std::string(const std::string& english)>;

struct ShortcutsActionError {
    enum class Kind {
        notReady,  // no control server has started yet
        refused,   // the server answered with ok false
    };
    Kind kind = Kind::notReady;
    std::string message;  // refused: the reply's error, empty when it had none

    static ShortcutsActionError notReady() { return {Kind::notReady, {}}; }
    static ShortcutsActionError refused(std::string message) {
        return {Kind::refused, std::move(message)};
    }

    // "Lumaren is still starting. Try again." or "Lumaren refused: <message>".
    std::string description() const;
    // The same through the catalogue (the refusal's text is a format with one "%s").
    std::string localizedDescription(const ShortcutsTexts& texts) const;
    bool operator==(const ShortcutsActionError&) const = default;
};

// An action's outcome: a number for the actions that return one, none for the others.
using ShortcutsActionResult = tl::expected<std::optional<double>, ShortcutsActionError>;

// A display as the pickers offer it: its UUID text exactly as the server's `list` row gives it.
struct DisplayEntity {
    static constexpr std::string_view typeName = "DisplayEntity";
    static constexpr std::string_view typeDisplayName = "Lumaren Display";
    std::string id;
    std::string name;
    bool operator==(const DisplayEntity&) const = default;
};

struct PresetEntity {
    static constexpr std::string_view typeName = "PresetEntity";
    static constexpr std::string_view typeDisplayName = "Lumaren Preset";
    platform::Uuid id;
    std::string name;
    bool operator==(const PresetEntity&) const = default;
};

// The image settings offered: the protocol's twelve less `invert`.
using ImageSettingEntity = control::LumarenControlImageSetting;

struct ImageSettingCase {
    ImageSettingEntity value;
    std::string_view rawValue;  // the request's `setting` key
    std::string_view title;
};

struct ImageSettings {
    static constexpr std::string_view typeName = "ImageSettingEntity";
    static constexpr std::string_view typeDisplayName = "Image Adjustment Setting";
    // All cases, in the order Shortcuts lists them.
    static std::span<const ImageSettingCase> allCases();
    static std::optional<ImageSettingEntity> fromRawValue(std::string_view rawValue);
    static std::string_view rawValue(ImageSettingEntity setting);
};

struct DisplayQuery {
    // The online displays, then those held out of the layout; rows without a UUID are skipped.
    static platform::Task<tl::expected<std::vector<DisplayEntity>, ShortcutsActionError>>
    suggestedEntities();
    // The suggested displays whose id is one of `identifiers`, in suggestion order.
    static platform::Task<tl::expected<std::vector<DisplayEntity>, ShortcutsActionError>> entities(
        std::vector<std::string> identifiers);
};

struct PresetQuery {
    // The saved presets; rows whose id is not UUID text are skipped.
    static platform::Task<tl::expected<std::vector<PresetEntity>, ShortcutsActionError>>
    suggestedEntities();
    static platform::Task<tl::expected<std::vector<PresetEntity>, ShortcutsActionError>> entities(
        std::vector<platform::Uuid> identifiers);
};

// The ten actions: their fields are the parameter slots; request() is the one request perform()
// sends.
#define LUMAREN_SHORTCUTS_ACTION(Name)              \
    static constexpr std::string_view name = #Name; \
    control::LumarenControlRequest request() const; \
    platform::Task<ShortcutsActionResult> perform() const

struct ApplyPresetIntent {
    PresetEntity preset;
    LUMAREN_SHORTCUTS_ACTION(ApplyPresetIntent);
};
struct SetBrightnessIntent {
    DisplayEntity display;
    double brightness = 0;
    LUMAREN_SHORTCUTS_ACTION(SetBrightnessIntent);
};
struct GetBrightnessIntent {
    DisplayEntity display;
    LUMAREN_SHORTCUTS_ACTION(GetBrightnessIntent);
};
struct SetExtraBrightnessIntent {
    DisplayEntity display;
    bool enabled = false;
    LUMAREN_SHORTCUTS_ACTION(SetExtraBrightnessIntent);
};
struct SetHDRIntent {
    DisplayEntity display;
    bool enabled = false;
    LUMAREN_SHORTCUTS_ACTION(SetHDRIntent);
};
struct DisconnectDisplayIntent {
    DisplayEntity display;
    LUMAREN_SHORTCUTS_ACTION(DisconnectDisplayIntent);
};
struct ReconnectDisplayIntent {
    DisplayEntity display;
    LUMAREN_SHORTCUTS_ACTION(ReconnectDisplayIntent);
};
struct SetDisplayInputIntent {
    DisplayEntity display;
    std::string input;
    LUMAREN_SHORTCUTS_ACTION(SetDisplayInputIntent);
};
struct SetImageAdjustmentIntent {
    DisplayEntity display;
    ImageSettingEntity setting = ImageSettingEntity::contrast;
    double value = 0;
    LUMAREN_SHORTCUTS_ACTION(SetImageAdjustmentIntent);
};
struct ResetImageAdjustmentIntent {
    DisplayEntity display;
    LUMAREN_SHORTCUTS_ACTION(ResetImageAdjustmentIntent);
};

#undef LUMAREN_SHORTCUTS_ACTION

// The actions as published to the platform's Shortcuts host: the catalogue goes out when this is
// made, and every request the host sends is answered on `loop` through the actions and queries
// above. Going away, it withdraws the catalogue; what is still running is dropped.
class ShortcutsActions {
public:
    ShortcutsActions(platform::ShortcutsHost& host, platform::MainLoop& loop, ShortcutsTexts texts);
    ~ShortcutsActions();
    ShortcutsActions(const ShortcutsActions&) = delete;
    ShortcutsActions& operator=(const ShortcutsActions&) = delete;

    // Titles, parameter summaries, type and case names, through `texts`.
    static platform::ShortcutsCatalogue catalogue(const ShortcutsTexts& texts);

    // One request of the host, answered through `answer` once it is done.
    void handle(platform::ShortcutsRequest request, platform::ShortcutsHost::Answer answer);

private:
    struct Runs;

    platform::ShortcutsHost& host_;
    platform::MainLoop& loop_;
    ShortcutsTexts texts_;
    std::unique_ptr<Runs> runs_;
};

}  // namespace lumaren
