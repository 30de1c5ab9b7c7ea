#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>

namespace lumaren::platform {

using AudioDeviceID = std::uint32_t;

// Four-character codes of the transports an output device reports.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}
inline constexpr std::uint32_t kTransportBuiltIn = fourCC("bltn");
inline constexpr std::uint32_t kTransportDisplayPort = fourCC("dprt");
inline constexpr std::uint32_t kTransportHDMI = fourCC("hdmi");
inline constexpr std::uint32_t kTransportUSB = fourCC("usb ");

struct AudioError {
    std::int32_t status = 0;
    std::string description() const {
        return "audio property read failed (" + std::to_string(status) + ")";
    }
};

// The system's audio devices, as far as the volume keys need them. Any thread; every read is
// short and synchronous.
class Audio {
public:
    virtual ~Audio() = default;

    // The system's default output device; never 0 on success.
    virtual tl::expected<AudioDeviceID, AudioError> defaultOutput() = 0;
    virtual tl::expected<std::uint32_t, AudioError> transport(AudioDeviceID device) = 0;
    virtual std::optional<std::string> uid(AudioDeviceID device) = 0;
    virtual std::optional<std::string> name(AudioDeviceID device) = 0;
    // The device has a main output volume the system can set.
    virtual bool hasSettableVolume(AudioDeviceID device) = 0;
};

}  // namespace lumaren::platform
