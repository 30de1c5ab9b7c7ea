#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Sim/Machine.hpp"

namespace lumaren::simtest {

// A DDC/CI Set of one VCP value to a display's monitor on bus 1, over the machine's I2C facet
// as the app sends it (no reply asked for).
inline bool writeVcp(sim::Machine& machine, platform::DisplayID display, std::uint8_t code,
                     std::uint16_t value) {
    auto& reg = machine.registry();
    auto framebuffer = reg.parent(reg.registryEntry(display), "IOService");
    if (!framebuffer) return false;
    auto& i2c = machine.i2c();
    auto bus = i2c.busInterface(*framebuffer, 1);
    if (!bus) return false;
    auto connection = i2c.open(*bus);
    if (!connection) return false;
    std::vector<std::uint8_t> packet{0x51,
                                     0x84,
                                     0x03,
                                     code,
                                     static_cast<std::uint8_t>(value >> 8),
                                     static_cast<std::uint8_t>(value & 0xFF)};
    std::uint8_t sum = 0x6E;
    for (auto b : packet) sum ^= b;
    packet.push_back(sum);
    platform::I2CRequest request;
    request.sendTransactionType = platform::I2CTransaction::simple;
    request.replyTransactionType = platform::I2CTransaction::none;
    request.sendAddress = 0x6E;
    request.sendBuffer = packet;
    const bool sent = i2c.send(*connection, request).has_value();
    i2c.close(*connection);
    return sent && request.result == platform::I2CStatus::success;
}

// The VCP value a world file holds for a display's monitor; -1 when it has none.
inline int vcpInWorld(const nlohmann::json& world, const std::string& key, const char* code) {
    for (const auto& d : world.at("displays"))
        if (d.at("key") == key) return d.at("i2c").at("monitor").at("vcp").at(code).at("current");
    return -1;
}

}  // namespace lumaren::simtest
