#pragma once

// The menu bar's items of this process and the Spaces calls of the simulated machine. Internal
// to the simulator.

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "Platform/Sim/Facets.hpp"
#include "Platform/Spaces.hpp"
#include "Platform/StatusItems.hpp"

namespace lumaren::sim {

class SimWindowList;

// The items live in this process only. The menu bar of the main screen holds them, the first
// one's middle 300 points from its right edge and the others to its left in the order their
// places were first taken (an autosave name keeps its place); every other screen shows twins
// at the same distance from its right edge and top. Expanded sessions are not offered.
class SimStatusItems final : public platform::StatusItems {
public:
    static constexpr double kFromRightEdge = 300;
    // Window numbers of the items' windows start here, clear of the window list's own.
    static constexpr std::uint32_t kFirstWindowNumber = 0x8000;

    explicit SimStatusItems(const std::shared_ptr<Core>& core);

    platform::StatusItemID create(platform::StatusItemLength length,
                                  const std::string& autosaveName) override;
    void remove(platform::StatusItemID item) override;
    void setImage(platform::StatusItemID item,
                  std::optional<platform::StatusItemImage> image) override;
    void setAccessibilityText(platform::StatusItemID item, const std::string& text) override;
    void setHighlighted(platform::StatusItemID item, bool on) override;
    void setDecorations(platform::StatusItemID item,
                        std::vector<platform::StatusItemDecoration> decorations) override;
    void setAction(platform::StatusItemID item, std::uint64_t upMask, platform::MainLoop& loop,
                   platform::StatusItemAction action) override;
    std::optional<platform::StatusItemWindow> window(platform::StatusItemID item) override;
    void setWindowFrame(platform::StatusItemID item, const platform::Rect& frame) override;
    std::vector<platform::StatusItemTwin> twins(platform::StatusItemID item) override;
    platform::Connection observeMoved(platform::StatusItemID item, platform::MainLoop& loop,
                                      std::function<void()> handler) override;
    bool offersExpandedSessions() override { return false; }
    void setSessionCallbacks(platform::StatusItemID, platform::MainLoop&,
                             platform::StatusItemSessionCallbacks) override {}
    bool requestExpandedSession(platform::StatusItemID) override { return false; }
    bool hasExpandedSession(platform::StatusItemID) override { return false; }
    void cancelExpandedSession(platform::StatusItemID) override {}

    // The item whose twin holds a global point (y down); kNoStatusItem for none.
    struct Hit {
        platform::StatusItemID item = platform::kNoStatusItem;
        std::uint32_t window = 0;
        platform::DisplayID display = platform::kNullDisplay;
    };
    Hit hitTest(platform::Point global);
    // A mouse press or release the system sends the item (after the app's local monitors).
    void deliver(const Hit& hit, const platform::InputEvent& event);
    // The item named by its autosave name, by that name without the "lumaren." prefix, or, for
    // an empty name, the first item made without one.
    platform::StatusItemID find(const std::string& name);
    // The middle of the item's twin on a display, in global space (y down).
    std::optional<platform::Point> twinMiddle(platform::StatusItemID item,
                                              platform::DisplayID display);
    nlohmann::json json();

private:
    struct Item {
        platform::StatusItemID id = 0;
        platform::StatusItemLength length = platform::StatusItemLength::square;
        std::string autosaveName;
        std::string place;  // its key among the places
        std::optional<platform::StatusItemImage> image;
        std::string accessibilityText;
        bool highlighted = false;
        std::vector<platform::StatusItemDecoration> decorations;
        std::uint64_t upMask = 0;
        platform::MainLoop* loop = nullptr;
        std::shared_ptr<platform::StatusItemAction> action;
        // What setWindowFrame changed against the menu bar's own frame.
        platform::Rect adjustment;
        std::uint32_t pressed = 0;  // the mouse-down type of the press in progress
    };
    struct Bar {
        platform::Rect main;  // the main screen's frame, screen space
        double thickness = 0;
        std::vector<platform::ScreenDescription> screens;
        double firstHeight = 0;
    };
    std::optional<Bar> bar();
    // The item's window frame on the main screen's menu bar; the mutex held.
    std::optional<platform::Rect> frameLocked(const Bar& bar, const Item& item) const;

    CoreRef core_;
    std::unique_ptr<platform::Screens> screens_;
    std::mutex mutex_;
    std::map<platform::StatusItemID, Item> items_;
    std::vector<std::string> places_;  // right to left
    platform::StatusItemID next_ = 1;
};

// The five Spaces calls. Each display shows one Space; a window is in the Space of the display
// that holds its middle, unless "spaces.strand@panel" left the app's "panel" window in another
// display's Space when it was shown. "spaces=absent" takes all five away.
class SimSpaces final : public platform::Spaces {
public:
    SimSpaces(const std::shared_ptr<Core>& core, SimWindowList& windows)
        : core_(core), windows_(windows) {}
    bool available() override;
    std::int32_t mainConnection() override;
    std::optional<std::string> managedDisplayForWindow(std::int32_t connection,
                                                       std::uint32_t window) override;
    std::uint64_t currentSpace(std::int32_t connection, const std::string& managedDisplay) override;
    void moveWindowsToSpace(std::int32_t connection, const std::vector<std::uint32_t>& windows,
                            std::uint64_t space) override;
    void moveWindow(std::int32_t connection, std::uint32_t window,
                    platform::Point topLeft) override;

private:
    CoreRef core_;
    SimWindowList& windows_;
};

}  // namespace lumaren::sim
