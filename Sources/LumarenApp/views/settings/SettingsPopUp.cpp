/*
 * Ties a combo box to a string binding by position: menu entry i stands for items_[i]. A user's
 * pick goes through picked() to the binding's setter; apply() and refresh() go the other way, from
 * the getter to the shown entry, with signals blocked.
 */
#include "LumarenApp/views/settings/SettingsPopUp.hpp"

#include <QSignalBlocker>
#include <algorithm>

#include "LumarenApp/views/foundation/FormPicker.hpp"

namespace lumaren {

SettingsPopUp::SettingsPopUp(std::vector<Item> items, Binding<std::string> selection,
                             const std::string& id, QWidget* parent)
    : QComboBox(parent) {
    setObjectName(QString::fromStdString(id));
    setAccessibleName(QString::fromStdString(id));
    FormPicker::shape(*this);
    // Only the user's own pick writes the selection; selecting in code does not.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int i) { picked(i); });
    apply(std::move(items), std::move(selection));
}

void SettingsPopUp::apply(std::vector<Item> items, Binding<std::string> selection) {
    selection_ = std::move(selection);
    // Compared before items_ is replaced below, as it needs the old titles.
    const bool sameTitles =
        std::equal(items.begin(), items.end(), items_.begin(), items_.end(),
                   [](const Item& a, const Item& b) { return a.title == b.title; });
    // An empty first list equals the empty items_, so the first build has to be forced.
    const bool firstBuild = menuBuilds_ == 0;
    items_ = std::move(items);
    if (firstBuild || !sameTitles) {
        const QSignalBlocker quiet(this);
        clear();
        for (const auto& item : items_) addItem(QString::fromStdString(item.title));
        ++menuBuilds_;
        updateGeometry();
    }
    refresh();
}

void SettingsPopUp::refresh() {
    if (!selection_.get) return;
    const auto tag = selection_.get();
    const auto it = std::find_if(items_.begin(), items_.end(),
                                 [&tag](const Item& item) { return item.tag == tag; });
    if (it == items_.end()) return;
    const int index = int(it - items_.begin());
    if (index != currentIndex()) {
        const QSignalBlocker quiet(this);
        setCurrentIndex(index);
    }
}

void SettingsPopUp::picked(int index) {
    if (index < 0 || index >= int(items_.size()) || !selection_.set) return;
    // Reads the tag from the current items_, so a menu kept for its equal titles still writes the
    // new tags.
    selection_.set(items_[std::size_t(index)].tag);
}

}  // namespace lumaren
