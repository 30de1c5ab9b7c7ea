#include "LumarenApp/views/foundation/WindowElements.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QWidget>

namespace lumaren {

namespace {

QString nameOf(QWidget& widget) {
    if (!widget.accessibleName().isEmpty()) return widget.accessibleName();
    if (auto* button = qobject_cast<QAbstractButton*>(&widget)) return button->text();
    if (auto* label = qobject_cast<QLabel*>(&widget)) return label->text();
    return {};
}

// `visible` is the part of `widget` its ancestors let show, in the root's coordinates: a
// closed section keeps its rows at their size inside a holder of no height, and a scrolled
// list clips its rows, so a row out of that part is not on screen and is left out.
void collect(const QWidget& root, QWidget& widget, const QRect& visible,
             std::vector<platform::WindowElement>& out) {
    for (QObject* child : widget.children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow() || !w->isVisibleTo(&root)) continue;
        const QRect shown = QRect(w->mapTo(&root, QPoint(0, 0)), w->size()) & visible;
        if (shown.isEmpty()) continue;
        const QString name = nameOf(*w).simplified();
        if (!name.isEmpty())
            out.push_back({name.toStdString(),
                           {{double(shown.x()), double(shown.y())},
                            {double(shown.width()), double(shown.height())}},
                           w->accessibleDescription().simplified().toStdString()});
        collect(root, *w, shown, out);
    }
}

}  // namespace

std::vector<platform::WindowElement> windowElements(const QWidget& root) {
    std::vector<platform::WindowElement> out;
    if (const auto* menu = qobject_cast<const QMenu*>(&root))
        for (QAction* action : menu->actions()) {
            const QRect at = menu->actionGeometry(action) & root.rect();
            const QString name = QString(action->text()).remove(u'&').simplified();
            if (action->isSeparator() || !action->isVisible() || at.isEmpty() || name.isEmpty())
                continue;
            out.push_back(
                {name.toStdString(),
                 {{double(at.x()), double(at.y())}, {double(at.width()), double(at.height())}}});
        }
    collect(root, const_cast<QWidget&>(root), root.rect(), out);
    return out;
}

}  // namespace lumaren
