#pragma once

#include <string>

namespace lumaren {

// Where a copied text goes: the general pasteboard. The platform's pasteboard provides it.
class PasteboardWriter {
public:
    virtual ~PasteboardWriter() = default;
    virtual void clear() = 0;
    // Puts `text` on the pasteboard as plain text.
    virtual void setText(const std::string& text) = 0;
};

}  // namespace lumaren
