#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "DisplayKit/HiDPIError.hpp"
#include "DisplayKit/Inventory.hpp"
#include "Platform/Screens.hpp"
#include "Platform/SystemInfo.hpp"
#include "Platform/WindowServer.hpp"

// How the engine reads the window server.
namespace lumaren::displaykit::DisplayQueries {

// The online display numbers in the window server's order; displayUnavailable when the list
// can't be read or is empty, never an empty list.
tl::expected<std::vector<platform::DisplayID>, HiDPIError> online(platform::WindowServer& ws);
// A system control's string, empty when it can't be read.
std::string sysString(platform::SystemInfo& system, std::string_view name);
// Every mode of the display, low-resolution duplicates included, in the window server's order;
// empty when the list can't be read.
std::vector<platform::WindowServerMode> systemModes(platform::WindowServer& ws,
                                                    platform::DisplayID display);
// The entries of the display's private mode table that can be switched to (the hidden HiDPI
// modes among them), as modes: the point size, the pixels the density gives and the whole-Hz
// refresh rate the table records. None when the table can't be read.
std::optional<std::vector<platform::WindowServerMode>> tableModes(platform::WindowServer& ws,
                                                                  platform::DisplayID display);
// The description of one display.
Panel panel(platform::WindowServer& ws, platform::DisplayID display);
// The first screen, in the system's order, whose screen number is the display.
std::optional<platform::ScreenDescription> screenFor(platform::Screens& screens,
                                                     platform::DisplayID display);

}  // namespace lumaren::displaykit::DisplayQueries
