#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumaren::platform {

// The machine's platform UUID: the systemd machine id (/etc/machine-id, else the D-Bus one) as
// upper-case 8-4-4-4-12; none when no file holds a valid id.
std::optional<std::string> platformUUID(const std::vector<std::filesystem::path>& files = {
                                            "/etc/machine-id", "/var/lib/dbus/machine-id"});

}  // namespace lumaren::platform
