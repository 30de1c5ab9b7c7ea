#include "LumarenApp/views/settings/GeneralPages.hpp"

namespace lumaren {

void registerGeneralPages(SettingsPageViews& views, GeneralPageModel::Services general,
                          DisplaysPageServices displays) {
    views.generalTab = [general, localize = displays.localize,
                        theme = displays.theme](const std::string& page) {
        return makeAdvancedGeneralTab(general, page, localize, theme ? theme() : Theme{});
    };
    // The slots are copied: the views are handed around by value, and a page made from a copy
    // must not reach back into the one it was filled in.
    if (!displays.makeDisplayPage)
        displays.makeDisplayPage = [page =
                                        views.displayPage](std::shared_ptr<DisplayInfo> display) {
            return SettingsPageViews::make(page, std::string("displays"), display);
        };
    if (!displays.makeArrangement)
        displays.makeArrangement = [arrangement = views.arrangement] {
            return SettingsPageViews::make(arrangement);
        };
    views.displaysTab = [displays] { return makeAdvancedDisplaysTab(displays); };
}

}  // namespace lumaren
