#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace lumaren::sim {

// An audio output of its own (not a display's), as world.json keeps it under "audio.devices".
struct AudioDeviceRecord {
    std::string uid;
    std::string name;
    std::string transport = "bltn";  // four characters: bltn, dprt, hdmi, "usb "
    bool ownVolume = true;           // the system can set its volume
    double volume = 0.5;             // 0…1
    bool muted = false;
    bool operator==(const AudioDeviceRecord&) const = default;
};

// Outputs: the listed devices, and one per external display in the layout, named as the display
// (plain, also for same-named monitors), without a volume of its own.
struct AudioRecord {
    std::vector<AudioDeviceRecord> devices = {
        {"BuiltInSpeakerDevice", "Built-in Speakers", "bltn", true, 0.5, false}};
    std::string defaultOutput = "BuiltInSpeakerDevice";  // uid
    std::map<std::string, std::string> displayTransport;  // display key → transport; dprt if absent
    bool operator==(const AudioRecord&) const = default;
};

// The pointer and the trust the OS keeps for the app.
struct InputRecord {
    bool trusted = true;
    double pointerX = 756;  // global space, on the built-in panel by default
    double pointerY = 491;
    double keyRepeatDelay = 0.25;
    double keyRepeatInterval = 0.033;
    // Hot-key combinations the system keeps for itself: {key code, modifier bits}.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reservedHotKeys = {{49, 0x0100}};
    bool operator==(const InputRecord&) const = default;
};

void to_json(nlohmann::json& j, const AudioDeviceRecord& d);
void from_json(const nlohmann::json& j, AudioDeviceRecord& d);
void to_json(nlohmann::json& j, const AudioRecord& a);
void from_json(const nlohmann::json& j, AudioRecord& a);
void to_json(nlohmann::json& j, const InputRecord& i);
void from_json(const nlohmann::json& j, InputRecord& i);

}  // namespace lumaren::sim
