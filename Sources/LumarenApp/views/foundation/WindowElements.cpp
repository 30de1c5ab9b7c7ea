#include "WindowElements.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace lumaren {

namespace {

QString nameOf(QWidget& widget) {
    if (!widget.accessibleName().isEmpty()) return widget.accessibleName();
    if (auto* button = qobject_cast<QAbstractButton*>(&widget)) return button->text();
    if (auto* label = qobject_cast<QLabel*>(&widget)) return label->text();
    return {};
}

void collect(const QWidget& root, QWidget& widget, std::vector<platform::WindowElement>& out) {
    for (QObject* child : widget.children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow() || !w->isVisibleTo(&root)) continue;
        const QString name = nameOf(*w).simplified();
        if (!name.isEmpty() && !w->size().isEmpty()) {
            const QRect r(w->mapTo(&root, QPoint(0, 0)), w->size());
            out.push_back({name.toStdString(),
                           {{double(r.x()), double(r.y())}, {double(r.width()), double(r.height())}}});
        }
        collect(root, *w, out);
    }
}

}  // namespace

std::vector<platform::WindowElement> windowElements(const QWidget& root) {
    std::vector<platform::WindowElement> out;
    collect(root, const_cast<QWidget&>(root), out);
    return out;
}

}  // namespace lumaren
