#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "QtAlertPresenter.hpp"

using namespace lumaren;

namespace {

// Presses the button titled `title` of the modal alert as soon as it is up.
void pressWhenShown(const QString& title) {
    QTimer::singleShot(0, [title] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return pressWhenShown(title);
        for (auto* button : box->buttons())
            if (button->text() == title) button->click();
    });
}

}  // namespace

TEST(QtAlertPresenter, ReportsTheButtonChosenAndTheDefaultIsTheFirst) {
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QtAlertPresenter alerts;
    const vy::Alert offer{"install offer", "Move?", "Body", {"Move", "Not Now"}, 1, true};

    pressWhenShown("Not Now");
    EXPECT_EQ(alerts.run(offer), std::optional<std::size_t>(1));

    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "Move?");
        EXPECT_EQ(box->informativeText(), "Body");
        EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
        ASSERT_TRUE(box->defaultButton());
        box->defaultButton()->click();
    });
    EXPECT_EQ(alerts.run(offer), std::optional<std::size_t>(0));

    // Closed or escaped: the last button answers, the one that leaves things as they are.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_EQ(alerts.run(offer), std::optional<std::size_t>(1));
}
