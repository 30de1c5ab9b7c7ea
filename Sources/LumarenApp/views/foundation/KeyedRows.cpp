/*
 * Reconciles a column of widgets with a new list of keyed rows. Widgets move from the old map to a
 * new one as their keys turn up, so whatever stays in the old map is removed before the layout is
 * put in order.
 */
#include "LumarenApp/views/foundation/KeyedRows.hpp"

#include <QVBoxLayout>
#include <set>

#include "Platform/Runtime/Log.hpp"

namespace lumaren {

namespace {
const platform::Log kLog("views");
}

KeyedRows::KeyedRows(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

void KeyedRows::setRows(std::vector<Row> rows) {
    std::vector<std::string> keys;
    std::map<std::string, QWidget*> widgets;
    std::set<std::string> seen;
    for (auto& row : rows) {
        if (!seen.insert(row.key).second) {
            kLog.error("KeyedRows: duplicate key ", row.key, " dropped; the first row keeps it");
            continue;
        }
        QWidget* w = nullptr;
        if (auto it = widgets_.find(row.key); it != widgets_.end()) {
            w = it->second;
            widgets_.erase(it);
            if (row.refresh) row.refresh(*w);
        } else if (row.make) {
            w = row.make();
        }
        // A row without a widget leaves no key, so `keys_` and `widgets_` always match.
        if (!w) continue;
        keys.push_back(row.key);
        widgets.emplace(row.key, w);
    }
    // What is left belonged to keys that went.
    for (auto& [key, w] : widgets_) {
        layout_->removeWidget(w);
        w->hide();
        // Deletion waits for the event loop, hence the `hide` first.
        w->deleteLater();
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto* w = widgets.at(keys[i]);
        const int at = layout_->indexOf(w);
        // From a, b, c to c, a, b only c moves: once it is at 0, a and b already sit at 1 and 2.
        if (at != int(i)) {
            if (at >= 0) layout_->removeWidget(w);
            layout_->insertWidget(int(i), w);
        }
        w->show();
    }
    keys_ = std::move(keys);
    widgets_ = std::move(widgets);
}

QWidget* KeyedRows::widget(const std::string& key) const {
    const auto it = widgets_.find(key);
    return it == widgets_.end() ? nullptr : it->second;
}

}  // namespace lumaren
