#include "QtAlertPresenter.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "AlertLook.hpp"
#include "Bundle.hpp"

namespace lumaren {

std::optional<std::size_t> QtAlertPresenter::run(const vy::Alert& alert) {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Lumaren"));
    box.setText(QString::fromStdString(alert.message));
    AlertLook::showAppIcon(box, vy::Bundle::main().resourcesDir);
    box.setInformativeText(AlertLook::keepPathsWhole(QString::fromStdString(alert.informative)));
    std::vector<QAbstractButton*> buttons;
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        auto* button = box.addButton(QString::fromStdString(alert.buttons[i]),
                                     i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0) box.setDefaultButton(button);
        buttons.push_back(button);
    }
    if (alert.floating) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return i;
    return std::nullopt;
}

void QtAlertPresenter::showError(const std::string& description) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Lumaren"),
                    QString::fromStdString(description), QMessageBox::Ok);
    box.raise();
    box.activateWindow();
    box.exec();
}

}  // namespace lumaren
