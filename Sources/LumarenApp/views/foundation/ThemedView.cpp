#include "LumarenApp/views/foundation/ThemedView.hpp"

#include <QPointer>
#include <vector>

namespace lumaren {

void retintTree(QWidget& top, const Theme& theme) {
    // A view's new look may make or drop children of its own: the tree is read first, and a
    // widget gone meanwhile is passed over.
    std::vector<QPointer<QWidget>> tree{&top};
    for (auto* w : top.findChildren<QWidget*>()) tree.emplace_back(w);
    for (const auto& w : tree)
        if (auto* view = dynamic_cast<ThemedView*>(w.data())) view->setTheme(theme);
}

}  // namespace lumaren
