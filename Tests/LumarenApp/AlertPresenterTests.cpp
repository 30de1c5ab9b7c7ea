#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>

#include "LumarenApp/shell/QtAlertPresenter.hpp"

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
        // The app's icon stands where the icon goes, not an empty indent.
        EXPECT_FALSE(box->iconPixmap().isNull());
        ASSERT_TRUE(box->defaultButton());
        box->defaultButton()->click();
    });
    EXPECT_EQ(alerts.run(offer), std::optional<std::size_t>(0));

    // Closed or escaped: the last button answers, the one that leaves things as they are.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_EQ(alerts.run(offer), std::optional<std::size_t>(1));
}

// However narrow the alert, the install text's path stays whole: no line ends after "(~/".
TEST(QtAlertPresenter, APathInTheTextNeverBreaksAfterItsSlash) {
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QtAlertPresenter alerts;
    const vy::Alert offer{"install offer",
                          "Move Lumaren to your Applications folder?",
                          "Lumaren works best from the Applications folder in your home folder "
                          "(~/Applications). It can copy itself there and start the copy now.",
                          {"Move to Applications", "Not Now"},
                          1,
                          true};
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_TRUE(label);
        const QString text = label->text();
        for (int width = 40; width <= 480; width += 3) {
            QTextLayout layout(text, label->font());
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
                line.setLineWidth(width);
            layout.endLayout();
            for (int i = 0; i + 1 < layout.lineCount(); ++i) {
                const auto line = layout.lineAt(i);
                const QString shown = text.mid(line.textStart(), line.textLength()).trimmed();
                EXPECT_FALSE(shown.endsWith(u'/') || shown.endsWith(QChar(0x2060)))
                    << width << ": " << shown.toStdString();
            }
        }
        box->defaultButton()->click();
    });
    EXPECT_EQ(alerts.run(offer), std::optional<std::size_t>(0));
}
