/*
 * Two small adapters carry calls between the menu-bar item's controller and the panel's
 * controller, so that each reaches the other through an interface. The constructor gives each
 * controller a pointer to an adapter stored inside the link, and the destructor sets both pointers
 * back to null. Most of the work is plain forwarding; the screen and window queries also cut a
 * record down to its display number or frame, and pass absence on as an empty optional. Calls
 * about the expanded session go to the platform's status items with the controller's own item as
 * argument.
 */
#pragma once

#include <optional>

#include "LumarenApp/shell/PanelController.hpp"
#include "LumarenApp/shell/StatusItemController.hpp"
#include "LumarenApp/shell/StatusItemPanelCalls.hpp"
#include "Platform/StatusItems.hpp"

namespace lumaren {

// Joins the menu-bar item and the panel: each sees the other only through the few calls it makes
// of it. The composition root owns the link and cuts it before either side goes. Main loop.
class PanelItemLink {
public:
    // Everything is held by reference, so the item, the panel and the status items must outlive
    // the link. The adapters are already built when the body hands out their addresses.
    PanelItemLink(StatusItemController& item, PanelController& panel, platform::StatusItems& items)
        : itemSide_(panel), panelSide_(item, items), item_(item), panel_(panel) {
        item_.setPanel(&itemSide_);
        panel_.setStatusItem(&panelSide_);
    }
    // Calls into both controllers, so both must still exist here. Without it they would keep
    // pointers to adapters that end with the link.
    ~PanelItemLink() {
        item_.setPanel(nullptr);
        panel_.setStatusItem(nullptr);
    }
    // A copy's destructor would null the controllers' pointers while the first link was still in
    // use.
    PanelItemLink(const PanelItemLink&) = delete;
    PanelItemLink& operator=(const PanelItemLink&) = delete;

private:
    // What the item asks of the panel.
    class PanelCalls final : public StatusItemPanelCalls {
    public:
        explicit PanelCalls(PanelController& panel) : panel_(panel) {}
        bool isPanelShown() override { return panel_.isPanelShown(); }
        std::optional<platform::DisplayID> panelScreen() override {
            // Absence can come from two places: no panel window, or a window that is on no screen.
            const auto* window = panel_.panel();
            if (!window) return std::nullopt;
            const auto screen = window->screen();
            if (!screen) return std::nullopt;
            return screen->displayNumber;
        }
        void togglePanel() override { panel_.togglePanel(); }
        void showPanel() override { panel_.showPanel(); }
        void closePanel(bool fade) override { panel_.closePanel(fade); }
        std::optional<platform::DisplayID> pressedItemScreen(
            std::optional<platform::DisplayID> excluding) override {
            const auto screen = panel_.pressedItemScreen(excluding);
            if (!screen) return std::nullopt;
            return screen->displayNumber;
        }
        void setPressedScreen(std::optional<platform::DisplayID> screen) override {
            panel_.setPressedScreen(screen);
        }
        void openOnPressedScreen() override { panel_.openOnPressedScreen(); }

    private:
        PanelController& panel_;
    };

    // What the panel asks of the item.
    class ItemCalls final : public PanelStatusItem {
    public:
        ItemCalls(StatusItemController& item, platform::StatusItems& items)
            : item_(item), items_(items) {}
        std::optional<platform::Rect> itemWindowFrame() override {
            // Nothing is kept between calls: the item is asked for its window each time.
            const auto window = item_.itemWindow();
            if (!window) return std::nullopt;
            return window->frame;
        }
        std::optional<platform::DisplayID> itemWindowScreen() override {
            const auto window = item_.itemWindow();
            if (!window) return std::nullopt;
            return window->screen;
        }
        platform::Point pressPoint() override { return item_.pressTap().pressPoint(); }
        bool isPointerOverStatusItem() override { return item_.isPointerOverStatusItem(); }
        void refreshStatusItemLight() override { item_.refreshStatusItemLight(); }
        void relightWhenItemWindowMoves() override { item_.relightWhenItemWindowMoves(); }
        void startPressTap() override { item_.pressTap().start(); }
        void stopPressTap() override { item_.pressTap().stop(); }
        bool hasExpandedInterfaceDelegate() override { return item_.hasSessionDelegate(); }
        // The status item is fetched at each call instead of being stored, so the adapter holds no
        // handle that could go stale.
        bool hasExpandedSession() override { return items_.hasExpandedSession(item_.statusItem()); }
        void cancelExpandedSession() override { items_.cancelExpandedSession(item_.statusItem()); }
        bool requestExpandedSession() override {
            return items_.requestExpandedSession(item_.statusItem());
        }

    private:
        StatusItemController& item_;
        platform::StatusItems& items_;
    };

    // Held by value, so the addresses given out in the constructor stay good for the link's whole
    // life.
    PanelCalls itemSide_;
    ItemCalls panelSide_;
    StatusItemController& item_;
    PanelController& panel_;
};

}  // namespace lumaren
