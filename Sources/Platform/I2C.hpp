#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "Platform/Registry.hpp"

namespace lumaren::platform {

// One I2C bus of a framebuffer, and an open connection on it; 0 is none.
using I2CInterface = std::uint64_t;
using I2CConnection = std::uint64_t;

// Status numbers of I2C calls and of a request's own result.
namespace I2CStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t noDevice = static_cast<std::int32_t>(0xE00002C0);
inline constexpr std::int32_t badArgument = static_cast<std::int32_t>(0xE00002C2);
inline constexpr std::int32_t notOpen = static_cast<std::int32_t>(0xE00002CD);
inline constexpr std::int32_t timeout = static_cast<std::int32_t>(0xE00002D6);
inline constexpr std::int32_t notResponding = static_cast<std::int32_t>(0xE00002ED);
inline constexpr std::int32_t notFound = static_cast<std::int32_t>(0xE00002F0);
}  // namespace I2CStatus

// How each half of a request goes on the wire.
namespace I2CTransaction {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t simple = 1;
inline constexpr std::uint32_t ddcciReply = 2;  // the reply is a DDC/CI message
}  // namespace I2CTransaction

struct I2CError {
    std::int32_t code = I2CStatus::noDevice;
    std::string description() const;
};

// One exchange: bytes written to `sendAddress`, then (unless the reply type is none) a reply read
// from `replyAddress` into the caller's buffer no sooner than `minReplyDelay` after the write.
// The buffers belong to the caller and must outlive the send call.
struct I2CRequest {
    std::uint32_t sendTransactionType = I2CTransaction::none;
    std::uint32_t replyTransactionType = I2CTransaction::none;
    std::uint32_t sendAddress = 0;
    std::uint32_t replyAddress = 0;
    std::uint64_t minReplyDelay = 0;  // nanoseconds
    std::span<const std::uint8_t> sendBuffer;
    std::span<std::uint8_t> replyBuffer;  // its size is the reply length

    // Filled in by send: the exchange's own outcome (a device that did not acknowledge, an
    // empty bus), apart from whether the call itself went through.
    std::int32_t result = I2CStatus::success;
};

// The I2C buses of a display's framebuffer. Every call may block (a send lasts at least its
// minimum reply delay) and may come from any thread.
class I2C {
public:
    virtual ~I2C() = default;

    // Bus `bus` of a framebuffer entry; fails for a bus at or beyond the framebuffer's count.
    virtual tl::expected<I2CInterface, I2CError> busInterface(RegistryEntry framebuffer,
                                                              std::uint32_t bus) = 0;
    virtual tl::expected<I2CConnection, I2CError> open(I2CInterface bus) = 0;
    // The call's status; the exchange's own outcome is in `request.result`.
    virtual tl::expected<void, I2CError> send(I2CConnection connection, I2CRequest& request) = 0;
    virtual void close(I2CConnection connection) = 0;
};

}  // namespace lumaren::platform
