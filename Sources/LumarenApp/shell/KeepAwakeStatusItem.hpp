#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LumarenApp/services/KeepAwakeService.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "LumarenApp/shell/MenuBarIcon.hpp"
#include "LumarenApp/views/foundation/SystemLook.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/StatusItems.hpp"

namespace lumaren {

// The durations menu of the cup.
struct KeepAwakeMenu {
    struct Entry {
        std::string title;
        int tag = 0;  // its number of minutes
        bool checked = false;
        bool operator==(const Entry&) const = default;
    };
    std::string header;
    std::vector<Entry> entries;
    // "Turn Off" after a separator, only while keep-awake is on; empty otherwise.
    std::string turnOff;
};

// Pops a menu up at the item and tells what the user picked: `pick` with an entry's tag,
// `turnOff`, then `closed` once the menu is gone (after a pick too). Main loop.
class KeepAwakeMenuPresenter {
public:
    virtual ~KeepAwakeMenuPresenter() = default;
    virtual void present(platform::StatusItemID item, const KeepAwakeMenu& menu,
                         std::function<void(int tag)> pick, std::function<void()> turnOff,
                         std::function<void()> closed) = 0;
};

// The second menu-bar item, a cup: a click turns keep-awake on (without a limit) or off, a
// right-click or Control-click offers the durations. Shown while the setting is on and
// "lumaren.disableKeepAwake" is not set. Main loop; it manages its item by itself.
class KeepAwakeStatusItem {
public:
    static constexpr const char* kAutosaveName = "lumaren.keepAwake";

    struct Dependencies {
        platform::MainLoop& loop;
        platform::StatusItems& items;
        SystemLook look;
        SymbolLookup symbols;
        KeepAwakeService& keepAwake;
        SettingsService::Setting<bool>& showInMenuBar;
        platform::UserDefaults& defaults;
        // The catalogue's text for a key.
        std::function<std::string(const std::string& key)> text;
        std::string language = "en";
        KeepAwakeMenuPresenter* menus = nullptr;
    };

    explicit KeepAwakeStatusItem(Dependencies deps);
    ~KeepAwakeStatusItem();
    KeepAwakeStatusItem(const KeepAwakeStatusItem&) = delete;
    KeepAwakeStatusItem& operator=(const KeepAwakeStatusItem&) = delete;

    void update(bool shown, bool active);
    // The button's action, with the event that made it act.
    void clicked(const platform::InputEvent& event);
    KeepAwakeMenu makeMenu();
    void pick(int tag);
    void turnOff();

    platform::StatusItemID item() const { return item_; }
    bool menuOpen() const { return menuOpen_; }

private:
    void refresh();

    Dependencies deps_;
    platform::StatusItemID item_ = platform::kNoStatusItem;
    bool menuOpen_ = false;
    std::vector<platform::Connection> cancellable_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
