/*
 * Turns the default audio output and a list of candidate monitors into the indices a volume key
 * should drive. The user's selection is tried first when it applies; otherwise followingOutput
 * goes from the surest match to the weakest: display UUID, exact name, name without its number,
 * then a lone candidate. An empty result means no monitor matched.
 */
#include "LumarenApp/brightness/VolumeKeyRouting.hpp"

#include <regex>

namespace lumaren {

std::string VolumeKeyRouting::withoutInstanceSuffix(const std::string& name) {
    static const std::regex suffix(R"( \(\d+\)$)");
    return std::regex_replace(name, suffix, "");
}

std::vector<std::size_t> VolumeKeyRouting::targets(const Output& output,
                                                   const std::vector<Candidate>& candidates,
                                                   VolumeKeyTarget target,
                                                   const std::set<std::string>& selectedUUIDs) {
    // With no names to compare, the lone-candidate rule cannot refuse an output that belongs to
    // another display.
    return targets(output, candidates, target, selectedUUIDs, {});
}

std::vector<std::size_t> VolumeKeyRouting::targets(const Output& output,
                                                   const std::vector<Candidate>& candidates,
                                                   VolumeKeyTarget target,
                                                   const std::set<std::string>& selectedUUIDs,
                                                   const std::vector<std::string>& allNames) {
    // A selection counts only while the system cannot set the output's volume itself. Selected
    // UUIDs that are not among the candidates are ignored, and if none is left the output decides.
    if (target == VolumeKeyTarget::selected && !output.hasVolumeControl) {
        std::vector<std::size_t> chosen;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (selectedUUIDs.count(candidates[i].uuid)) chosen.push_back(i);
        if (!chosen.empty()) return chosen;
    }
    return followingOutput(output, candidates, allNames);
}

std::vector<std::size_t> VolumeKeyRouting::followingOutput(
    const Output& output, const std::vector<Candidate>& candidates,
    const std::vector<std::string>& allDisplayNames) {
    if (output.displayUUID)
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (candidates[i].uuid == *output.displayUUID) return {i};
    if (output.name) {
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (candidates[i].name == *output.name) return {i};
        // Reached without an exact match: for an output named "Monitor", candidates "Monitor (1)"
        // and "Monitor (2)" cannot be told apart, so both are driven, giving {0, 1}.
        std::vector<std::size_t> twins;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (withoutInstanceSuffix(candidates[i].name) == *output.name) twins.push_back(i);
        if (!twins.empty()) return twins;
    }
    if (candidates.size() == 1 && output.isDisplayTransport) {
        // The sound of a display whose own volume control is off (or missing) is not the lone
        // candidate's: the key stays with the system.
        if (output.name)
            for (const auto& name : allDisplayNames)
                if (name == *output.name || withoutInstanceSuffix(name) == *output.name) return {};
        return {0};
    }
    return {};
}

}  // namespace lumaren
