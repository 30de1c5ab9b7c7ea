#include "GeneralPages.hpp"

namespace lumaren {

void registerGeneralPages(SettingsPageViews& views, GeneralPageModel::Services general,
                          DisplaysPageServices displays) {
    views.generalTab = [general, localize = displays.localize](const std::string& page) {
        return makeAdvancedGeneralTab(general, page, localize);
    };
    if (!displays.makeDisplayPage)
        displays.makeDisplayPage = [&views](std::shared_ptr<DisplayInfo> display) {
            return SettingsPageViews::make(views.displayPage, std::string("displays"), display);
        };
    if (!displays.makeArrangement)
        displays.makeArrangement = [&views] { return SettingsPageViews::make(views.arrangement); };
    views.displaysTab = [displays] { return makeAdvancedDisplaysTab(displays); };
}

}  // namespace lumaren
