/*
 * Drives QtAlertPresenter through real message boxes, without a person to press them. Each test
 * makes its own QApplication and then a presenter; answerWith presents an alert, hands the box to
 * a callback that presses or closes it, and returns what the presenter reported. The answers are
 * indexes into the alert's button list. The second test uses the same path to get at the text the
 * box really shows and lays it out again at many widths.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextLayout>
#include <functional>

#include "LumarenApp/shell/QtAlertPresenter.hpp"

using namespace lumaren;

namespace {

// The one alert up, answered through `press`; its answer, or "none" when no answer came.
std::optional<std::optional<std::size_t>> answerWith(
    QtAlertPresenter& alerts, const vy::Alert& alert,
    const std::function<void(QMessageBox&)>& press) {
    // Two layers: the outer one is empty until the presenter calls back, the inner one is the
    // answer it gave. The callback writes here by reference, so press has to finish the alert
    // before this function returns.
    std::optional<std::optional<std::size_t>> answer;
    alerts.present(alert, [&answer](std::optional<std::size_t> a) { answer = a; });
    const auto up = alerts.shown();
    EXPECT_EQ(up.size(), 1u);
    // The check above does not stop the function, and front() on an empty list would be undefined.
    if (up.size() != 1) return std::nullopt;
    // Up, modal to the whole app, and answered only once pressed: the call did not wait for it.
    EXPECT_TRUE(up.front()->isVisible());
    EXPECT_EQ(up.front()->windowModality(), Qt::ApplicationModal);
    EXPECT_FALSE(answer);
    press(*up.front());
    EXPECT_TRUE(alerts.shown().empty());
    return answer;
}

// Matches the whole title. If no button has it, nothing is clicked and answerWith's check that no
// alert is left up fails.
void pressTitled(QMessageBox& box, const QString& title) {
    for (auto* button : box.buttons())
        if (button->text() == title) button->click();
}

}  // namespace

TEST(QtAlertPresenter, ReportsTheButtonChosenAndTheDefaultIsTheFirst) {
    // QApplication keeps references to argc and argv, so they are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QtAlertPresenter alerts;
    const vy::Alert offer{"install offer", "Move?", "Body", {"Move", "Not Now"}, 1, true};

    EXPECT_EQ(answerWith(alerts, offer, [](QMessageBox& box) { pressTitled(box, "Not Now"); }),
              std::optional<std::size_t>(1));

    EXPECT_EQ(answerWith(alerts, offer,
                         [](QMessageBox& box) {
                             EXPECT_EQ(box.text(), "Move?");
                             EXPECT_EQ(box.informativeText(), "Body");
                             EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
                             // The app's icon stands where the icon goes, not an empty indent.
                             EXPECT_FALSE(box.iconPixmap().isNull());
                             // A failed ASSERT leaves only this lambda; the box then stays up and
                             // answerWith reports that too.
                             ASSERT_TRUE(box.defaultButton());
                             box.defaultButton()->click();
                         }),
              std::optional<std::size_t>(0));

    // Closed or escaped: the last button answers, the one that leaves things as they are.
    EXPECT_EQ(answerWith(alerts, offer, [](QMessageBox& box) { box.close(); }),
              std::optional<std::size_t>(1));

    // Taken away as the app goes: no answer.
    bool answered = false;
    // Presented directly because answerWith expects the alert to be pressed. Unlike box.close()
    // above, which answers 1, closeAll() must drop the alert without calling back.
    alerts.present(offer, [&answered](std::optional<std::size_t>) { answered = true; });
    alerts.closeAll();
    EXPECT_TRUE(alerts.shown().empty());
    EXPECT_FALSE(answered);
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
    EXPECT_EQ(
        answerWith(alerts, offer,
                   [](QMessageBox& box) {
                       // Qt's own object name for the label of the informative text; the box has
                       // no public accessor for it.
                       auto* label =
                           box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
                       ASSERT_TRUE(label);
                       const QString text = label->text();
                       // 147 widths, from 40 to 478 pixels, so the line breaks fall at many
                       // different places in the text.
                       for (int width = 40; width <= 480; width += 3) {
                           QTextLayout layout(text, label->font());
                           layout.beginLayout();
                           for (QTextLine line = layout.createLine(); line.isValid();
                                line = layout.createLine())
                               line.setLineWidth(width);
                           layout.endLayout();
                           // The last line is left out, since it ends with the text and not at a
                           // break.
                           for (int i = 0; i + 1 < layout.lineCount(); ++i) {
                               const auto line = layout.lineAt(i);
                               const QString shown =
                                   text.mid(line.textStart(), line.textLength()).trimmed();
                               // U+2060 is the word joiner, invisible and not trimmed as a space.
                               // A line ending in one would hide a break just after the slash, so
                               // both endings are refused.
                               EXPECT_FALSE(shown.endsWith(u'/') || shown.endsWith(QChar(0x2060)))
                                   << width << ": " << shown.toStdString();
                           }
                       }
                       // The layouts above leave the box itself alone; this click ends the alert
                       // and gives the answer 0.
                       box.defaultButton()->click();
                   }),
        std::optional<std::size_t>(0));
}
