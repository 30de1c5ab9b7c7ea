#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumarenApp/settings/SettingsService.hpp"

namespace lumaren {

// Which monitors a volume key drives, decided from the system's default audio output alone.
// Pure.
struct VolumeKeyRouting {
    struct Candidate {
        std::string name;
        std::string uuid;
        bool operator==(const Candidate&) const = default;
    };
    struct Output {
        std::optional<std::string> displayUUID;  // the display that carries the output, if known
        std::optional<std::string> name;
        bool isDisplayTransport = false;  // DisplayPort or HDMI, as read
        bool hasVolumeControl = false;    // the system can set its volume itself
    };

    // Indices into `candidates`, in the order they are to be driven.
    static std::vector<std::size_t> targets(const Output& output,
                                            const std::vector<Candidate>& candidates,
                                            VolumeKeyTarget target,
                                            const std::set<std::string>& selectedUUIDs);
    static std::vector<std::size_t> targets(const Output& output,
                                            const std::vector<Candidate>& candidates,
                                            VolumeKeyTarget target,
                                            const std::set<std::string>& selectedUUIDs,
                                            const std::vector<std::string>& allDisplayNames);
    // `allDisplayNames` are the names of every display of the list, built in or not, with or
    // without a volume control: an output named after one of them is that display's sound, so
    // the single-candidate rule must not hand it to another monitor.
    static std::vector<std::size_t> followingOutput(
        const Output& output, const std::vector<Candidate>& candidates,
        const std::vector<std::string>& allDisplayNames = {});
    // A name without its trailing " (n)".
    static std::string withoutInstanceSuffix(const std::string& name);
};

}  // namespace lumaren
