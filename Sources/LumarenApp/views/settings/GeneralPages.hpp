#pragma once

#include <functional>
#include <string>

#include "LumarenApp/views/settings/AdvancedDisplaysTab.hpp"
#include "LumarenApp/views/settings/AdvancedGeneralTab.hpp"
#include "LumarenApp/views/settings/SettingsPageViews.hpp"

namespace lumaren {

// Fills the settings window's slots for the general page (its five rows) and the displays page.
// The displays page's per-display page and arrangement editor come from the window's own
// `displayPage` (page "displays") and `arrangement` slots unless `displays` names them: fill
// those two first, since the displays page keeps copies of them.
void registerGeneralPages(SettingsPageViews& views, GeneralPageModel::Services general,
                          DisplaysPageServices displays);

}  // namespace lumaren
