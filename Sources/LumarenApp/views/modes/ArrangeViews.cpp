/*
 * Ties three view names to factory functions in the panel's registry, so that a view is built only
 * when the panel asks for it by name. Each factory holds its own copy of the services struct, but
 * that copy carries references and plain pointers: what they refer to must live as long as the
 * factories can run. A finished view passes through one helper that gives it the current theme
 * before it is handed over.
 */
#include "LumarenApp/views/modes/ArrangeViews.hpp"

#include <QVBoxLayout>

#include "LumarenApp/views/modes/ArrangementView.hpp"
#include "LumarenApp/views/modes/EdgeCrossingRow.hpp"
#include "LumarenApp/views/modes/MainDisplayView.hpp"

namespace lumaren {

namespace {

// The view, drawn in the look of now.
template <class View>
View* themed(View* view, const ArrangeViewServices& s) {
    // An empty function leaves the view in the look it was constructed with.
    if (s.theme) view->setTheme(s.theme());
    return view;
}

}  // namespace

void registerArrangeViews(PanelViews& views, ArrangeViewServices s) {
    views.registerView("ArrangementView", [s](const PanelViewArgs& args) -> QWidget* {
        ArrangementViewModel::Services services{
            .loop = s.loop,
            .windowServer = s.windowServer,
            .displayManager = s.displayManager,
            .arrangement = s.arrangement,
            .overlay = s.overlay,
            .tasks = s.tasks,
        };
        // The struct's own default text serves as the lookup key and is replaced by the result,
        // before the services are moved into the view.
        services.failureText = args.context.text(services.failureText).toStdString();
        return themed(new ArrangementView(std::move(services), s.wallpaper), s);
    });
    views.registerView("MainDisplayView", [s](const PanelViewArgs& args) -> QWidget* {
        // Without a display there is no row to build; an empty widget keeps the result non-null.
        if (!args.display) return new QWidget;
        return themed(new MainDisplayView(args.context, args.display,
                                          {.loop = s.loop,
                                           .arrangement = s.arrangement,
                                           .displayManager = s.displayManager,
                                           .tasks = s.tasks}),
                      s);
    });
    // The edge-crossing row heads the stack; the "Virtual Displays" head row goes under it.
    views.registerView("EdgeCrossingRow", [s](const PanelViewArgs& args) -> QWidget* {
        auto* stack = new QWidget;
        auto* column = new QVBoxLayout(stack);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(
            themed(new EdgeCrossingRow(args.context, s.settings, s.displayManager, stack), s));
        return stack;
    });
}

}  // namespace lumaren
