#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace lumaren::control {

// The twelve image settings. The per-channel settings are written with a hyphen on the wire
// ("red-gamma"), while the image record uses the case names as member names ("redGamma").
enum class LumarenControlImageSetting : std::uint8_t {
    contrast,
    gamma,
    gain,
    temperature,
    redGamma,
    greenGamma,
    blueGamma,
    redGain,
    greenGain,
    blueGain,
    quantization,
    invert,
};

inline constexpr std::array<LumarenControlImageSetting, 12> allImageSettings = {
    LumarenControlImageSetting::contrast,     LumarenControlImageSetting::gamma,
    LumarenControlImageSetting::gain,         LumarenControlImageSetting::temperature,
    LumarenControlImageSetting::redGamma,     LumarenControlImageSetting::greenGamma,
    LumarenControlImageSetting::blueGamma,    LumarenControlImageSetting::redGain,
    LumarenControlImageSetting::greenGain,    LumarenControlImageSetting::blueGain,
    LumarenControlImageSetting::quantization, LumarenControlImageSetting::invert,
};

std::string_view toText(LumarenControlImageSetting setting);
std::optional<LumarenControlImageSetting> imageSettingFromText(std::string_view text);

struct LumarenControlDecodeError {
    std::string reason;
    std::string description() const { return "invalid message: " + reason; }
};

struct LumarenControlEncodeError {
    std::string description() const { return "a number in the message is not finite"; }
};

// One command and its arguments, from a client to the app.
struct LumarenControlRequest {
    // Declared order matters: the server serialises by it and the tool picks its reply
    // time-out by it, so both programs must agree.
    enum class Command : std::uint8_t {
        list,
        getBrightness,
        setBrightness,
        getBrightnessBoost,
        setBrightnessBoost,
        getHDR,
        setHDR,
        connectDisplay,
        disconnectDisplay,
        toggleDisplay,
        listPresets,
        applyPreset,
        getImage,
        setImage,
        resetImage,
        listInputs,
        setInput,
        listVirtualDisplays,
        setVirtualDisplay,
        createVirtualDisplay,
        reconfigureVirtualDisplay,
        removeVirtualDisplay,
        getRotation,
        setRotation,
    };
    static constexpr std::size_t commandCount = 24;

    Command command = Command::list;
    std::optional<std::uint32_t> display;
    std::optional<double> brightness;
    std::optional<std::string> selector;
    std::optional<bool> enabled;
    std::optional<LumarenControlImageSetting> setting;
    std::optional<double> value;
    std::optional<std::string> input;
    std::optional<std::int64_t> rotation;
    std::optional<std::string> name;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<double> refreshRate;
    std::optional<bool> hiDPI;

    bool operator==(const LumarenControlRequest&) const = default;

    // One compact JSON object, members sorted by name, no newline. Fails when a number is not
    // finite.
    tl::expected<std::string, LumarenControlEncodeError> encoded() const;

    // Strict: any member of the wrong kind, anywhere, fails the whole request.
    static tl::expected<LumarenControlRequest, LumarenControlDecodeError> decode(
        std::string_view bytes);
};

std::string_view toText(LumarenControlRequest::Command command);
std::optional<LumarenControlRequest::Command> commandFromText(std::string_view text);

}  // namespace lumaren::control
