#pragma once

#include <QMessageBox>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/WindowList.hpp"
#include "VyApp/AlertPresenter.hpp"

namespace lumaren {

class PublishedWindow;

// The services' alerts as Qt message boxes in the app's look, each modal to the whole app while
// it shows and answered through its completion (no loop of its own): `dark` tells the system's
// appearance when each alert comes up (the first ones come before the application follows it).
// Once the machine is open an alert is also one of the app's windows there ("Lumaren alert"):
// listed above the app's other windows, the key window while it shows (the one before gets the
// keyboard back after it), and the only one of them a press reaches. Main loop.
class QtAlertPresenter final : public vy::AlertPresenter {
public:
    // Above the panel and its menus.
    static constexpr int kLayer = 103;

    struct Setup {
        std::function<bool()> dark = {};
        // Where the alerts are listed, on `loop`; none before the machine is open.
        std::function<platform::WindowList*()> windows = {};
        platform::MainLoop* loop = nullptr;
    };

    QtAlertPresenter();
    explicit QtAlertPresenter(Setup setup);
    ~QtAlertPresenter() override;
    QtAlertPresenter(const QtAlertPresenter&) = delete;
    QtAlertPresenter& operator=(const QtAlertPresenter&) = delete;

    void present(const vy::Alert& alert, Answered answered) override;
    void showError(const std::string& description, std::function<void()> dismissed) override;
    void closeAll() override;

    // The alerts up now, oldest first.
    std::vector<QMessageBox*> shown() const;

    // The boxes as shown: the alert's texts and buttons (the first the default), or the failure
    // with one "OK".
    struct Box {
        std::unique_ptr<QMessageBox> box;
        std::vector<QAbstractButton*> buttons;  // in the alert's order
    };
    static Box makeBox(const vy::Alert& alert, bool dark);
    static std::unique_ptr<QMessageBox> makeErrorBox(const std::string& description, bool dark);

private:
    struct Open;
    bool dark() const { return dark_ && dark_(); }
    // Shows the box; `done` gets the button that answered it (none when closed otherwise).
    void open(std::unique_ptr<QMessageBox> box, std::function<void(QAbstractButton*)> done);
    void finished(QMessageBox* box);

    std::function<bool()> dark_;
    std::function<platform::WindowList*()> windows_;
    platform::MainLoop* loop_;
    std::vector<std::unique_ptr<Open>> open_;
};

}  // namespace lumaren
