/*
 * Copies four environment variables into a value, keeping an unset one (none) apart from one set
 * to an empty text.
 */
#include "LumarenApp/shell/LaunchEnvironment.hpp"

#include <cstdlib>

namespace lumaren {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

LaunchEnvironment LaunchEnvironment::current() {
    return {variable("JQV_DEMO"), variable("JQV_SNAPSHOT"), variable("JQV_DEMO_STATE"),
            variable("JQV_DEMO_LANG")};
}

}  // namespace lumaren
