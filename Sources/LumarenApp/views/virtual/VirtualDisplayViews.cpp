/*
 * Connects the virtual-display services to the two places that show them: a builder registered by
 * name, which makes a new model and view per call, and a factory that hands the services to the
 * settings tab.
 */
#include "LumarenApp/views/virtual/VirtualDisplayViews.hpp"

#include "LumarenApp/views/virtual/AdvancedVirtualDisplaysTab.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayView.hpp"

namespace lumaren {

void registerVirtualDisplayViews(PanelViews& views, VirtualDisplayViewServices s) {
    // The builder keeps a copy of the struct, but its loop, service and window server are
    // references, so those objects must outlive the registration.
    views.registerView("VirtualDisplayView", [s](const PanelViewArgs& args) -> QWidget* {
        auto model = VirtualDisplayRowsModel::make(
            {.loop = s.loop,
             .service = s.service,
             .windowServer = s.windowServer,
             .usage = s.usage,
             .failureText =
                 args.context.text("Failed to activate virtual display. Please try again.")
                     .toStdString(),
             .tasks = s.tasks});
        auto* view = new VirtualDisplayView(args.context, std::move(model), s.service,
                                            [open = args.openSettings] {
                                                // Calling an empty std::function throws, so without
                                                // a settings opener the manage row does nothing.
                                                if (open) open(std::string("virtual"));
                                            });
        // Without a theme provider the view starts from a default Theme.
        view->setTheme(s.theme ? s.theme() : Theme{});
        return view;
    });
}

QWidget* makeAdvancedVirtualDisplaysTab(const VirtualDisplayViewServices& s) {
    return new AdvancedVirtualDisplaysTab({.loop = s.loop,
                                           .service = s.service,
                                           .usage = s.usage,
                                           .localize = s.localize,
                                           .tasks = s.tasks,
                                           .newID = {}});
}

}  // namespace lumaren
