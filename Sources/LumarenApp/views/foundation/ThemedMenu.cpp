#include "LumarenApp/views/foundation/ThemedMenu.hpp"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <algorithm>

#include "LumarenApp/views/foundation/SymbolIcons.hpp"

namespace lumaren {

namespace {

constexpr const char* kDestructive = "destructive";
constexpr int kCheckMarkSize = 12;

// The toolkit measures a section header as a bare separator, whatever text its style draws in
// it, so a header wider than the entries was cut at the menu's edge ("Keep Awake until 12:4").
// A header is measured here as an entry of its text would be, in the style's own metrics.
class SectionHeaderStyle final : public QProxyStyle {
public:
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        const QSize measured = QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (type != CT_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Separator ||
            item->text.isEmpty())
            return measured;
        QStyleOptionMenuItem entry(*item);
        entry.menuItemType = QStyleOptionMenuItem::Normal;
        const QSize text(item->fontMetrics.horizontalAdvance(item->text),
                         item->fontMetrics.height());
        const int width = QProxyStyle::sizeFromContents(type, &entry, text, widget).width();
        return {std::max(measured.width(), width), measured.height()};
    }
};

}  // namespace

ThemedMenu::ThemedMenu(const Theme& theme, QWidget* parent) : QMenu(parent), theme_(theme) {
    // One style for every menu, made with the first and kept for the process: a widget does
    // not own the style it is given. It draws with the application's style.
    static QProxyStyle* const headers = new SectionHeaderStyle;
    setStyle(headers);
}

void ThemedMenu::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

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
    if (option->checkType != QStyleOptionMenuItem::NotCheckable) {
        // The toolkit draws a box beside every checkable item; the menu keeps the column (the
        // menu still has checkable items) and draws the chosen item's check mark in it as its
        // icon, in the item's text colour, the highlighted one's while it is under the pointer.
        option->checkType = QStyleOptionMenuItem::NotCheckable;
        if (option->checked && option->icon.isNull()) {
            const double ratio = devicePixelRatioF();
            const int size = qRound(kCheckMarkSize * ratio);
            const auto mark = [&](QPalette::ColorGroup group, QPalette::ColorRole role) {
                auto pixmap = QPixmap::fromImage(
                    SymbolIcons::image("checkmark", size, option->palette.color(group, role)));
                pixmap.setDevicePixelRatio(ratio);
                return pixmap;
            };
            QIcon icon;
            icon.addPixmap(mark(QPalette::Active, QPalette::Text), QIcon::Normal, QIcon::On);
            icon.addPixmap(mark(QPalette::Active, QPalette::HighlightedText), QIcon::Active,
                           QIcon::On);
            icon.addPixmap(mark(QPalette::Disabled, QPalette::Text), QIcon::Disabled, QIcon::On);
            option->icon = icon;
        }
    }
    if (!isDestructive(action)) return;
    const QColor red = destructive(theme_);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        option->palette.setColor(group, QPalette::Text, red);
        option->palette.setColor(group, QPalette::WindowText, red);
        option->palette.setColor(group, QPalette::ButtonText, red);
    }
}

}  // namespace lumaren
