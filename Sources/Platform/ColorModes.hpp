#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Platform/DisplayTypes.hpp"
#include "Platform/PropertyValue.hpp"

namespace lumaren::platform {

// One colour mode as the system's display object answers it, field by field:
// "internalRepresentation" (integer, the mode's identity), "width", "height" (integers, the
// timing's pixels), "refreshRate" (real, Hz), "bitDepth" (integer, bits per component),
// "colorMode" (string, encoding and range), "hdrMode" (string), "isVRR" (Boolean). A field the
// system does not answer is missing, and one may come as another kind: the app checks.
using ColorModeObject = PropertyValue::Dictionary;

// The system's object for one display's colour modes. Its readings are taken when the object
// is made and again by update(); the app asks for an update before each reading. Any thread.
class ColorModeDisplay {
public:
    virtual ~ColorModeDisplay() = default;

    virtual DisplayID displayNumber() const = 0;
    // Whether the display is an external one; none when the object does not say.
    virtual std::optional<bool> external() const = 0;

    // Each method may be missing from the object, which is not the same as one that does
    // nothing.
    virtual bool respondsToUpdate() const = 0;
    virtual void update() = 0;
    virtual bool respondsToSetCurrentMode() const = 0;
    // Asks for `mode` (one of availableModes()); the display shows it a moment later, or never.
    virtual void setCurrentMode(const ColorModeObject& mode) = 0;

    virtual std::optional<ColorModeObject> currentMode() const = 0;
    virtual std::optional<std::vector<ColorModeObject>> availableModes() const = 0;
    virtual std::optional<ColorModeObject> preferredMode() const = 0;
};

// The colour modes of the displays: how each is driven (encoding, range, bit depth) at its
// current timing.
class ColorModes {
public:
    virtual ~ColorModes() = default;
    // The objects of the online displays; none when the system offers no such objects at all.
    virtual std::optional<std::vector<std::shared_ptr<ColorModeDisplay>>> displays() = 0;
};

}  // namespace lumaren::platform
