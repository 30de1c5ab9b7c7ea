#pragma once

#include <optional>
#include <string>

namespace vy {

// What the services need of the display layout journal, which puts back an arrangement left
// behind by a crash.
class LayoutJournal {
public:
    virtual ~LayoutJournal() = default;

    // Puts back the recorded layout (nothing to do when there is none); false when that failed.
    virtual bool restore() = 0;
    // Whether a layout left from a crash was put back at this launch.
    virtual bool recoveredAtLaunch() const = 0;
    // The processor brand of the machine's inventory; none when the inventory failed.
    virtual std::optional<std::string> inventoryChip() = 0;
};

}  // namespace vy
