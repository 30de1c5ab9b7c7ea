// The About page and the services settings page as drawn: their widget trees, the copy button
// on the virtual clock, and golden images of the states a person looks at.
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "LumarenApp/views/settings/AdvancedAboutTab.hpp"
#include "LumarenApp/views/settings/ServicesSettingsPageView.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using lumaren::testing::GoldenImage;
namespace fs = std::filesystem;

namespace {

// A clipboard that keeps just the last text written to it: `setText` replaces what was there, so a
// test can compare `text` with the whole of one copy.
struct RecordingPasteboard final : PasteboardWriter {
    std::string text;
    void clear() override { text.clear(); }
    void setText(const std::string& t) override { text = t; }
};

// The tests here leave `latest` an empty optional, so the page knows of no newer version.
// `currentVersion` supplies the 2.0 of the expected "Version 2.0", and `installs` counts the
// clicks that reach `installUpdate`.
struct FixedUpdates final : UpdateServiceCalls {
    platform::Published<std::optional<std::string>> latest;
    int installs = 0;
    platform::Published<std::optional<std::string>>& latestVersion() override { return latest; }
    std::string currentVersion() const override { return "2.0"; }
    void installUpdate() override { ++installs; }
};

// The texts of the visible labels and buttons, in tree order.
std::vector<std::string> shownTexts(QWidget& root) {
    std::vector<std::string> out;
    for (auto* w : root.findChildren<QWidget*>()) {
        // The views are not shown on a screen, so `isVisible` would be false for them.
        // `isVisibleTo` asks whether a widget would appear if the root were shown, which leaves
        // out just what the view itself has hidden.
        if (!w->isVisibleTo(&root)) continue;
        // Labels without text, such as the one holding the icon's pixmap, are left out; buttons
        // are listed even when their text is empty.
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty())
            out.push_back(l->text().toStdString());
        if (auto* b = qobject_cast<QPushButton*>(w)) out.push_back(b->text().toStdString());
    }
    return out;
}

bool shows(QWidget& root, const std::string& text) {
    const auto texts = shownTexts(root);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

struct AboutView : ::testing::Test {
    platform::ManualMainLoop loop;
    RecordingPasteboard pasteboard;
    FixedUpdates updates;
    fs::path resources = lumaren::testing::sandbox() / "about" / "Resources";
    // Built from the members above, partly by pointer, so they have to stay declared before it:
    // they are then constructed earlier and destroyed later.
    AboutPage model{{
        .loop = loop,
        .displays = [] { return std::vector<DebugReport::Display>{}; },
        .recentLog =
            [] {
                return DebugInfo::RecentLog{{"a line"}, true};
            },
        .updates = &updates,
        .pasteboard = &pasteboard,
        .resourcesDir = resources,
    }};

    void SetUp() override {
        // Created out of order, and with two names that differ only in case, so the listing has to
        // sort them: byte order puts A (65) before a (97) before b (98). The file system has to
        // tell A.txt from a.txt.
        for (const char* name : {"b.txt", "A.txt", "a.txt"})
            lumaren::testing::writeFile(resources / "licenses" / name, "licence");
    }
};

}  // namespace

TEST_F(AboutView, TheFullPageShowsTheProductButtonsAndLicencesInByteOrder) {
    AdvancedAboutTab tab(model, false, resources);
    // A fixed size keeps the layout, and with it the golden image, the same from run to run.
    tab.resize(460, 400);
    EXPECT_EQ(shownTexts(tab),
              (std::vector<std::string>{
                  "Lumaren", "for Mac", "Version 2.0",
                  "Every display control macOS hides, in one menu bar panel.",
                  "Check for Updates\u2026", "Copy Debug Info",
                  "Copies versions, displays and the last 30 minutes of Lumaren's log to the "
                  "clipboard, for a bug report.",
                  "A.txt", "a.txt", "b.txt"}));
    auto* icon = tab.findChild<QLabel*>("appIcon");
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->pixmap().isNull());  // no AppIcon in the bundle: the "display" symbol
    EXPECT_TRUE(GoldenImage::matches(tab, "about-page"));

    // The first button in tree order is the update check, as the expected texts above show.
    tab.findChildren<QPushButton*>().at(0)->click();
    EXPECT_EQ(updates.installs, 1);
}

TEST_F(AboutView, DiagnosticsOnlyShowsJustTheCopyButtonAndItsHelp) {
    AdvancedAboutTab tab(model, true, resources);
    tab.resize(460, 140);
    // The help beside the button, as a row of a settings card.
    EXPECT_EQ(shownTexts(tab),
              (std::vector<std::string>{
                  "Copies versions, displays and the last 30 minutes of Lumaren's log to the "
                  "clipboard, for a bug report.",
                  "Copy Debug Info"}));
    EXPECT_FALSE(tab.findChild<QLabel*>("appIcon"));
    EXPECT_TRUE(GoldenImage::matches(tab, "about-diagnostics"));

    tab.copyButton()->click();
    // Between the click and the loop's next run the button stays disabled, so a second click
    // cannot start another copy.
    EXPECT_EQ(tab.copyButton()->text().toStdString(), "Copying\u2026");
    EXPECT_FALSE(tab.copyButton()->isEnabled());
    // Running the loop finishes the copy without bringing the clock to the moment when "Copied"
    // gives way to the usual label.
    loop.runUntilIdle();
    EXPECT_EQ(tab.copyButton()->text().toStdString(), "Copied");
    EXPECT_TRUE(tab.copyButton()->isEnabled());
    // The log closes the report, so the text ends with the one line that the fixture's `recentLog`
    // returns.
    EXPECT_TRUE(pasteboard.text.ends_with("Log, last 30 minutes:\na line"));
    loop.advance(2.0);
    EXPECT_EQ(tab.copyButton()->text().toStdString(), "Copy Debug Info");
}

namespace {

// The language is given explicitly, so the expected English words do not depend on the machine's
// own setting.
vy::DisplayModel catalogueModel() {
    return vy::DisplayModel(false, vy::Copybook("en", {vy::Copybook::sourceResources()}));
}

}  // namespace

TEST(ServicesPageView, TheFeedbackFormWritesIntoThePageAndOffersSendWhenComplete) {
    auto model = catalogueModel();
    vy::ServicesSettingsPage page(model, "feedback");
    ServicesSettingsPageView view(page);
    view.resize(420, 220);
    ASSERT_TRUE(view.emailField() && view.messageField() && view.sendButton());
    // The accessor of a control this page does not have returns null. One that is merely hidden,
    // like the status line below, exists and has to be asked for its visibility.
    EXPECT_FALSE(view.updatesButton());
    EXPECT_EQ(view.emailField()->placeholderText().toStdString(), "Email");
    EXPECT_EQ(view.sendButton()->text().toStdString(), "Send");
    EXPECT_FALSE(view.sendButton()->isEnabled());
    EXPECT_FALSE(view.statusLine()->isVisibleTo(&view));

    view.emailField()->setText(QStringLiteral("ada@example.org"));
    view.messageField()->setPlainText(QStringLiteral("The external display flickers at 40 %."));
    // The fields write into the page as they change, with no run of a loop in between.
    EXPECT_EQ(page.email.get(), "ada@example.org");
    EXPECT_EQ(page.message.get(), "The external display flickers at 40 %.");
    EXPECT_TRUE(view.sendButton()->isEnabled());
    EXPECT_TRUE(GoldenImage::matches(view, "feedback-form"));

    // Without services the send ends at once, and says so.
    view.sendButton()->click();
    EXPECT_TRUE(view.statusLine()->isVisibleTo(&view));
    EXPECT_EQ(view.statusLine()->text().toStdString(),
              "Your feedback could not be sent. Please try again later.");
    // The other direction: a change in the page reaches the field. The address is still filled in,
    // so an empty message is enough to disable Send.
    page.message = std::string();
    EXPECT_EQ(view.messageField()->toPlainText().toStdString(), "");
    EXPECT_FALSE(view.sendButton()->isEnabled());
}

TEST(ServicesPageView, TheUpdatesPageShowsItsLinkAndStatus) {
    auto model = catalogueModel();
    vy::ServicesSettingsPage page(model, "updates");
    ServicesSettingsPageView view(page);
    view.resize(420, 200);
    EXPECT_FALSE(view.emailField());
    EXPECT_FALSE(view.downloadLink()->isVisibleTo(&view));
    EXPECT_FALSE(view.creditsButton()->isVisibleTo(&view));  // no services: no bundle folder
    EXPECT_TRUE(shows(view, "Lumaren"));
    EXPECT_TRUE(shows(view, "Version 1.2"));
    // The same words as the About page's button.
    EXPECT_EQ(view.updatesButton()->text().toStdString(), "Check for Updates\u2026");

    // A check found an update; a later one failed: the link stays beside the failure.
    page.update = std::optional<std::string>("https://dl.example/Lumaren-3.0.zip");
    // The page holds a key, not a sentence; the view shows the English text that belongs to it.
    page.notice = std::string("err_network");
    EXPECT_TRUE(view.downloadLink()->isVisibleTo(&view));
    EXPECT_EQ(view.downloadLink()->text().toStdString(), "Download");
    EXPECT_EQ(view.statusLine()->text().toStdString(), "Could not reach the update service.");
    EXPECT_TRUE(GoldenImage::matches(view, "updates-page"));

    // A check under way disables the button, so another cannot be started on top of it.
    page.working = true;
    EXPECT_FALSE(view.updatesButton()->isEnabled());
}
