// The app's alerts as a user meets them: in the app's look, light or dark as the system is (the
// install offer too, which comes before the application follows the system), the message in
// bold, plain buttons without stock icons, and each text on three lines or fewer, shown whole on
// a person's screen at scale 1 and 2.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "LumarenApp/services/UpdateService.hpp"
#include "LumarenApp/shell/QtAlertPresenter.hpp"
#include "LumarenApp/views/foundation/AlertLook.hpp"
#include "LumarenApp/views/virtual/VirtualDisplaysTabModel.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/TestSupport.hpp"
#include "Support/ViewTestSupport.hpp"
#include "VyApp/Bundle.hpp"
#include "VyApp/Copybook.hpp"

namespace lumaren {
namespace {

using lumaren::testing::GoldenImage;

// The lines a label's text takes at the width it was given.
int linesOf(const QLabel* label) {
    if (!label || label->text().isEmpty() || !label->isVisible()) return 0;
    const QFontMetrics m(label->font());
    const QRect r = m.boundingRect(QRect(0, 0, label->contentsRect().width(), 1 << 20),
                                   Qt::TextWordWrap | Qt::AlignLeft, label->text());
    return (r.height() + m.lineSpacing() - m.height()) / m.lineSpacing();
}

void expectInTheLook(QMessageBox& box, bool dark, const std::string& what) {
    SCOPED_TRACE(what + (dark ? ", dark" : ", light"));
    box.show();
    QCoreApplication::sendPostedEvents();
    auto* title = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->font().bold());
    EXPECT_LE(linesOf(title), AlertLook::kMaxLines);
    EXPECT_LE(linesOf(text), AlertLook::kMaxLines)
        << linesOf(text) << " lines at " << (text ? text->width() : 0) << " px";
    for (auto* button : box.buttons())
        EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
    EXPECT_EQ(box.palette().color(QPalette::Window).lightness() < 128, dark);
    EXPECT_EQ(box.palette().color(QPalette::WindowText).lightness() >= 128, dark);
    box.hide();
}

TEST(Alerts, EveryAlertInTheLookInBoldOverPlainButtonsOnThreeLinesOrFewer) {
    const vy::Copybook copy("en", {vy::Copybook::sourceResources()});
    const auto t = [&](const char* key) { return copy.text(key); };
    const std::vector<vy::Alert> alerts{
        {"install offer", t("install"), t("installBody"), {t("move"), t("stay")}, 1, true},
        {"welcome alert", t("onboard"), t("onboardBody"), {t("done")}, 0, false},
        {"quit confirmation", t("quitTitle"), t("quitBody"), {t("quit"), t("cancel")}, 0, false},
        {"update check", "You\u2019re up to date.", "", {"OK"}, 0, false},
    };
    for (const bool dark : {false, true}) {
        for (const auto& alert : alerts) {
            auto made = QtAlertPresenter::makeBox(alert, dark);
            ASSERT_EQ(made.buttons.size(), alert.buttons.size());
            EXPECT_EQ(static_cast<QAbstractButton*>(made.box->defaultButton()),
                      made.buttons.front());
            expectInTheLook(*made.box, dark, alert.name);
        }
        auto error = QtAlertPresenter::makeErrorBox(
            "The application \u201cLumaren\u201d could not be copied to the Applications folder "
            "because an item with the same name already exists there.",
            dark);
        expectInTheLook(*error, dark, "error");
    }
    // The welcome writes "color" as the app does everywhere.
    EXPECT_EQ(t("onboardBody").find("colour"), std::string::npos);
}

// Whether `label` shows its whole text where it stands, laid out as it draws it: on one line
// when it does not wrap, else wrapped at its width with no word running past it; within its
// height, and inside the alert.
::testing::AssertionResult showsWhole(const QLabel* label) {
    if (!label) return ::testing::AssertionFailure() << "no label";
    if (label->text().isEmpty()) return ::testing::AssertionSuccess();
    const auto text = "\"" + label->text().toStdString() + "\"";
    if (!label->isVisible()) return ::testing::AssertionFailure() << text << " is hidden";
    const QRect room = label->contentsRect();
    const int flags = Qt::AlignLeft | Qt::AlignTop | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect needed =
        QFontMetrics(label->font())
            .boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, label->text());
    const QRect inAlert(label->mapTo(label->window(), QPoint(0, 0)), label->size());
    if (needed.width() > room.width() || needed.height() > room.height())
        return ::testing::AssertionFailure()
               << text << (label->wordWrap() ? ", wrapped," : ", on one line,") << " needs "
               << needed.width() << " x " << needed.height() << " and has " << room.width() << " x "
               << room.height();
    if (!label->window()->rect().contains(inAlert))
        return ::testing::AssertionFailure() << text << " runs past the alert";
    return ::testing::AssertionSuccess();
}

struct MadeAlert {
    std::string name;
    std::unique_ptr<QMessageBox> box;
};

// Every alert the app shows, with its texts in `copy`'s language: the services' (through the
// presenter, failures too) and the settings window's two questions, which their views make as
// here (their texts are English only).
std::vector<MadeAlert> everyAlert(const vy::Copybook& copy, bool dark) {
    const auto t = [&](const char* key) { return copy.text(key); };
    std::vector<MadeAlert> out;
    for (const vy::Alert& alert : std::vector<vy::Alert>{
             {"install offer", t("install"), t("installBody"), {t("move"), t("stay")}, 1, true},
             {"welcome alert", t("onboard"), t("onboardBody"), {t("done")}, 0, false},
             {"quit confirmation",
              t("quitTitle"),
              t("quitBody"),
              {t("quit"), t("cancel")},
              0,
              false},
             {"up to date", t(UpdateService::kUpToDate), "", {"OK"}, 0, false},
             {"check failed", t(UpdateService::kCheckFailed), "", {"OK"}, 0, false},
         })
        out.push_back({alert.name, QtAlertPresenter::makeBox(alert, dark).box});
    for (const char* failure :
         {"Lumaren could not be copied to /home/someone/Applications: an item named Lumaren.app "
          "already exists there",
          "The installed copy of Lumaren could not be opened: can't open apps here"})
        out.push_back({failure, QtAlertPresenter::makeErrorBox(failure, dark)});
    const auto question = [&](const std::string& name, const QString& title, const QString& message,
                              const QString& destroy) {
        auto box = std::make_unique<QMessageBox>();
        AlertLook::followLook(*box, dark);
        AlertLook::showAppIcon(*box, vy::Bundle::main().resourcesDir);
        box->setText(title);
        box->setInformativeText(message);
        AlertLook::markDestructive(*box->addButton(destroy, QMessageBox::DestructiveRole));
        box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
        AlertLook::finish(*box);
        out.push_back({name, std::move(box)});
    };
    question("reset settings", "Reset Settings?", "", "Reset Settings");
    const VirtualDisplaysTabModel::Texts virtualTexts;
    for (const auto& message : {virtualTexts.deleteActive, virtualTexts.deleteInactive})
        question("delete " + message, "Confirm Deletion", QString::fromStdString(message),
                 "Delete");
    return out;
}

// Every alert, in each language and both looks, on the screen this process has (the test main's
// own, or the one the next test runs it on): title and message whole.
TEST(Alerts, EveryTitleAndMessageWholeOnThisScreen) {
    if (const char* scale = std::getenv("LUMAREN_VIEW_SCALE")) {
        ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), std::atof(scale));
    }
    for (const char* language : {"en", "de"}) {
        const vy::Copybook copy(language, {vy::Copybook::sourceResources()});
        for (const bool dark : {false, true})
            for (auto& [name, box] : everyAlert(copy, dark)) {
                SCOPED_TRACE(name + ", " + language + (dark ? ", dark" : ", light"));
                box->show();
                QCoreApplication::sendPostedEvents();
                EXPECT_TRUE(showsWhole(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))));
                // An alert without a message has no label for it.
                if (auto* message =
                        box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
                    EXPECT_TRUE(showsWhole(message));
                else
                    EXPECT_TRUE(box->informativeText().isEmpty());
                box->hide();
            }
    }
}

// The table above on a person's screens, each in a process of its own (a process's screen and
// scale are set as it starts): a 1920 x 1080 monitor at scale 1, and a 3840 x 2160 one at scale
// 2. The alert wraps its title only once it is wider than half its screen, which a wide screen
// leaves room for.
TEST(Alerts, EveryTitleAndMessageWholeAtScale1And2) {
    for (const auto& [width, height, scale] :
         std::vector<std::tuple<int, int, int>>{{1920, 1080, 1}, {3840, 2160, 2}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + "@" +
                     std::to_string(scale));
        const auto run = lumaren::testing::runOnScreen(
            "Alerts.EveryTitleAndMessageWholeOnThisScreen", width, height, scale);
        EXPECT_TRUE(run.passed()) << run.output;
    }
}

// The quit question as a person sees it, in both looks.
TEST(Alerts, GoldenQuitConfirmation) {
    const vy::Copybook copy("en", {vy::Copybook::sourceResources()});
    const auto t = [&](const char* key) { return copy.text(key); };
    for (const bool dark : {false, true}) {
        auto made = QtAlertPresenter::makeBox({"quit confirmation",
                                               t("quitTitle"),
                                               t("quitBody"),
                                               {t("quit"), t("cancel")},
                                               0,
                                               false},
                                              dark);
        made.box->show();
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(GoldenImage::matches(*made.box, dark ? "alert-quit-dark" : "alert-quit-light"));
    }
}

}  // namespace
}  // namespace lumaren
