/*
 * Passes copied text on to the platform's pasteboard and logs a refusal, which the caller is not
 * told about.
 */
#pragma once

#include "LumarenApp/settings/PasteboardWriter.hpp"
#include "Platform/Pasteboard.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren {

// The app's copies go to the platform's general pasteboard.
class PlatformPasteboardWriter final : public PasteboardWriter {
public:
    // Only a reference is kept, so the pasteboard must outlive this writer.
    explicit PlatformPasteboardWriter(platform::Pasteboard& pasteboard) : pasteboard_(pasteboard) {}

    void clear() override { pasteboard_.clear(); }
    void setText(const std::string& text) override {
        // The log gets the size and not the text itself.
        if (!pasteboard_.setText(text))
            platform::Log("pasteboard")
                .error("the pasteboard did not take a text of ", text.size(), " bytes");
    }

private:
    platform::Pasteboard& pasteboard_;
};

}  // namespace lumaren
