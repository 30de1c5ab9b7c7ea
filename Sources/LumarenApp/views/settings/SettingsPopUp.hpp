#pragma once

#include <QComboBox>
#include <string>
#include <vector>

#include "LumarenApp/views/foundation/Binding.hpp"

namespace lumaren {

// A pop-up choice over a string selection: one item per (tag, title), in menu order. The
// selection holds the chosen item's tag. It takes the settings pages' one picker width.
class SettingsPopUp final : public QComboBox {
public:
    struct Item {
        std::string tag;
        std::string title;
        bool operator==(const Item&) const = default;
    };

    // `id` becomes the accessible identifier (the object name).
    SettingsPopUp(std::vector<Item> items, Binding<std::string> selection, const std::string& id,
                  QWidget* parent = nullptr);

    // Applies new items and a new binding, as a re-render does: the menu is rebuilt only when
    // the titles differ (same strings, same order keep it, even with other tags); the item of
    // the bound tag is selected; a tag no item has leaves the shown item as it is.
    void apply(std::vector<Item> items, Binding<std::string> selection);
    // Reads the bound tag again and shows its item.
    void refresh();

    const std::vector<Item>& items() const { return items_; }
    // How many times the menu was built.
    int menuBuilds() const { return menuBuilds_; }

private:
    void picked(int index);

    std::vector<Item> items_;
    Binding<std::string> selection_;
    int menuBuilds_ = 0;
};

}  // namespace lumaren
