#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LumarenApp/views/foundation/LoopCall.hpp"
#include "LumarenApp/views/foundation/WindowMouse.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/WindowList.hpp"

namespace lumaren {

class OpenedWindows;

// One of the app's windows that Qt alone places (the settings window, its sheets, alerts and
// pop-up lists) as the window server lists it: its frame (the widget's geometry, global points,
// y down) and whether it shows, the picture and named elements it hands the system's tools
// (drawn when they ask, from the views as they are then, laid out to the last), and
// the mouse the system sends it, which reaches the widget under the pointer, and the keys it
// sends it as the key window, which reach the widget with the focus (that of a modal window
// opened from it while one shows). While a window opened from it is modal, its own presses go
// nowhere, as a person finds.
//
// With `childWindows`, every window opened from this one (and from those) is listed as well
// (OpenedWindows). Main loop.
class PublishedWindow final : public QObject {
public:
    struct Setup {
        QWidget& window;
        platform::WindowList& list;
        platform::MainLoop& loop;
        std::string title;
        int layer = 0;
        bool childWindows = false;
        // A press on it activates the app and makes it the key window, as on an ordinary
        // window (not on a menu); the window then takes the keyboard in the toolkit too.
        bool activatesOnPress = false;
        // Application-modal (an alert of the app's own): while it shows, the system sends no
        // press to the app's other windows and hands it their keys.
        bool modal = false;
        // The window it is a sheet of, modal to that one alone (0: none): while it shows, the
        // system sends that window no press.
        std::uint32_t sheetOf = 0;
    };

    explicit PublishedWindow(Setup setup);
    ~PublishedWindow() override;
    PublishedWindow(const PublishedWindow&) = delete;
    PublishedWindow& operator=(const PublishedWindow&) = delete;

    std::uint32_t number() const { return number_; }
    // The frame last listed.
    const platform::Rect& frame() const { return frame_; }
    // Lists the window's frame and whether it shows, as they are now.
    void publish();
    // The windows opened from this one that are listed now, oldest first.
    std::vector<const PublishedWindow*> childWindows() const;
    QWidget* widget() const { return window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void deliver(const platform::InputEvent& event);
    void deliverKey(const platform::InputEvent& event);
    // Runs the layouts still posted and those they post in turn; false once the window is gone.
    bool laidOut();

    QPointer<QWidget> window_;
    platform::WindowList& list_;
    platform::MainLoop& loop_;
    const int layer_;
    std::uint32_t number_ = 0;
    platform::Rect frame_;
    WindowMouse mouse_;
    platform::Connection mouseObserver_;
    platform::Connection keyObserver_;
    platform::Connection keyStateObserver_;
    // The window list's capture and element list, asked for on other threads.
    std::shared_ptr<LoopCall> toolCalls_;
    std::unique_ptr<OpenedWindows> children_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The windows opened from one of the app's windows (and from those): sheets, the questions it
// asks among them, pop-up lists and menus. Each is listed while it lives, a layer above its
// owner, titled "Lumaren menu" (a pop-up) or "Lumaren sheet" (anything else), and reached by
// the mouse. One modal to the window it opened from (a dialog, a question) is its sheet there:
// while it shows, the system keeps the presses from that window alone. A menu never outlives
// the window it opened from: it closes as that window hides. Main loop.
class OpenedWindows final : public QObject {
public:
    // `ownerNumber`: the owner's number in `list`.
    OpenedWindows(QWidget& owner, std::uint32_t ownerNumber, platform::WindowList& list,
                  platform::MainLoop& loop, int layer);
    ~OpenedWindows() override;

    // Those listed now, oldest first.
    std::vector<const PublishedWindow*> windows() const;
    // One of them shows and is modal.
    bool modalShown() const { return modalWindow() != nullptr; }
    // The newest of them that shows and is modal; none for none.
    QWidget* modalWindow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool opensFromHere(const QWidget& widget) const;
    // The number of the listed window `widget` opened from: the owner's, or one opened from it.
    std::uint32_t openedFrom(const QWidget& widget) const;

    QPointer<QWidget> owner_;
    const std::uint32_t ownerNumber_;
    platform::WindowList& list_;
    platform::MainLoop& loop_;
    const int layer_;
    std::map<QWidget*, std::unique_ptr<PublishedWindow>> windows_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumaren
