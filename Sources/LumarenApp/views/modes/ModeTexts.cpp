/*
 * Supplies the display-mode texts: catalogue entries laid over the English defaults, and a small
 * formatter that puts values into them.
 */
#include "LumarenApp/views/modes/ModeTexts.hpp"

namespace lumaren {

ModeTexts ModeTexts::fromCatalogue(const std::function<std::string(const std::string&)>& text) {
    ModeTexts t;
    // A key the catalogue lacks comes back as itself: keep the English text then.
    auto take = [&](const char* key, std::string& into) {
        // An empty entry is treated like a missing one, so a blank translation can't blank out a
        // label.
        auto value = text(key);
        if (!value.empty() && value != key) into = std::move(value);
    };
    take("modeDefaultLabel", t.defaultLabel);
    take("modeLowResolutionLabel", t.lowResolutionLabel);
    take("modeVariableUpTo", t.variableUpTo);
    take("modeVariableRange", t.variableRange);
    take("modeSwitchFailed", t.switchFailed);
    take("smoothUnsupported", t.smoothUnsupported);
    take("smoothWithPrompt", t.smoothWithPrompt);
    take("smoothPlain", t.smoothPlain);
    take("smoothReconnectHint", t.reconnectHint);
    return t;
}

std::string ModeTexts::fill(const std::string& format, const std::vector<std::string>& values) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // "Variable (%s-%s)" with "48" and "120" gives "Variable (48-120)"; with "48" alone it
        // gives "Variable (48-%s)". Inserted values go straight to the output and are not scanned
        // again, so a "%s" inside a value stays as text.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' &&
            next < values.size()) {
            out += values[next++];
            ++i;
            continue;
        }
        out += format[i];
    }
    return out;
}

}  // namespace lumaren
