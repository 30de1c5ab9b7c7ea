/*
 * Converts engine errors to and from their names through one table, which both directions search,
 * so the JSON text and the text for people can't drift apart.
 */
#include "DisplayKit/HiDPIError.hpp"

#include <array>
#include <utility>

namespace lumaren::displaykit {

namespace {

// The size must match the rows: with a row too few, the last entry would be value-initialised and
// give the empty string a meaning.
constexpr std::array<std::pair<HiDPIError, std::string_view>, 13> kNames{{
    {HiDPIError::notAppleSilicon, "notAppleSilicon"},
    {HiDPIError::displayNotFound, "displayNotFound"},
    {HiDPIError::builtinDisplay, "builtinDisplay"},
    {HiDPIError::unsupportedResolution, "unsupportedResolution"},
    {HiDPIError::virtualDisplayFailed, "virtualDisplayFailed"},
    {HiDPIError::mirrorFailed, "mirrorFailed"},
    {HiDPIError::restoreFailed, "restoreFailed"},
    {HiDPIError::timeout, "timeout"},
    {HiDPIError::hdrUnsupported, "hdrUnsupported"},
    {HiDPIError::unsupported, "unsupported"},
    {HiDPIError::invalidArgument, "invalidArgument"},
    {HiDPIError::busy, "busy"},
    {HiDPIError::displayUnavailable, "displayUnavailable"},
}};

}  // namespace

std::string_view rawValue(HiDPIError error) {
    for (const auto& [e, name] : kNames)
        if (e == error) return name;
    // Reached when a value has no row in the table.
    return "restoreFailed";
}

std::string description(HiDPIError error) {
    return std::string(rawValue(error));
}

std::optional<HiDPIError> hiDPIErrorFromRawValue(std::string_view raw) {
    for (const auto& [e, name] : kNames)
        if (name == raw) return e;
    return std::nullopt;
}

void to_json(nlohmann::json& j, HiDPIError error) {
    j = std::string(rawValue(error));
}

void from_json(const nlohmann::json& j, HiDPIError& error) {
    const auto parsed = hiDPIErrorFromRawValue(j.get<std::string>());
    // An unknown name throws before `error` is assigned, so the caller's value stays as it was.
    if (!parsed) throw nlohmann::json::type_error::create(302, "not an engine error name", &j);
    error = *parsed;
}

}  // namespace lumaren::displaykit
