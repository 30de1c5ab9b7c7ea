#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumaren {

// The user-facing texts of the display-mode views and their controllers, looked up once in the
// string catalogue by whoever builds the controllers. "%s" marks where a value goes. The English
// texts stand in when nothing was looked up (tests, the benchmark).
struct ModeTexts {
    std::string defaultLabel = "%s (Default)";
    std::string lowResolutionLabel = "%s (low resolution)";
    std::string variableUpTo = "Variable (up to %s)";
    std::string variableRange = "Variable (%s-%s)";
    std::string switchFailed = "Unable to switch to %s, please try again";
    std::string smoothUnsupported =
        "Not available on this Mac. Its chip can't draw scaled sizes larger than the display";
    std::string smoothWithPrompt =
        "Adds finer in-between steps for how large everything looks. Enabling asks for an "
        "administrator password and briefly flashes the screen";
    std::string smoothPlain = "Adds finer in-between steps for how large everything looks";
    std::string reconnectHint =
        "Saved. Unplug and replug the monitor cable, or restart your Mac, to apply.";

    // Each text from the catalogue's entry of the same meaning (see the keys in ModeTexts.cpp).
    static ModeTexts fromCatalogue(const std::function<std::string(const std::string&)>& text);

    // `format` with each "%s" replaced by the next value, in order; a "%s" without a value stays.
    static std::string fill(const std::string& format, const std::vector<std::string>& values);

    bool operator==(const ModeTexts&) const = default;
};

}  // namespace lumaren
