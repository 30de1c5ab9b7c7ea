#pragma once

#include <cstdint>
#include <memory>

namespace lumaren::platform {

// One connection to the system's on-screen display service. Nothing is awaited: a message
// goes out and the service draws it or not.
class OsdConnection {
public:
    virtual ~OsdConnection() = default;
    // Whether the service's end speaks the on-screen display protocol; a connection that
    // doesn't is invalidated at once, with no message.
    virtual bool answersProtocol() = 0;
    virtual void showImage(std::int64_t image, std::uint32_t displayNumber, std::uint32_t priority,
                           std::uint32_t msecUntilFade, std::uint32_t filledChiclets,
                           std::uint32_t totalChiclets, bool locked) = 0;
    // Ends the connection; harmless twice.
    virtual void invalidate() = 0;
};

// The system's on-screen display service (the bezel). Main loop.
class Osd {
public:
    virtual ~Osd() = default;
    // A new connection to the service, resumed.
    virtual std::unique_ptr<OsdConnection> connect() = 0;
};

}  // namespace lumaren::platform
