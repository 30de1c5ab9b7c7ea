#include "LumarenApp/views/foundation/WindowKeys.hpp"

#include <QCoreApplication>
#include <QKeyEvent>

#include "LumarenApp/views/foundation/ShortcutKeyTable.hpp"

namespace lumaren {

void WindowKeys::deliver(QWidget& window, const platform::InputEvent& event) {
    if (event.type != platform::kEventKeyDown || event.keyCode < 0 || event.keyCode > 0xFFFF)
        return;
    const auto key =
        ShortcutKeyTable::toolkitKey(static_cast<std::uint16_t>(event.keyCode), event.flags);
    if (!key) return;
    QWidget* target = window.focusWidget();
    if (!target) target = &window;
    QKeyEvent press(QEvent::KeyPress, key->key, key->modifiers,
                    QString::fromStdString(key->characters.value_or("")));
    QCoreApplication::sendEvent(target, &press);
}

}  // namespace lumaren
