#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "Platform/DisplayTypes.hpp"

namespace lumaren::platform {

// A failed window-server call: the status number it answered and a text for people.
struct WindowServerError {
    enum Code : std::int32_t {
        failure = 1000,
        illegalArgument = 1001,
        invalidConnection = 1002,
        invalidContext = 1003,
        cannotComplete = 1004,
        notImplemented = 1006,
        rangeCheck = 1007,
        typeCheck = 1008,
        invalidOperation = 1010,
        noneAvailable = 1011,
    };
    std::int32_t code = failure;

    std::string description() const;
    bool operator==(const WindowServerError&) const = default;
};

template <class T>
using WsResult = tl::expected<T, WindowServerError>;

// One entry of a display's public mode list. Sizes are in the display's unrotated orientation.
struct WindowServerMode {
    static constexpr std::uint32_t kNativeFlag = 0x02000000;

    std::int32_t id = 0;      // the IODisplayModeID
    std::uint32_t width = 0;  // points
    std::uint32_t height = 0;
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    double refreshRate = 0;  // Hz; 0 when the display reports none
    std::uint32_t ioFlags = 0;
    bool usableForDesktop = true;

    bool operator==(const WindowServerMode&) const = default;
};

// The private mode table's fixed-size record. Only these fields are filled, little-endian; the
// caller zero-fills the buffer before every read.
namespace ModeRecord {
inline constexpr std::size_t kLength = 212;
inline constexpr std::size_t kIdOffset = 0;         // int32
inline constexpr std::size_t kFlagsOffset = 4;      // uint32
inline constexpr std::size_t kWidthOffset = 8;      // uint32, points
inline constexpr std::size_t kHeightOffset = 12;    // uint32, points
inline constexpr std::size_t kRefreshOffset = 190;  // uint16, whole Hz
inline constexpr std::size_t kDensityOffset = 208;  // float32, pixels per point
inline constexpr std::uint32_t kNotForListingFlag = 0x40000000;
inline constexpr std::uint32_t kFixedRateHalfFlag = 0x4;  // the fixed half of an adaptive pair

// A field of a record, which is little-endian whatever the machine.
template <class T>
T readLE(const std::uint8_t* bytes) {
    std::array<std::uint8_t, sizeof(T)> raw;
    std::memcpy(raw.data(), bytes, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(raw.begin(), raw.end());
    T value;
    std::memcpy(&value, raw.data(), sizeof(T));
    return value;
}
}  // namespace ModeRecord

// Configuration scope: how long a completed configuration lasts.
enum class ConfigScope : std::int32_t {
    appOnly = 0,    // until the configuring process ends
    session = 1,    // until logout
    permanent = 2,  // kept in the display preferences
};

// The summary flags of a reconfiguration report.
namespace ReconfigFlag {
inline constexpr std::uint32_t begin = 0x1;
inline constexpr std::uint32_t moved = 0x2;
inline constexpr std::uint32_t setMain = 0x4;
inline constexpr std::uint32_t setMode = 0x8;
inline constexpr std::uint32_t add = 0x10;
inline constexpr std::uint32_t remove = 0x20;
inline constexpr std::uint32_t enabled = 0x100;
inline constexpr std::uint32_t disabled = 0x200;
inline constexpr std::uint32_t mirror = 0x400;
inline constexpr std::uint32_t unmirror = 0x800;
inline constexpr std::uint32_t desktopShapeChanged = 0x1000;
}  // namespace ReconfigFlag

// Called off the main loop, once per report and display, in the order the changes happened.
using ReconfigCallback = void (*)(DisplayID display, std::uint32_t flags, void* context);

// An open configuration transaction.
using ConfigRef = std::uint64_t;

// min + (max - min) * x^gamma per channel.
struct GammaFormula {
    float redMin = 0, redMax = 1, redGamma = 1;
    float greenMin = 0, greenMax = 1, greenGamma = 1;
    float blueMin = 0, blueMax = 1, blueGamma = 1;
};

struct GammaTable {
    std::vector<float> red, green, blue;
};

struct VirtualDisplayDescriptor {
    std::string name;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serialNumber = 0;
    Size sizeInMillimeters;
    std::uint32_t maxPixelsWide = 0;
    std::uint32_t maxPixelsHigh = 0;
};

struct VirtualDisplayMode {
    std::uint32_t width = 0;  // pixels
    std::uint32_t height = 0;
    double refreshRate = 0;
};

struct VirtualDisplaySettings {
    bool hiDPI = false;
    std::vector<VirtualDisplayMode> modes;
};

// The most virtual displays the window server holds at once.
inline constexpr std::size_t kVirtualDisplayLimit = 16;

// A display the process created. It exists as long as this object lives: dropping the last
// reference releases it, and the display leaves the layout shortly after.
class VirtualDisplay {
public:
    virtual ~VirtualDisplay() = default;

    // Declares the modes; blocks briefly. The display comes online in its first mode, and its
    // full mode list follows a moment later with a set-mode report.
    virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
    virtual DisplayID displayID() const = 0;
};

// A display taken out of the layout by software while it stays connected.
struct DisconnectedScreen {
    DisplayID number = kNullDisplay;  // the number it had, and has again when it is back
    std::optional<Uuid> uuid;
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    bool builtin = false;
    std::string name;
    bool operator==(const DisconnectedScreen&) const = default;
};

// The window server: display lists and identity, modes, configuration, reports, gamma tables
// and virtual displays. Every call may come from any thread; a display number that is not
// online answers zeros, false, an empty rectangle and no UUID.
class WindowServer {
public:
    virtual ~WindowServer() = default;

    // Lists, in the window server's order. Online: every display in the layout (asleep, mirror
    // members and virtual displays too). Active: online, awake and not a mirror member.
    virtual WsResult<std::vector<DisplayID>> onlineDisplays() = 0;
    virtual WsResult<std::vector<DisplayID>> activeDisplays() = 0;

    virtual bool isBuiltin(DisplayID d) = 0;
    virtual bool isMain(DisplayID d) = 0;
    virtual bool isOnline(DisplayID d) = 0;
    virtual bool isActive(DisplayID d) = 0;
    virtual bool isAsleep(DisplayID d) = 0;
    // The master of the display's mirror set, or kNullDisplay.
    virtual DisplayID mirrorMaster(DisplayID d) = 0;

    // Global points; width and height swap at 90 and 270 degrees, a mirror member takes its
    // master's bounds.
    virtual Rect bounds(DisplayID d) = 0;
    virtual std::size_t pixelsWide(DisplayID d) = 0;
    virtual std::size_t pixelsHigh(DisplayID d) = 0;
    virtual Size sizeMillimeters(DisplayID d) = 0;
    virtual double rotation(DisplayID d) = 0;  // degrees: 0, 90, 180 or 270

    virtual std::uint32_t vendorNumber(DisplayID d) = 0;
    virtual std::uint32_t modelNumber(DisplayID d) = 0;
    virtual std::uint32_t serialNumber(DisplayID d) = 0;
    virtual std::optional<Uuid> uuid(DisplayID d) = 0;

    // The public list: none when it can't be read. Low-resolution duplicates of HiDPI modes only
    // with the option; entries may repeat, share geometry or be unusable for the desktop.
    virtual std::optional<std::vector<WindowServerMode>> modes(DisplayID d,
                                                               bool includeLowResDuplicates) = 0;
    virtual std::optional<WindowServerMode> currentMode(DisplayID d) = 0;

    // The private mode table, record by record (see ModeRecord).
    virtual WsResult<std::int32_t> modeTableCount(DisplayID d) = 0;
    virtual WsResult<void> modeTableRecord(DisplayID d, std::int32_t index,
                                           std::span<std::uint8_t> buffer) = 0;

    // Configuration transactions: all staged changes apply together at completion, or none.
    virtual WsResult<ConfigRef> beginConfig() = 0;
    // Fails unless the display lists the mode as usable for the desktop.
    virtual WsResult<void> configMode(ConfigRef config, DisplayID d,
                                      const WindowServerMode& mode) = 0;
    // The private switch: any table id not marked "not for listing". Its effect may land after
    // completion, announced by a set-mode report.
    virtual WsResult<void> configModeById(ConfigRef config, DisplayID d, std::int32_t modeId) = 0;
    virtual WsResult<void> configOrigin(ConfigRef config, DisplayID d, std::int32_t x,
                                        std::int32_t y) = 0;
    // `master` kNullDisplay ends the display's mirroring.
    virtual WsResult<void> configMirror(ConfigRef config, DisplayID d, DisplayID master) = 0;
    // Blocks while the window server applies the change; a completion that outlasts its
    // caller's patience still applies.
    virtual WsResult<void> completeConfig(ConfigRef config, ConfigScope scope) = 0;
    virtual WsResult<void> cancelConfig(ConfigRef config) = 0;

    // The direct mode switch, outside any transaction; lasts as long as this process.
    virtual WsResult<void> setDisplayMode(DisplayID d, const WindowServerMode& mode) = 0;

    // Status 0, or the window server's error number (1000 for a display that can't rotate).
    // The rotation takes effect a moment later and is kept permanently.
    virtual std::int32_t setRotation(DisplayID d, std::int32_t degrees) = 0;

    virtual WsResult<void> addReconfigCallback(ReconfigCallback callback, void* context) = 0;
    virtual WsResult<void> removeReconfigCallback(ReconfigCallback callback, void* context) = 0;

    // Gamma tables of this process; values above 1.0 are kept as given.
    virtual std::uint32_t gammaCapacity(DisplayID d) = 0;
    virtual WsResult<void> setGammaTable(DisplayID d, std::span<const float> red,
                                         std::span<const float> green,
                                         std::span<const float> blue) = 0;
    virtual WsResult<void> setGammaFormula(DisplayID d, const GammaFormula& formula) = 0;
    // At most `capacity` samples of what was written (identity when nothing was).
    virtual WsResult<GammaTable> gammaTable(DisplayID d, std::uint32_t capacity) = 0;

    // nullptr when the window server refuses; `refusal`, when given, then says why:
    // noneAvailable when it already holds kVirtualDisplayLimit virtual displays (those of every
    // process together), illegalArgument for a descriptor without a size, failure otherwise.
    virtual std::shared_ptr<VirtualDisplay> createVirtualDisplay(
        const VirtualDisplayDescriptor& descriptor, WindowServerError* refusal) = 0;
    std::shared_ptr<VirtualDisplay> createVirtualDisplay(
        const VirtualDisplayDescriptor& descriptor) {
        return createVirtualDisplay(descriptor, nullptr);
    }

    // Taking a connected display out of the layout and putting it back, where the platform can
    // (without it the calls fail with notImplemented). A display taken out leaves the online
    // list with a remove report, as an unplugged one would, but keeps its number and registry
    // entries, and stays out until it is put back or unplugged: also after the process that
    // took it out has ended. Both calls block while the window server rearranges the layout; a
    // call that outlasts its caller's patience still takes effect.
    virtual bool supportsDisconnect() { return false; }
    // illegalArgument: not a physical display in the layout; cannotComplete: it is the last
    // active display.
    virtual WsResult<void> disconnectDisplay(DisplayID) {
        return tl::unexpected(WindowServerError{WindowServerError::notImplemented});
    }
    // illegalArgument: not a display taken out.
    virtual WsResult<void> reconnectDisplay(DisplayID) {
        return tl::unexpected(WindowServerError{WindowServerError::notImplemented});
    }
    // The displays taken out that are still connected, in the window server's order.
    virtual WsResult<std::vector<DisconnectedScreen>> disconnectedDisplays() {
        return tl::unexpected(WindowServerError{WindowServerError::notImplemented});
    }
};

}  // namespace lumaren::platform
