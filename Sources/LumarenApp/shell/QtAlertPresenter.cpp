#include "LumarenApp/shell/QtAlertPresenter.hpp"

#include <QApplication>
#include <QPushButton>

#include "LumarenApp/views/foundation/AlertLook.hpp"
#include "VyApp/Bundle.hpp"

namespace lumaren {

QtAlertPresenter::QtAlertPresenter(std::function<bool()> dark) : dark_(std::move(dark)) {}

QtAlertPresenter::Box QtAlertPresenter::makeBox(const vy::Alert& alert, bool dark) {
    auto box = std::make_unique<QMessageBox>();
    std::vector<QAbstractButton*> buttons;
    box->setWindowTitle(QStringLiteral("Lumaren"));
    AlertLook::followLook(*box, dark);
    box->setText(QString::fromStdString(alert.message));
    AlertLook::showAppIcon(*box, vy::Bundle::main().resourcesDir);
    box->setInformativeText(AlertLook::keepPathsWhole(QString::fromStdString(alert.informative)));
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        auto* button = box->addButton(QString::fromStdString(alert.buttons[i]),
                                      i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0) box->setDefaultButton(button);
        buttons.push_back(button);
    }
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
    box->setDefaultButton(box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    AlertLook::finish(*box);
    return box;
}

std::optional<std::size_t> QtAlertPresenter::run(const vy::Alert& alert) {
    auto [box, buttons] = makeBox(alert, dark());
    box->show();
    box->raise();
    box->activateWindow();
    box->exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box->clickedButton() == buttons[i]) return i;
    return std::nullopt;
}

void QtAlertPresenter::showError(const std::string& description) {
    auto box = makeErrorBox(description, dark());
    box->raise();
    box->activateWindow();
    box->exec();
}

}  // namespace lumaren
