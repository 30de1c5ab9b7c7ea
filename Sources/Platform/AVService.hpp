#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Platform/Registry.hpp"

namespace lumaren::platform {

// Status numbers of the link's I2C calls.
namespace AVStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t noDevice = static_cast<std::int32_t>(0xE00002C0);
inline constexpr std::int32_t notResponding = static_cast<std::int32_t>(0xE00002ED);
inline constexpr std::int32_t notFound = static_cast<std::int32_t>(0xE00002F0);
}  // namespace AVStatus

// A display link's audio-video service: I2C to the monitor over the link itself, one write or
// one read per call, addressed by chip and data address. Calls may come from any thread.
class AVService {
public:
    virtual ~AVService() = default;

    // 0 when the bytes went out.
    virtual std::int32_t writeI2C(std::uint32_t chipAddress, std::uint32_t dataAddress,
                                  std::span<const std::uint8_t> bytes) = 0;
    // 0 when `buffer` was filled.
    virtual std::int32_t readI2C(std::uint32_t chipAddress, std::uint32_t dataAddress,
                                 std::span<std::uint8_t> buffer) = 0;
};

// Makes the audio-video service of a "DCPAVServiceProxy" registry entry.
class AVServices {
public:
    virtual ~AVServices() = default;

    // None for an entry that is no audio-video service proxy, or is gone.
    virtual std::shared_ptr<AVService> create(RegistryEntry proxy) = 0;
};

}  // namespace lumaren::platform
