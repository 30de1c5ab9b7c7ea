#include "LumarenApp/views/foundation/ThemedMenu.hpp"

#include <QPainter>
#include <QStyleOptionMenuItem>

#include "LumarenApp/views/foundation/SymbolIcons.hpp"

namespace lumaren {

namespace {

constexpr const char* kDestructive = "destructive";

}  // namespace

ThemedMenu::ThemedMenu(const Theme& theme, QWidget* parent) : QMenu(parent), theme_(theme) {}

QAction* ThemedMenu::addItem(const char* symbol, const QString& title, bool destroys) {
    const QColor ink = destroys ? destructive(theme_) : palette().color(QPalette::Text);
    auto* action = addAction(QIcon(QPixmap::fromImage(SymbolIcons::image(symbol, 16, ink))), title);
    action->setProperty(kDestructive, destroys);
    return action;
}

bool ThemedMenu::isDestructive(const QAction* action) {
    return action && action->property(kDestructive).toBool();
}

QColor ThemedMenu::rim(const Theme& theme) {
    return theme.dark ? Theme::white(1.0, 0.25) : Theme::black(0.2);
}

void ThemedMenu::paintEvent(QPaintEvent* event) {
    QMenu::paintEvent(event);
    QPainter p(this);
    p.setPen(QPen(rim(theme_), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void ThemedMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    QMenu::initStyleOption(option, action);
    if (!isDestructive(action)) return;
    const QColor red = destructive(theme_);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        option->palette.setColor(group, QPalette::Text, red);
        option->palette.setColor(group, QPalette::WindowText, red);
        option->palette.setColor(group, QPalette::ButtonText, red);
    }
}

}  // namespace lumaren
