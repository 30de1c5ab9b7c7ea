/*
 * Shows alerts and errors as application-modal message boxes without blocking the caller, and
 * reports the answer through a callback. Both kinds are built first and then go through open(),
 * which shows the box, publishes it to the window list when there is one, and keeps an entry in
 * open_. Qt's finished signal leads to finished(), which removes the entry, gives the keyboard
 * back and calls the answer last. closeAll(), also run by the destructor, drops the remaining
 * boxes without answering.
 */
#include "LumarenApp/shell/QtAlertPresenter.hpp"

#include <QApplication>
#include <QPushButton>
#include <algorithm>

#include "LumarenApp/views/foundation/AlertLook.hpp"
#include "LumarenApp/views/foundation/PublishedWindow.hpp"
#include "VyApp/Bundle.hpp"

namespace lumaren {

// One alert on screen. The published window is set up on the box and is declared after it, so it
// is destroyed first.
struct QtAlertPresenter::Open {
    std::unique_ptr<QMessageBox> box;
    std::function<void(QAbstractButton*)> done;
    std::unique_ptr<PublishedWindow> published;
    platform::WindowList* list = nullptr;
    // The key window before the alert took the keyboard.
    std::uint32_t keyBefore = 0;
};

QtAlertPresenter::QtAlertPresenter() : QtAlertPresenter(Setup{}) {}

QtAlertPresenter::QtAlertPresenter(Setup setup)
    : dark_(std::move(setup.dark)), windows_(std::move(setup.windows)), loop_(setup.loop) {}

QtAlertPresenter::~QtAlertPresenter() {
    closeAll();
}

QtAlertPresenter::Box QtAlertPresenter::makeBox(const vy::Alert& alert, bool dark) {
    auto box = std::make_unique<QMessageBox>();
    std::vector<QAbstractButton*> buttons;
    box->setWindowTitle(QStringLiteral("Lumaren"));
    AlertLook::followLook(*box, dark);
    box->setText(QString::fromStdString(alert.message));
    AlertLook::showAppIcon(*box, vy::Bundle::main().resourcesDir);
    box->setInformativeText(AlertLook::keepPathsWhole(QString::fromStdString(alert.informative)));
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        // The order of the alert's buttons carries meaning: the first accepts and is the default,
        // the last answers Escape. With "Replace" and "Cancel", Return gives index 0 and Escape
        // gives 1; a single button does both.
        auto* button = box->addButton(QString::fromStdString(alert.buttons[i]),
                                      i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0) box->setDefaultButton(button);
        buttons.push_back(button);
    }
    // Escape, or closing the alert, answers with the last button: the one that leaves things as
    // they are.
    if (!buttons.empty()) box->setEscapeButton(buttons.back());
    if (alert.floating) box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    AlertLook::finish(*box);
    return {std::move(box), std::move(buttons)};
}

std::unique_ptr<QMessageBox> QtAlertPresenter::makeErrorBox(const std::string& description,
                                                            bool dark) {
    auto box = std::make_unique<QMessageBox>();
    box->setWindowTitle(QStringLiteral("Lumaren"));
    AlertLook::followLook(*box, dark);
    box->setText(QString::fromStdString(description));
    AlertLook::showAppIcon(*box, vy::Bundle::main().resourcesDir);
    auto* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    // The only button is both the default and the escape button, so each way of closing the box
    // ends the same way.
    box->setEscapeButton(ok);
    AlertLook::finish(*box);
    return box;
}

void QtAlertPresenter::present(const vy::Alert& alert, Answered answered) {
    auto made = makeBox(alert, dark());
    open(std::move(made.box), [buttons = std::move(made.buttons),
                               answered = std::move(answered)](QAbstractButton* clicked) {
        if (!answered) return;
        // Buttons are matched by address and the answer is the position in the alert's list: the
        // second of three gives 1. A button that is not in the list, or none, gives an empty
        // answer.
        const auto at = std::find(buttons.begin(), buttons.end(), clicked);
        answered(at == buttons.end() ? std::nullopt
                                     : std::optional<std::size_t>(at - buttons.begin()));
    });
}

void QtAlertPresenter::showError(const std::string& description, std::function<void()> dismissed) {
    open(makeErrorBox(description, dark()), [dismissed = std::move(dismissed)](QAbstractButton*) {
        if (dismissed) dismissed();
    });
}

void QtAlertPresenter::open(std::unique_ptr<QMessageBox> box,
                            std::function<void(QAbstractButton*)> done) {
    // Taken before the box moves into the entry, as the pointer is needed after that.
    auto* shown = box.get();
    // Modal to the whole app, and in front of all of its windows, the floating panel too.
    shown->setWindowModality(Qt::ApplicationModal);
    shown->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The box is also the connection's context, so the connection ends with it. The callback holds
    // the presenter, which is why closeAll() disconnects before it deletes a box.
    QObject::connect(shown, &QDialog::finished, shown, [this, shown](int) { finished(shown); });
    auto entry = std::make_unique<Open>();
    entry->box = std::move(box);
    entry->done = std::move(done);
    shown->show();
    shown->raise();
    shown->activateWindow();
    // Publishing needs the window source, the loop and a list from that source. Lacking one of
    // them, the alert is a plain Qt box and finished() skips the keyboard step.
    if (auto* list = windows_ && loop_ ? windows_() : nullptr) {
        entry->list = list;
        // Must be read before makeKey below, or the alert would be noted as its own predecessor.
        entry->keyBefore = list->keyWindow();
        entry->published =
            std::make_unique<PublishedWindow>(PublishedWindow::Setup{.window = *shown,
                                                                     .list = *list,
                                                                     .loop = *loop_,
                                                                     .title = "Lumaren alert",
                                                                     .layer = kLayer,
                                                                     .activatesOnPress = true,
                                                                     .modal = true});
        // The system hands the keyboard to the alert it brings up.
        if (const auto number = entry->published->number()) list->makeKey(number);
    }
    open_.push_back(std::move(entry));
}

void QtAlertPresenter::finished(QMessageBox* box) {
    const auto at = std::find_if(open_.begin(), open_.end(),
                                 [box](const auto& entry) { return entry->box.get() == box; });
    if (at == open_.end()) return;
    // The entry leaves the list before the answer runs, so a callback that opens another alert or
    // closes all of them does not meet this one.
    auto entry = std::move(*at);
    open_.erase(at);
    // Closed another way (escaped), the box tells its button only after this.
    QAbstractButton* clicked = box->clickedButton() ? box->clickedButton() : box->escapeButton();
    auto done = std::move(entry->done);
    if (entry->published) {
        // The window that had the keyboard before the alert has it again.
        const auto number = entry->published->number();
        // The keyboard goes back only if the alert still has it. When another window has become
        // key in the meantime, that choice stands.
        if (number && entry->list->keyWindow() == number) entry->list->makeKey(entry->keyBefore);
        // Withdrawn while the box still exists, since it was set up on that box.
        entry->published.reset();
    }
    // The box is in the middle of sending this: it goes once that is over. What the answer
    // does next runs with the alert gone.
    entry->box.release()->deleteLater();
    // Runs last, because the callback may do anything, including presenting the next alert.
    // Nothing after it uses the presenter or the box.
    if (done) done(clicked);
}

// Closes every alert without an answer, so callers must not count on being called back. The list
// is emptied first, and the loop works on what was taken out.
void QtAlertPresenter::closeAll() {
    for (auto& entry : std::exchange(open_, {})) {
        // Cut first, so that deleting the box cannot send finished() back into the presenter.
        QObject::disconnect(entry->box.get(), nullptr, nullptr, nullptr);
        entry->published.reset();
        entry->box.reset();
    }
}

// The boxes, oldest first. The presenter keeps ownership, so a pointer is good only until its
// alert closes.
std::vector<QMessageBox*> QtAlertPresenter::shown() const {
    std::vector<QMessageBox*> out;
    for (const auto& entry : open_) out.push_back(entry->box.get());
    return out;
}

}  // namespace lumaren
