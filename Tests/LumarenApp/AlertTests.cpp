// The app's alerts as a user meets them: in the app's look, light or dark as the system is (the
// install offer too, which comes before the application follows the system), the message in
// bold, plain buttons without stock icons, and each text on three lines or fewer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "AlertLook.hpp"
#include "Copybook.hpp"
#include "GoldenImage.hpp"
#include "QtAlertPresenter.hpp"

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
