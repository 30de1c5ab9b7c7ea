#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "Platform/Sim/Facets.hpp"
#include "Platform/WindowList.hpp"

namespace lumaren::sim {

// The window list: the app's own windows as it registers them, plus a regular app's window
// over every display switched full screen. Reduce transparency is a switch of the system.
// Both switches live as long as the machine (lumaren-sim transparency, fullscreen).
class SimWindowList final : public platform::WindowList {
public:
    explicit SimWindowList(const std::shared_ptr<Core>& core) : core_(core) {}

    std::vector<platform::WindowEntry> onScreenWindows() override;
    std::uint32_t registerWindow(std::string title, int layer,
                                 std::function<platform::WindowImage()> renderer) override;
    void updateWindow(std::uint32_t number, const platform::Rect& bounds, double alpha,
                      bool onScreen) override;
    void unregisterWindow(std::uint32_t number) override;
    bool captureWindow(std::uint32_t number, platform::WindowImage& image) override;
    void setElementsSource(std::uint32_t number,
                           std::function<std::vector<platform::WindowElement>()> source) override;
    std::vector<platform::WindowElement> windowElements(std::uint32_t number) override;
    void setTakesMouse(std::uint32_t number, bool on) override;
    void setMouseArea(std::uint32_t number, std::optional<platform::Rect> area) override;
    void setModal(std::uint32_t number, bool on) override;
    void setSheetOf(std::uint32_t sheet, std::uint32_t owner) override;
    void setTracksInput(std::uint32_t number, bool on) override;
    void makeKey(std::uint32_t number) override;
    std::uint32_t keyWindow() override;
    platform::Connection observeKey(std::uint32_t number, platform::MainLoop& loop,
                                    std::function<void(bool isKey)> handler) override;
    platform::Connection observeMouse(
        std::uint32_t number, platform::MainLoop& loop,
        std::function<void(const platform::InputEvent&)> handler) override;
    void setActivatesOnPress(std::uint32_t number, bool on) override;
    platform::Connection observeKeys(
        std::uint32_t number, platform::MainLoop& loop,
        std::function<void(const platform::InputEvent&)> handler) override;
    platform::Connection observeRestProbes(platform::MainLoop& loop,
                                           std::function<void(std::uint64_t)> handler) override;
    void reportRest(std::uint64_t probe) override;
    bool reduceTransparency() override;

    void setReduceTransparency(bool on);
    // Adds or removes a full-screen window of a regular app over the display (global bounds).
    void setFullScreen(platform::DisplayID display, const platform::Rect& bounds, bool on);

    struct Listed {
        platform::WindowEntry entry;
        std::string title;
        bool onScreen;
    };
    std::vector<Listed> all();

    // The app's on-screen window that takes the mouse at a global point (within its mouse area),
    // front to back (the higher layer first); 0 for none.
    std::uint32_t mouseWindowAt(platform::Point global);
    // The newest of the app's on-screen windows that is modal, or that tracks the input (an open
    // menu); 0 for none.
    std::uint32_t modalWindow();
    std::uint32_t trackingWindow();
    // Whether a sheet of the window (or of a sheet of it) shows: a press on it goes nowhere.
    bool underSheet(std::uint32_t number);
    // Hands a mouse press, release, move or the pointer's leaving to the window's observers.
    void deliverMouse(std::uint32_t number, const platform::InputEvent& event);
    // Whether a press on the app's window activates the app and makes the window key.
    bool activatesOnPress(std::uint32_t number);
    // Hands a key press to the window's observers.
    void deliverKey(std::uint32_t number, const platform::InputEvent& event);
    // The app's window with that name, its title or the title's last word (the oldest one);
    // 0 for none.
    std::uint32_t numberForTitle(const std::string& title);
    // Where the Spaces calls keep a window: its global bounds, and whether it was shown while
    // "spaces.strand@panel" held (until it is moved into a Space). None for no such window.
    struct SpaceState {
        platform::Rect bounds;
        bool stranded = false;
    };
    std::optional<SpaceState> spaceState(std::uint32_t number);
    void unstrand(std::uint32_t number);

    // Sends the app a probe, behind the reports and callbacks already on their way to it, and
    // waits, at most `seconds` of real time, until the app has run everything posted to it
    // before and come to rest. False when it did not (or nobody listens for probes).
    bool awaitRest(double seconds);
    // How many times the app has come to rest; awaitNextRest waits, at most until `deadline`,
    // for the count to pass `seen`. False at the deadline.
    std::uint64_t rests();
    bool awaitNextRest(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);
    // The app's loop turns no more: both waits end now, and from now on at once, with false.
    void releaseWaits();
    bool waitsReleased();

private:
    struct Own {
        std::string title;
        int layer;
        platform::Rect bounds;
        double alpha = 0;
        bool onScreen = false;
        std::function<platform::WindowImage()> renderer;
        std::function<std::vector<platform::WindowElement>()> elements;
        bool takesMouse = false;
        std::optional<platform::Rect> mouseArea = {};  // its own points; none: all of it
        bool activatesOnPress = false;
        bool modal = false;
        std::uint32_t sheetOf = 0;  // the window it is a sheet of
        bool tracksInput = false;
        bool stranded = false;
    };
    // The newest on-screen window with `flag` set; 0 for none. With mutex_ held.
    std::uint32_t newestShown(bool Own::*flag);
    CoreRef core_;
    std::mutex mutex_;
    std::map<std::uint32_t, Own> own_;
    std::map<platform::DisplayID, std::pair<std::uint32_t, platform::Rect>> fullScreen_;
    std::uint32_t next_ = 100;
    bool reduced_ = false;
    std::uint32_t key_ = 0;
    platform::Signal<std::uint32_t, bool> keyChanged_;
    platform::Signal<std::uint32_t, platform::InputEvent> mouse_;
    platform::Signal<std::uint32_t, platform::InputEvent> keys_;
    platform::Signal<std::uint64_t> restProbes_;
    std::condition_variable restChanged_;
    std::uint64_t probesSent_ = 0;
    std::uint64_t probeAnswered_ = 0;
    std::uint64_t rests_ = 0;
    bool waitsReleased_ = false;
};

}  // namespace lumaren::sim
