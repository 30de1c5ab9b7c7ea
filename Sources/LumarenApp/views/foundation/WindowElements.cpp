#include "LumarenApp/views/foundation/WindowElements.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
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

// A menu's item, or an entry of an open pick list, by its title where it is drawn (`at`, in the
// root's coordinates and already cut to what shows).
void addItem(const QString& title, const QRect& at, std::vector<platform::WindowElement>& out) {
    const QString name = QString(title).remove(u'&').simplified();
    if (at.isEmpty() || name.isEmpty()) return;
    out.push_back({name.toStdString(),
                   {{double(at.x()), double(at.y())}, {double(at.width()), double(at.height())}}});
}

// The entries of a pick list's open list (the pop-up the box opens), as a menu's items are
// listed; the list may be scrolled, so an entry is framed by the part that shows.
void addEntries(const QWidget& root, const QComboBox& box,
                std::vector<platform::WindowElement>& out) {
    const QAbstractItemView* view = box.view();
    if (!view || !view->model() || view->window() != &root) return;
    const QWidget* port = view->viewport();
    const QRect shown = QRect(port->mapTo(&root, QPoint(0, 0)), port->size()) & root.rect();
    const auto* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, box.modelColumn(), view->rootIndex());
        const QRect drawn = view->visualRect(index);
        if (drawn.isEmpty()) continue;  // a hidden row
        addItem(index.data(Qt::DisplayRole).toString(),
                drawn.translated(port->mapTo(&root, QPoint(0, 0))) & shown, out);
    }
}

}  // namespace

std::vector<platform::WindowElement> windowElements(const QWidget& root) {
    std::vector<platform::WindowElement> out;
    if (const auto* menu = qobject_cast<const QMenu*>(&root))
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isVisible())
                addItem(action->text(), menu->actionGeometry(action) & root.rect(), out);
    // A pick list's open list is a pop-up of the box's own.
    if (const auto* box = qobject_cast<const QComboBox*>(root.parentWidget());
        box && root.windowType() == Qt::Popup)
        addEntries(root, *box, out);
    collect(root, const_cast<QWidget&>(root), root.rect(), out);
    return out;
}

}  // namespace lumaren
