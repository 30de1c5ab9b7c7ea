// Builds in a batch whose other files include the clock's header, not on its own.
#include <memory>
int ticks(const std::shared_ptr<lumaren::platform::Clock>& clock) {
    return clock ? 1 : 0;
}
