#pragma once

#include <optional>
#include <string>

namespace lumaren::platform {

// The general pasteboard, as plain text. Any thread.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Empties it: the text another app put there goes.
    virtual void clear() = 0;
    // Puts `text` there as plain text, in place of what it held; false when it was not taken.
    virtual bool setText(const std::string& text) = 0;
    // The plain text it holds; none when it holds none.
    virtual std::optional<std::string> text() = 0;
};

}  // namespace lumaren::platform
