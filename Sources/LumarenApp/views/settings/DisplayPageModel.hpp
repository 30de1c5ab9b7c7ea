#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "LumarenApp/brightness/InputSwitchNeighbours.hpp"
#include "LumarenApp/color/ICCProfile.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/DisplayRotation.hpp"
#include "LumarenApp/views/modes/DisplayModeController.hpp"
#include "LumarenApp/views/modes/ResolutionGroup.hpp"
#include "LumarenApp/views/modes/RotationController.hpp"
#include "LumarenApp/views/panel/details/DisplayProfileController.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

class ConnectionErrors;

// The settings window's page of one display: which of its sections and rows a page identifier
// shows, the resolution picker's blocks, the colour profile list, the main-display switch, the
// rotation picker, the volume switch and the connect button, and the page's error line. The
// widgets of AdvancedDisplayPage draw it and embed the panel's own views for the rest.
namespace displaypage {

enum class Section { resolution, color, brightness, extraBrightness, connection };

// The sections a page identifier shows, in page order; none for an identifier outside
// "clear", "resolution", "displays", "colors", "brightness", "xdr", "tools" and "volume".
std::vector<Section> sections(const std::string& page);

// The header of a section; empty where it has none.
std::string header(Section section);

// What a page shows of one display, beyond the views that decide their own visibility.
struct Rows {
    std::vector<Section> sections;
    // Resolution section.
    bool scalingBlock = false;
    bool rotationPicker = false;
    // Colour section.
    bool colorModePicker = false;
    // Brightness section.
    bool routePicker = false;
    // Connection section.
    bool inputRow = false;
    bool mainDisplaySwitch = false;
    bool volumeControl = false;
    bool connectionButton = false;
    bool operator==(const Rows&) const = default;
};

// `rotationOffered`: the window server can rotate displays; `disconnectSupported`: displays
// can be taken out of the layout; `virtualDisplay`: one of the app's own displays, which has no
// monitor to answer DDC/CI. A section left without rows is absent.
Rows rows(const std::string& page, bool builtin, bool rotationOffered, bool disconnectSupported,
          bool virtualDisplay = false);

// One row of the resolution picker.
struct ResolutionRow {
    std::string id;
    std::string label;
    bool operator==(const ResolutionRow&) const = default;
};
// A block of the picker: the default sizes (no title), "HiDPI", "Non-HiDPI". Empty blocks are
// left out.
struct ResolutionBlock {
    std::string title;
    std::vector<ResolutionRow> rows;
    bool operator==(const ResolutionBlock&) const = default;
};
std::vector<ResolutionBlock> resolutionBlocks(const std::vector<ResolutionGroup>& groups,
                                              const ModeTexts& texts = {});

// The rotation picker's entries, in the cases' order.
struct RotationRow {
    DisplayRotation rotation;
    std::string label;  // a localizable key
    bool operator==(const RotationRow&) const = default;
};
std::vector<RotationRow> rotationRows();

// The texts of the page.
inline constexpr const char* kMainDisplayFailed = "Failed to set main display";
inline constexpr const char* kProfileFailed = "Failed to apply. Please try again.";
inline constexpr const char* kRotationFailed = "Failed to rotate the display";
inline constexpr const char* kVolumeTitle = "Volume Control";
inline constexpr const char* kVolumeDetail =
    "Speaker volume over DDC. Turn it off if the monitor stops answering, or on if it doesn't "
    "report volume.";
inline constexpr const char* kConnectionTitle = "Display Connection";
inline constexpr const char* kConnectedDetail =
    "Takes the display out of the arrangement while it stays plugged in.";
inline constexpr const char* kDisconnectedDetail =
    "The display is out of the arrangement. Connect brings it back.";
inline constexpr const char* kDisconnect = "Disconnect";
inline constexpr const char* kConnect = "Connect";

// The demonstration's profile list: sample records of the system's colour-space profiles,
// sorted by name. Nothing is read from the machine.
std::vector<ICCProfile> demoProfiles();

}  // namespace displaypage

// The page's state and actions for one display. Main loop only; owned by a shared_ptr (make()),
// since its tasks hold it weakly.
class DisplayPageModel : public std::enable_shared_from_this<DisplayPageModel> {
    struct Passkey {};

public:
    static constexpr double kErrorDuration = 3.0;
    static constexpr double kScreenDebounce = 0.5;
    static constexpr double kProfileTimeout = 2.0;

    using Localize = std::function<std::string(const std::string&)>;
    using DisconnectCall = std::function<platform::Task<tl::expected<void, ToggleError>>(
        std::shared_ptr<DisplayInfo>)>;
    using ReconnectCall =
        std::function<platform::Task<tl::expected<void, ToggleError>>(std::string uuid)>;

    struct Services {
        platform::MainLoop& loop;
        DisplayManager& displayManager;
        platform::WindowServer& windowServer;
        // What the page's own mode controller is made with.
        DisplayModeController::Services modes;
        // The colour group's sources (presets, profile name); the page keeps its own controller.
        std::function<DisplayProfileSources()> profileSources;
        // The arrangement service's main-display change; it reports "main_display" itself.
        std::function<platform::Task<bool>(platform::DisplayID, DisplayList)> setMainDisplay;
        // The colour profiles of a display, the one in force (a path or file URL), and the
        // switch to another (called off the main loop, as the colour system can block; no
        // answer within kProfileTimeout counts as a failure).
        std::function<platform::Task<std::vector<ICCProfile>>(std::string displayUUID)>
            enumerateProfiles;
        std::function<std::optional<std::string>(platform::DisplayID)> currentProfileURL;
        std::function<bool(const ICCProfile&, platform::DisplayID)> applyProfile;
        // The monitor speaker switch (the volume service's).
        std::function<void(bool, const std::shared_ptr<DisplayInfo>&)> setVolumeEnabled;
        // One of the app's virtual displays (no monitor, so no speaker switch); none: no display
        // is.
        std::function<bool(platform::DisplayID)> isVirtualDisplay;
        // Taking the display out of the layout and back; without `disconnectSupported` the
        // page has no connect button.
        bool disconnectSupported = false;
        std::function<bool(const std::string& uuid)> isDisconnected;
        DisconnectCall disconnect;
        ReconnectCall reconnect;
        // Whether a connect or disconnect of a display is queued or under way, whoever asked
        // for it (the toggle service knows), and its changes; empty: the page knows only of
        // its own.
        std::function<bool(const std::string& uuid)> isChangingConnection;
        std::function<platform::Connection(std::function<void()>)> observeChangingConnections;
        // Where a failed connect or disconnect shows (shared with the panel's header).
        ConnectionErrors* connectionErrors = nullptr;
        // The window server's rotation; false: no rotation picker.
        bool rotationOffered = false;
        // The demonstration mode: the profile list is the sample one, there from the start
        // (a snapshot of the page is drawn without showing it or waiting for a load).
        bool demoMode = false;
        // The screen-parameters notification; none: the page never sees screen changes.
        std::function<platform::Connection(std::function<void()>)> observeScreens;
        vy::UsageEvents* usage = nullptr;
        Localize localize;
        // Holds the page's tasks (main display, rotation, connection); null: the model's own.
        platform::TaskSet* tasks = nullptr;
    };

    static std::shared_ptr<DisplayPageModel> make(std::string page,
                                                  std::shared_ptr<DisplayInfo> display,
                                                  Services services);
    DisplayPageModel(Passkey, std::string page, std::shared_ptr<DisplayInfo> display,
                     Services services);
    ~DisplayPageModel();
    DisplayPageModel(const DisplayPageModel&) = delete;
    DisplayPageModel& operator=(const DisplayPageModel&) = delete;

    const std::string page;
    const std::shared_ptr<DisplayInfo> display;

    displaypage::Rows rows() const;

    // The page's controllers, made on first use (the page's first showing).
    const std::shared_ptr<DisplayModeController>& modes();
    const std::shared_ptr<DisplayProfileController>& color();
    const std::shared_ptr<RotationController>& rotation();

    // The page came into view: the colour state and the rotation are read again.
    void appeared();

    // ---- Resolution section ----

    // The groups (cached by the controller), the blocks and the current group's id ("" none).
    std::vector<displaypage::ResolutionBlock> resolutionBlocks();
    std::string selectedResolution();
    void chooseResolution(const std::string& id);
    // Only with a current group of two modes or more.
    bool showsRefreshPicker();
    struct RefreshRow {
        std::int32_t id = 0;
        std::string label;
        bool operator==(const RefreshRow&) const = default;
    };
    std::vector<RefreshRow> refreshRows();
    // The current mode's number, 0 without one.
    std::int32_t selectedRefresh() const;
    void chooseRefresh(std::int32_t id);

    // The rotation picker: disabled while a rotation runs.
    DisplayRotation currentRotation();
    bool rotationBusy() const { return rotationBusy_; }
    void chooseRotation(DisplayRotation rotation);

    // The first of the controller's error, the rotation's error and the page's own text.
    std::optional<std::string> errorLine();
    // Written by the model only.
    platform::Published<std::optional<std::string>>& errorText() { return errorText_; }
    // Shows the text (localized) for 3 s; a later text keeps its own full 3 s.
    void showError(const std::string& message);

    // ---- Colour section ----

    bool showsPresetPicker();
    struct PresetRow {
        std::int64_t index = 0;
        std::string name;
        bool operator==(const PresetRow&) const = default;
    };
    std::vector<PresetRow> presetRows();
    // -1 without an active preset.
    std::int64_t selectedPreset();
    void choosePreset(std::int64_t index);

    // The profile picker came into view: lists the profiles (once per showing). In the
    // demonstration the sample list is already there.
    void loadProfiles();
    // Written by the model only.
    platform::Published<std::vector<ICCProfile>>& profiles() { return profiles_; }
    platform::Published<std::optional<std::string>>& profilePath() { return profilePath_; }
    void chooseProfile(const std::optional<std::string>& path);

    // ---- Connection section ----

    // On means the display is the main one; the switch is disabled then.
    bool isMain() const { return display->isMain.get(); }
    void setMain(bool on);
    bool volumeEnabled() const { return display->volumeSupported.get(); }
    void setVolumeEnabled(bool on);

    // The connect button: "Disconnect" for a display in the layout, "Connect" for one held out.
    bool isDisconnected() const;
    // Busy while a connect or disconnect of the display runs, this page's or anyone's: a page
    // made again meanwhile shows it too.
    bool connectionBusy() const;
    std::string connectionTitle() const;
    // The failure of the last attempt while it shows, else the explanation.
    std::string connectionDetail() const;
    std::optional<std::string> connectionError() const;
    void toggleConnection();

    // Screen-configuration changes, counted once per 500 ms burst: the auto-brightness row is
    // rebuilt on every count.
    int screenChanges() const { return screenChanges_; }

    // Something the page shows changed (main-display request, rotation, connection, profiles).
    platform::Signal<> changed;

private:
    static platform::Task<void> runMakeMain(std::weak_ptr<DisplayPageModel> weak);
    static platform::Task<void> runRotation(std::weak_ptr<DisplayPageModel> weak,
                                            DisplayRotation rotation);
    static platform::Task<void> runConnection(std::weak_ptr<DisplayPageModel> weak, bool connect);
    static platform::Task<void> runLoadProfiles(std::weak_ptr<DisplayPageModel> weak);
    void start(platform::Task<void> task);
    std::string text(const std::string& key) const {
        return services_.localize ? services_.localize(key) : key;
    }
    void showRotationError(const std::string& message);
    void screensChanged();
    const std::vector<ResolutionGroup>& groups();

    Services services_;
    // The display's identity as the page was made: read live, a display out of the layout
    // answers another.
    const std::string uuid_;
    std::shared_ptr<DisplayModeController> modes_;
    std::shared_ptr<DisplayProfileController> color_;
    std::shared_ptr<RotationController> rotation_;
    platform::Published<std::optional<std::string>> errorText_;
    platform::Published<std::vector<ICCProfile>> profiles_;
    platform::Published<std::optional<std::string>> profilePath_;
    // Each failure text's own number: its timer clears the line only while it still shows it.
    std::uint64_t errorToken_ = 0;
    std::uint64_t rotationErrorToken_ = 0;
    bool rotationBusy_ = false;
    bool connectionBusy_ = false;
    int screenChanges_ = 0;
    // Until the page has read the screens again it is not at rest.
    platform::AnimationTimer screenDebounce_;
    platform::Connection screens_;
    platform::Connection bounds_;
    platform::Connection changingConnections_;
    platform::TaskSet ownTasks_;
};

}  // namespace lumaren
