#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/AVService.hpp"
#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/MachineCore.hpp"

namespace lumaren::sim {

// The audio-video services of the displays' links: one per "DCPAVServiceProxy" entry, whose
// I2C reaches the display's monitor at chip 0x37, data address 0x51. The host's source byte
// (0x51) is the data address, so a write carries the DDC/CI message without it and with the
// same checksum; a read of 11 bytes gives the monitor's reply without its last byte. The
// monitor latches a Get when it is written and answers it once its reply is ready (40 ms,
// `ddc.replyReady`); a read before then, or with nothing latched, gives the null reply. The
// monitor's `ddc.*` switches apply as on its framebuffer bus. Calls return at once; every one
// is logged as "av.i2c", every VCP access as "ddc.vcp".
class SimAVServices final : public platform::AVServices {
public:
    explicit SimAVServices(const std::shared_ptr<Core>& core);
    std::shared_ptr<platform::AVService> create(platform::RegistryEntry proxy) override;

    // What the monitors behind the links have latched, by display key.
    struct Latches {
        struct Latched {
            std::uint8_t code = 0;
            double at = 0;  // monotonic seconds of the write
        };
        std::mutex mutex;
        std::map<std::string, Latched> byDisplay;
    };

private:
    CoreRef core_;
    std::shared_ptr<Latches> latches_ = std::make_shared<Latches>();
};

}  // namespace lumaren::sim
