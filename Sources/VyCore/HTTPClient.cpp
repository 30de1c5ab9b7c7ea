/*
 * Converts JSON to request bodies and reply bodies back to text or JSON; a body that does not
 * parse yields nothing instead of a JSON exception.
 */
#include "VyCore/HTTPClient.hpp"

#include "Platform/Runtime/JsonText.hpp"
#include "VyCore/Text.hpp"

namespace vy {

std::string compactJSONText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> parseJSON(std::string_view text) {
    try {
        // An answer nested deeper than any the services send is no answer of theirs.
        return lumaren::platform::JsonText::parseBounded(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

HTTPRequest HTTPRequest::json(const std::string& url, const nlohmann::json& object,
                              double timeout) {
    return HTTPRequest{
        "POST", url, {{"Content-Type", "application/json"}}, compactJSONText(object), timeout};
}

std::string HTTPResponse::text() const {
    return Text::decodeUTF8(body);
}

std::optional<nlohmann::json> HTTPResponse::json() const {
    auto value = parseJSON(body);
    // Valid JSON of another kind is turned away too, so a caller can look up keys at once: `{}`
    // passes, `[1]` and `null` give nothing.
    if (value && value->is_object()) return value;
    return std::nullopt;
}

}  // namespace vy
