#pragma once

#include <cstdint>
#include <functional>

#include <tl/expected.hpp>

#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren::platform {

// Modifier bits of a hot key.
inline constexpr std::uint32_t kHotKeyCommand = 0x0100;
inline constexpr std::uint32_t kHotKeyShift = 0x0200;
inline constexpr std::uint32_t kHotKeyOption = 0x0800;
inline constexpr std::uint32_t kHotKeyControl = 0x1000;

// Kinds of hot-key events.
inline constexpr std::uint32_t kHotKeyPressed = 5;
inline constexpr std::uint32_t kHotKeyReleased = 6;

// The status of a registration the system refuses: the combination is reserved, or some
// process registered it already.
inline constexpr int kHotKeyExistsStatus = -9878;

using HotKeyRef = std::uint64_t;

// Called on the loop the handler was installed with: the event's kind and the hot key's id.
using HotKeyHandler = std::function<void(std::uint32_t kind, std::uint32_t id)>;

// The keyboard's repeat as the user set it, in seconds.
struct KeyRepeat {
    double delay = 0.25;
    double interval = 0.033;
};

// System-wide hot keys of this process, and the keyboard's repeat settings. A key that matches
// a registered hot key goes to its owner and no further. Hot keys go with their process.
class HotKeys {
public:
    virtual ~HotKeys() = default;

    // 0, or the status of the failure. Presses and releases reach `handler` on `loop`.
    virtual int installHandler(MainLoop& loop, HotKeyHandler handler) = 0;
    // The reference, or the system's status (kHotKeyExistsStatus and others).
    virtual tl::expected<HotKeyRef, int> registerHotKey(std::uint32_t keyCode,
                                                        std::uint32_t modifiers,
                                                        std::uint32_t signature,
                                                        std::uint32_t id) = 0;
    virtual void unregisterHotKey(HotKeyRef ref) = 0;
    virtual KeyRepeat keyRepeat() = 0;
};

}  // namespace lumaren::platform
