#pragma once

// The facets of the machine: each one a view on the shared core, in its own source file.
// Internal to the simulator; clients see the platform interfaces.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/ColorProfiles.hpp"
#include "Platform/LoginItems.hpp"
#include "Platform/NativeBrightness.hpp"
#include "Platform/Registry.hpp"
#include "Platform/Screens.hpp"
#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/SystemFolders.hpp"
#include "Platform/WindowServer.hpp"
#include "Platform/Workspace.hpp"

namespace lumaren::sim {

// A facet's hold on its machine: weak, so a facet called after the machine closed, or that
// outlives it, answers as absent or failed instead of touching what is gone.
class CoreRef {
public:
    explicit CoreRef(const std::shared_ptr<Core>& core) : core_(core) {}
    // The machine, for the length of one call; none once it closed.
    std::shared_ptr<Core> lock() const {
        auto core = core_.lock();
        return core && !core->closed() ? core : nullptr;
    }

private:
    std::weak_ptr<Core> core_;
};

// The window server as one process sees it.
class SimWindowServer final : public platform::WindowServer {
public:
    SimWindowServer(const std::shared_ptr<Core>& core, ProcessIdentity process)
        : core_(core), process_(process) {}

    platform::WsResult<std::vector<platform::DisplayID>> onlineDisplays() override;
    platform::WsResult<std::vector<platform::DisplayID>> activeDisplays() override;
    bool isBuiltin(platform::DisplayID d) override;
    bool isMain(platform::DisplayID d) override;
    bool isOnline(platform::DisplayID d) override;
    bool isActive(platform::DisplayID d) override;
    bool isAsleep(platform::DisplayID d) override;
    platform::DisplayID mirrorMaster(platform::DisplayID d) override;
    platform::Rect bounds(platform::DisplayID d) override;
    std::size_t pixelsWide(platform::DisplayID d) override;
    std::size_t pixelsHigh(platform::DisplayID d) override;
    platform::Size sizeMillimeters(platform::DisplayID d) override;
    double rotation(platform::DisplayID d) override;
    std::uint32_t vendorNumber(platform::DisplayID d) override;
    std::uint32_t modelNumber(platform::DisplayID d) override;
    std::uint32_t serialNumber(platform::DisplayID d) override;
    std::optional<platform::Uuid> uuid(platform::DisplayID d) override;
    std::optional<std::vector<platform::WindowServerMode>> modes(
        platform::DisplayID d, bool includeLowResDuplicates) override;
    std::optional<platform::WindowServerMode> currentMode(platform::DisplayID d) override;
    platform::WsResult<std::int32_t> modeTableCount(platform::DisplayID d) override;
    platform::WsResult<void> modeTableRecord(platform::DisplayID d, std::int32_t index,
                                             std::span<std::uint8_t> buffer) override;
    platform::WsResult<platform::ConfigRef> beginConfig() override;
    platform::WsResult<void> configMode(platform::ConfigRef config, platform::DisplayID d,
                                        const platform::WindowServerMode& mode) override;
    platform::WsResult<void> configModeById(platform::ConfigRef config, platform::DisplayID d,
                                            std::int32_t modeId) override;
    platform::WsResult<void> configOrigin(platform::ConfigRef config, platform::DisplayID d,
                                          std::int32_t x, std::int32_t y) override;
    platform::WsResult<void> configMirror(platform::ConfigRef config, platform::DisplayID d,
                                          platform::DisplayID master) override;
    platform::WsResult<void> completeConfig(platform::ConfigRef config,
                                            platform::ConfigScope scope) override;
    platform::WsResult<void> cancelConfig(platform::ConfigRef config) override;
    platform::WsResult<void> setDisplayMode(platform::DisplayID d,
                                            const platform::WindowServerMode& mode) override;
    std::int32_t setRotation(platform::DisplayID d, std::int32_t degrees) override;
    platform::WsResult<void> addReconfigCallback(platform::ReconfigCallback callback,
                                                 void* context) override;
    platform::WsResult<void> removeReconfigCallback(platform::ReconfigCallback callback,
                                                    void* context) override;
    std::uint32_t gammaCapacity(platform::DisplayID d) override;
    platform::WsResult<void> setGammaTable(platform::DisplayID d, std::span<const float> red,
                                           std::span<const float> green,
                                           std::span<const float> blue) override;
    platform::WsResult<void> setGammaFormula(platform::DisplayID d,
                                             const platform::GammaFormula& formula) override;
    platform::WsResult<platform::GammaTable> gammaTable(platform::DisplayID d,
                                                        std::uint32_t capacity) override;
    using platform::WindowServer::createVirtualDisplay;
    std::shared_ptr<platform::VirtualDisplay> createVirtualDisplay(
        const platform::VirtualDisplayDescriptor& descriptor,
        platform::WindowServerError* refusal) override;
    // The machine holds a display out as the world's "heldOut"; "ws.disconnect@<d>" and
    // "ws.reconnect@<d>" fail, hang or delay them.
    bool supportsDisconnect() override { return true; }
    platform::WsResult<void> disconnectDisplay(platform::DisplayID d) override;
    platform::WsResult<void> reconnectDisplay(platform::DisplayID d) override;
    platform::WsResult<std::vector<platform::DisconnectedScreen>> disconnectedDisplays() override;

private:
    // The display's state when it is online.
    std::optional<DisplayState> state(platform::DisplayID d);
    platform::WsResult<void> storeGamma(Core& core, platform::DisplayID d, GammaState gamma,
                                        nlohmann::json last);

    CoreRef core_;
    const ProcessIdentity process_;
};

class SimVirtualDisplay final : public platform::VirtualDisplay {
public:
    SimVirtualDisplay(const std::shared_ptr<Core>& core, platform::DisplayID number)
        : core_(core), number_(number) {}
    ~SimVirtualDisplay() override;

    bool applySettings(const platform::VirtualDisplaySettings& settings) override;
    platform::DisplayID displayID() const override;

private:
    CoreRef core_;
    const platform::DisplayID number_;
};

class SimScreens final : public platform::Screens {
public:
    explicit SimScreens(const std::shared_ptr<Core>& core) : core_(core) {}
    std::vector<platform::ScreenDescription> screens() override;
    platform::Connection observeParameters(platform::MainLoop& loop,
                                           std::function<void()> handler) override;

private:
    CoreRef core_;
};

class SimRegistry final : public platform::Registry {
public:
    explicit SimRegistry(const std::shared_ptr<Core>& core) : core_(core) {}
    platform::RegistryEntry root() override;
    tl::expected<std::vector<platform::RegistryEntry>, platform::RegistryError> walk(
        platform::RegistryEntry from, std::string_view plane) override;
    tl::expected<std::vector<platform::RegistryEntry>, platform::RegistryError> matching(
        std::string_view className) override;
    std::string className(platform::RegistryEntry entry) override;
    std::optional<platform::PropertyValue> property(platform::RegistryEntry entry,
                                                    std::string_view key) override;
    tl::expected<platform::RegistryEntry, platform::RegistryError> parent(
        platform::RegistryEntry entry, std::string_view plane) override;
    platform::RegistryEntry registryEntry(platform::DisplayID d) override;
    std::optional<platform::PropertyValue::Dictionary> displayInfo(platform::RegistryEntry entry,
                                                                   std::uint32_t options) override;
    tl::expected<float, platform::RegistryError> floatParameter(platform::RegistryEntry entry,
                                                                std::string_view name) override;
    tl::expected<void, platform::RegistryError> setFloatParameter(platform::RegistryEntry entry,
                                                                  std::string_view name,
                                                                  float value) override;
    tl::expected<void, platform::RegistryError> requestProbe(
        platform::RegistryEntry entry) override;
    // Where the probe reads override files; none in memory.
    void useFolders(std::optional<SystemFolders> folders);

private:
    CoreRef core_;
    std::shared_ptr<std::mutex> foldersMutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<SystemFolders>> folders_ =
        std::make_shared<std::optional<SystemFolders>>();
};

class SimWorkspace final : public platform::Workspace {
public:
    explicit SimWorkspace(const std::shared_ptr<Core>& core) : core_(core) {}
    platform::Connection observe(platform::WorkspaceEvent event, platform::MainLoop& loop,
                                 std::function<void()> handler) override;
    bool openURL(const std::string& url) override;
    bool openFile(const std::string& path) override;
    void beep() override;
    // Lives with the process, so it is kept here and never in the world file.
    void setActivationPolicy(platform::ActivationPolicy policy) override;
    platform::ActivationPolicy activationPolicy() override { return policy_.load(); }
    // "regular" or "accessory", as lumaren-sim show lists it.
    static const char* policyName(platform::ActivationPolicy policy);

private:
    CoreRef core_;
    std::atomic<platform::ActivationPolicy> policy_{platform::ActivationPolicy::accessory};
};

class SimNativeBrightness final : public platform::NativeBrightness {
public:
    explicit SimNativeBrightness(const std::shared_ptr<Core>& core) : core_(core) {}

    bool provides(platform::NativeBrightnessFunction function) override;
    bool canChangeBrightness(platform::DisplayID d) override;
    platform::NativeResult<float> brightness(platform::DisplayID d) override;
    platform::NativeResult<void> setBrightness(platform::DisplayID d, float value) override;
    platform::NativeResult<float> linearBrightness(platform::DisplayID d) override;
    platform::NativeResult<void> setLinearBrightness(platform::DisplayID d, float value) override;
    platform::NativeResult<void> registerForChanges(
        platform::DisplayID d, std::uint32_t observer,
        platform::NativeBrightnessCallback callback) override;
    platform::NativeResult<void> unregisterForChanges(platform::DisplayID d,
                                                      std::uint32_t observer) override;
    platform::NativeResult<bool> ambientCompensationEnabled(platform::DisplayID d) override;
    platform::NativeResult<void> setAmbientCompensation(platform::DisplayID d, bool on) override;
    platform::NativeResult<double> userBrightness(platform::DisplayID d) override;
    bool hasInfoDictionary() override;
    std::optional<platform::PropertyValue::Dictionary> infoDictionary(
        platform::DisplayID d) override;

private:
    // The function's fault switches for one call: absent, a failing status, or a delay.
    std::optional<platform::NativeBrightnessError> enter(Core& core,
                                                         platform::NativeBrightnessFunction f,
                                                         platform::DisplayID d);
    platform::NativeResult<void> store(Core& core, platform::DisplayID d, double value);

    CoreRef core_;
};

// The OS moving a panel's brightness, under the world mutex: the new value (0…1) is kept, the
// change logged as brightness.native, and the display's observers called once it is readable.
// A change by the user (keys, sliders, the app) also moves the compensation's offset and stops
// its ramp. False when the display's brightness is not the OS's to drive.
bool changeNativeBrightness(Core& core, World& world, Core::Change& change, DisplayRecord& display,
                            double value, const char* source, bool byUser);
// Ambient compensation of a panel with a sensor: 10 steps over 1 s to its target. Call after
// the commit that changed the light or switched compensation on.
void startAmbientRamp(Core& core, const std::string& displayKey);

// The login item: the real autostart entry of the user's desktop session.
class SimLoginItems final : public platform::LoginItems {
public:
    // `program` is what the entry starts.
    SimLoginItems(const std::shared_ptr<Core>& core, std::filesystem::path program);

    tl::expected<void, platform::LoginItemError> registerApp() override;
    tl::expected<void, platform::LoginItemError> unregisterApp() override;
    platform::LoginItemStatus status() override;
    bool namesThisProgram() override;

    // $XDG_CONFIG_HOME/autostart/lumaren.desktop
    static std::filesystem::path entryFile();
    // The entry for `program`; none when its path can't be written into one.
    static std::optional<std::string> entryText(const std::filesystem::path& program);
    // The session starts an entry that parses, has a "Desktop Entry" group and is not hidden.
    static bool entryEnabled(std::string_view text);

private:
    CoreRef core_;
    const std::filesystem::path program_;
};

// The colour system's profiles: files under the machine's system folders, assignments in the
// world.
class SimColorProfiles final : public platform::ColorProfiles {
public:
    // Without folders (a machine in memory) no folder can be walked and no file read.
    SimColorProfiles(const std::shared_ptr<Core>& core, std::optional<SystemFolders> folders);

    // Another place for the system folders (a test's fixture).
    void useFolders(SystemFolders folders);
    // Writes the display's factory profile files that are missing, as a display that joins
    // the machine brings them.
    void seedFactoryProfiles(const DisplayRecord& display);

    std::optional<std::vector<platform::ProfileFolderEntry>> walkFolder(
        const std::string& folder) override;
    std::optional<std::array<std::uint8_t, 128>> profileHeader(const std::string& path) override;
    std::optional<std::string> profileDescription(const std::string& path) override;
    std::optional<std::string> defaultProfileID() override;
    std::optional<platform::ColorDeviceInfo> deviceInfo(const std::string& displayUUID) override;
    bool setCustomProfiles(const std::string& displayUUID,
                           const std::map<std::string, std::string>& profiles) override;
    std::optional<std::string> displayProfileDescription(platform::DisplayID d) override;
    std::optional<std::string> displayColorSpaceName(platform::DisplayID d) override;
    platform::Connection observe(platform::ProfileNotification notification,
                                 platform::MainLoop& loop, std::function<void()> handler) override;

private:
    std::optional<std::string> readFile(const std::string& path);

    CoreRef core_;
    std::mutex mutex_;
    std::optional<SystemFolders> folders_;
};

}  // namespace lumaren::sim
