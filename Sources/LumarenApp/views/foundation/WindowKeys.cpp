/*
 * Turns one platform key-down into a synchronous press and release pair of toolkit events, and
 * makes a window the active one.
 */
#include "LumarenApp/views/foundation/WindowKeys.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>

#include "LumarenApp/views/foundation/ShortcutKeyTable.hpp"

namespace lumaren {

void WindowKeys::deliver(QWidget& window, const platform::InputEvent& event) {
    // Key-up events stop here as well, since each press below brings its own release. The range
    // check comes before the cast to 16 bits, which would otherwise wrap 0x10000 to key code 0.
    if (event.type != platform::kEventKeyDown || event.keyCode < 0 || event.keyCode > 0xFFFF)
        return;
    const auto key =
        ShortcutKeyTable::toolkitKey(static_cast<std::uint16_t>(event.keyCode), event.flags);
    if (!key) return;
    const QString text = QString::fromStdString(key->characters.value_or(""));
    QWidget* target = window.focusWidget();
    if (!target) target = &window;
    // sendEvent returns only after the handlers have run, and one of them may delete the window,
    // leaving the reference dangling.
    const QPointer<QWidget> stays(&window);
    QKeyEvent press(QEvent::KeyPress, key->key, key->modifiers, text);
    QCoreApplication::sendEvent(target, &press);
    // Typed: released again, where the keyboard is by then (a button pressed with Space clicks
    // on its release; Tab has moved on).
    if (!stays) return;
    QWidget* now = window.focusWidget();
    QKeyEvent release(QEvent::KeyRelease, key->key, key->modifiers, text);
    QCoreApplication::sendEvent(now ? now : &window, &release);
}

void WindowKeys::takeKeyboard(QWidget& window) {
    const auto platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        QApplication::setActiveWindow(&window);
    else
        window.activateWindow();
}

}  // namespace lumaren
