#pragma once

// The audio facet of the simulated machine: the output devices of the world and of the
// displays in the layout. Internal to the simulator.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio.hpp"
#include "Platform/Sim/Facets.hpp"

namespace lumaren::sim {

class SimAudio final : public platform::Audio {
public:
    explicit SimAudio(const std::shared_ptr<Core>& core) : core_(core) {}
    tl::expected<platform::AudioDeviceID, platform::AudioError> defaultOutput() override;
    tl::expected<std::uint32_t, platform::AudioError> transport(
        platform::AudioDeviceID device) override;
    std::optional<std::string> uid(platform::AudioDeviceID device) override;
    std::optional<std::string> name(platform::AudioDeviceID device) override;
    bool hasSettableVolume(platform::AudioDeviceID device) override;

private:
    CoreRef core_;
};

// One output device as the machine shows it now.
struct AudioDevice {
    platform::AudioDeviceID id = 0;
    std::string uid;
    std::string name;
    std::uint32_t transport = 0;
    bool ownVolume = false;
    std::string displayKey;  // a display's output; empty for the others
    std::size_t index = 0;   // into world.audio.devices when it is one of them
};
// The outputs that exist: the listed devices, then one per external display in the layout.
std::vector<AudioDevice> audioDevices(const World& world);
// The default output: the stored one while it exists, else the built-in speakers (else the
// first device).
std::optional<AudioDevice> defaultAudioDevice(const World& world);

}  // namespace lumaren::sim
