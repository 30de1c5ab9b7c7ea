// The walk a careful tester takes before a release, on the app as it runs: the composition root
// with its real views on the simulated machine. For the panel with every display section and
// group open, and for every page of the settings window, in the light look, the dark one and
// after a live switch either way: the window's named elements are listed as the system's
// tools list them and each is clicked through the machine's mouse (but what quits, resets,
// deletes, removes or asks for the administrator's password), what the click opened is closed
// again, and the app must still answer a control request. Every page is also read for contrast:
// each run of text and each glyph against what is around it, by the WCAG ratio; and so is the
// banner, over a white desktop and a black one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>
#include <set>

#include "LumarenApp/ContrastCheck.hpp"
#include "LumarenApp/PanelTestSupport.hpp"
#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/shell/PanelBlockContent.hpp"
#include "LumarenApp/views/foundation/PublishedWindow.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/osd/OSDBannerWindow.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/panel/sections/EffectsView.hpp"
#include "Platform/Sim/SimWindowList.hpp"

namespace lumaren {
namespace {

enum class Look { light, dark, switched, switchedBack };

std::string lookName(Look look) {
    switch (look) {
        case Look::light:
            return "light";
        case Look::dark:
            return "dark";
        case Look::switched:
            return "switched from light to dark";
        case Look::switchedBack:
            return "switched from dark to light";
    }
    return "?";
}

// What the walk never clicks: what quits, destroys, takes a display out of the layout (the walk
// would lose what it walks) or asks for the administrator's password.
bool skipped(const std::string& name) {
    for (const char* word : {"Quit", "Reset", "Delete", "Remove", "Disconnect"})
        if (name.find(word) != std::string::npos) return true;
    // Smooth scaling installs a display's extra sizes, which asks for the password.
    static const std::set<std::string> administrator{"Smooth scaling"};
    return administrator.count(name) > 0;
}

platform::Task<void> answerInto(platform::Task<std::string> task,
                                std::shared_ptr<std::optional<std::string>> out) {
    *out = co_await std::move(task);
}

struct Walked {
    std::string window;  // the window list's name: "panel" or "settings"
    std::string page;    // "panel", or the settings page
};

class AppWalk : public ::testing::TestWithParam<Look>, protected lumaren::testing::OnManualLoop {
protected:
    std::unique_ptr<CompositionRoot> root;
    std::map<std::string, std::uint16_t> inputs;  // each monitor's input at the start
    int clicks = 0;
    std::size_t adminPrompts = 0;

    void SetUp() override {
        // The update check and feedback reach nothing outside this machine: a closed port here.
        setenv("LUMAREN_SERVICE_URL", "http://127.0.0.1:9", 1);
        auto world = sim::defaultWorld();
        world.effects.dark = GetParam() == Look::dark || GetParam() == Look::switchedBack;
        // Should a click reach the administrator's prompt after all, it is turned down.
        world.faults["admin.answer"] = {"cancel", std::nullopt};
        root = roottest::openRoot(loop, world, "walk.json");
        ASSERT_TRUE(root);
        root->controlServer();
        root->appDelegate().startDisplayServices();
        advance(5);
        inputs = monitorInputs();
    }
    void TearDown() override {
        if (root && root->panelController()) root->panelController()->closePanel(false);
        settle();
        root.reset();
        platform::Activity::waitQuiescent();
        unsetenv("LUMAREN_SERVICE_URL");
    }

    sim::Machine& machine() { return *root->machine(); }
    sim::SimWindowList& list() { return static_cast<sim::SimWindowList&>(machine().windowList()); }
    bool dark() { return machine().screenEffects().dark(); }
    bool expectedDark() const { return GetParam() == Look::dark || GetParam() == Look::switched; }
    void setDark(bool on) {
        machine().run({"effects", "dark", on ? "on" : "off"});
        advance(0.5);
    }
    // Each monitor's input (VCP 0x60), by its display's key.
    std::map<std::string, std::uint16_t> monitorInputs() {
        std::map<std::string, std::uint16_t> out;
        for (const auto& d : machine().world().displays)
            if (d.i2c && d.i2c->monitor) out[d.key] = d.i2c->monitor->currentInput();
        return out;
    }

    // The app answers a control request from the tool.
    bool answers() {
        auto out = std::make_shared<std::optional<std::string>>();
        answerInto(root->controlServer().response(R"({"command":"list"})"), out).detach(loop);
        for (int i = 0; i < 100 && !*out; ++i) advance(0.05);
        if (!*out) return false;
        const auto reply = nlohmann::json::parse(**out, nullptr, false);
        return !reply.is_discarded() && reply.value("ok", false);
    }

    // ---- the panel ----
    PanelController& panel() { return *root->panelController(); }
    // The panel's window is tall enough for every block at once.
    bool showsAllBlocks() {
        auto& p = panel();
        const auto* doc = p.canvas().doc();
        const auto* content = p.panel() ? p.panel()->contentView() : nullptr;
        return doc && content && content->height() >= doc->height();
    }
    void openPanelWide() {
        auto& p = panel();
        // Everything open is taller than the screen; a person scrolls, the walk has the panel
        // show it all at once.
        p.canvas().ignoreCap = true;
        if (!p.isPanelShown()) {
            ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
            advance(0.5);
        }
        auto& state = root->panelContent()->state();
        PanelSectionState::DisplaySet all;
        for (const auto& d : p.visibleDisplays()) all.insert(d->displayID);
        bool changed = false;
        for (auto flag : PanelSectionState::kFlags)
            if (!(state.*flag).get()) {
                state.*flag = true;
                changed = true;
            }
        for (auto set : PanelSectionState::kOpenSets)
            if ((state.*set).get() != all) {
                state.*set = all;
                changed = true;
            }
        // A switch of look makes the blocks again mid-flight, and the window can stay at its
        // flight height until the blocks are snapped. A monitor's answer that comes while the
        // blocks open changes what they hold (a reading line gives way to what was read): they
        // are measured again until the panel shows them whole.
        for (int pass = 0; pass < 4 && (changed || !showsAllBlocks()); ++pass) {
            changed = false;
            settle();
            p.canvas().measureAll();
            p.canvas().snapToTargets();
            advance(0.3);
        }
    }

    // ---- the settings window ----
    AdvancedSettingsWindowController& settings() { return root->settingsWindow(); }
    // The window tall enough to show the whole page: a person scrolls, the walk makes room.
    void fitSettingsWindow() {
        auto* window = settings().window();
        auto* scroll = window ? window->findChild<QScrollArea*>("pageScroll") : nullptr;
        if (!scroll) return;
        for (int pass = 0; pass < 4; ++pass) {
            settle();
            const int more = scroll->verticalScrollBar()->maximum();
            if (more <= 0) break;
            window->resize(window->width(), window->height() + more);
        }
        settle();
    }
    void showPage(const std::string& page) {
        if (!settings().isShown()) settings().show(std::nullopt);
        settle();
        if (settings().selection().page.get() != page) {
            // As a person goes there: the sidebar's row, through the mouse.
            ASSERT_TRUE(pressNamed("settings", PreferencesSidebar::title(page), true))
                << "no sidebar row for " << page;
            ASSERT_EQ(settings().selection().page.get(), page)
                << "the sidebar's row did not open " << page;
        }
        fitSettingsWindow();
        advance(0.3);
    }

    // ---- elements and clicks ----
    std::optional<roottest::ListedWindow> listed(const std::string& window) {
        settle();
        return roottest::listedWindow(machine(), window);
    }
    static bool inSidebar(const platform::WindowElement& e) {
        return e.frame.origin.x + e.frame.size.width <= PreferencesSidebar::kSidebarWidth;
    }
    void pressAt(platform::Point at) {
        machine().mouseButton(at, true, false, 0, false);
        machine().mouseButton(at, false, false, 0, false);
        settle();
        ++clicks;
    }
    bool pressNamed(const std::string& window, const std::string& name, bool sidebar) {
        auto shown = listed(window);
        if (!shown) return false;
        for (const auto& e : shown->elements)
            if (e.name == name && (window != "settings" || inSidebar(e) == sidebar)) {
                pressAt(shown->middleOf(e));
                advance(0.1);
                return true;
            }
        return false;
    }

    // Puts back what a click opened or changed, so the walk goes on from the same place.
    void putBack(const Walked& walked, const std::set<QWidget*>& windowsBefore) {
        advance(0.3);
        // Pop-up lists and menus, then sheets and alerts opened by the click.
        for (int i = 0; i < 5; ++i)
            if (auto* popup = QApplication::activePopupWidget()) {
                popup->close();
                settle();
            }
        for (auto* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || windowsBefore.count(w)) continue;
            if (auto* dialog = qobject_cast<QDialog*>(w)) {
                dialog->reject();
            } else if (w->windowType() == Qt::Popup) {
                w->close();
            } else if (w == settings().window() && walked.window == "panel") {
                settings().windowWillClose();
            }
        }
        settle();
        if (dark() != expectedDark()) setDark(expectedDark());
        // A click that sent a monitor to another input: its own buttons bring it back.
        const auto now = monitorInputs();
        for (const auto& [display, input] : inputs)
            if (now.count(display) && now.at(display) != input) {
                ASSERT_TRUE(machine().monitorInput(display, input));
                advance(3);
            }
        if (walked.window == "panel") {
            openPanelWide();
        } else {
            if (!settings().isShown()) settings().show(std::nullopt);
            if (settings().selection().page.get() != walked.page)
                settings().sidebar()->pick(walked.page);
            fitSettingsWindow();
        }
        settle();
    }

    std::set<QWidget*> shownWindows() {
        std::set<QWidget*> out;
        for (auto* w : QApplication::topLevelWidgets())
            if (w->isVisible()) out.insert(w);
        return out;
    }

    // Every text and glyph of the window reads against its background.
    void checkContrast(const Walked& walked) {
        QWidget* widget =
            walked.window == "panel" ? panel().panel()->contentView() : settings().window();
        ASSERT_NE(widget, nullptr);
        // All of it in view, or the check reads only the top.
        if (walked.window == "panel") {
            ASSERT_TRUE(showsAllBlocks()) << "the panel shows only part of its blocks";
        }
        const QImage picture = widget->grab().toImage();
        for (const auto& failure :
             testing::contrastFailures(*widget, picture, testing::designColours()))
            ADD_FAILURE() << walked.page << ", " << lookName(GetParam()) << ": "
                          << failure.describe();
    }

    // The banner of a brightness step over the external monitor reads over a white desktop and
    // a black one: with no backdrop blur, its own scrim carries the contrast.
    void checkBanner() {
        if (panel().isPanelShown()) panel().closePanel(false);
        settle();
        auto* hud = root->onScreenDisplay();
        ASSERT_NE(hud, nullptr);
        std::optional<platform::DisplayID> external;
        for (const auto& d : root->displayManager().displays.get())
            if (!d->isBuiltin.get()) external = d->displayID;
        ASSERT_TRUE(external);
        hud->show(60, OSDImage::brightness, *external);
        advance(0.3);
        OSDBannerWindow* banner = nullptr;
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* b = dynamic_cast<OSDBannerWindow*>(w); b && b->isVisible()) banner = b;
        ASSERT_NE(banner, nullptr) << "no banner shown";
        const QImage drawn = banner->grab().toImage();
        for (const QColor desktop : {QColor(Qt::white), QColor(Qt::black)}) {
            QImage picture(drawn.size(), QImage::Format_ARGB32_Premultiplied);
            picture.fill(desktop);
            QPainter(&picture).drawImage(0, 0, drawn);
            for (const auto& failure :
                 testing::contrastFailures(*banner, picture, testing::designColours()))
                ADD_FAILURE() << "banner over " << desktop.name().toStdString() << ", "
                              << lookName(GetParam()) << ": " << failure.describe();
        }
        EXPECT_FALSE(testing::drawnInk(*banner).empty()) << "the banner's drawing was not read";
        advance(3);
    }

    // Clicks every element of the page once, putting back after each what the click opened.
    void walk(const Walked& walked) {
        const auto belongs = [&walked](const platform::WindowElement& e) {
            return walked.window != "settings" || !inSidebar(e);
        };
        auto first = listed(walked.window);
        ASSERT_TRUE(first) << walked.page << " is not shown";
        std::vector<std::pair<std::string, int>> targets;  // name, occurrence
        std::map<std::string, int> seen;
        for (const auto& e : first->elements)
            if (belongs(e)) {
                const int occurrence = seen[e.name]++;
                if (!skipped(e.name)) targets.emplace_back(e.name, occurrence);
            }
        EXPECT_FALSE(targets.empty()) << walked.page << " lists nothing to click";
        for (const auto& [name, occurrence] : targets) {
            auto shown = listed(walked.window);
            ASSERT_TRUE(shown) << walked.page << " went away";
            int k = 0;
            std::optional<platform::WindowElement> target;
            for (const auto& e : shown->elements)
                if (belongs(e) && e.name == name && k++ == occurrence) target = e;
            if (!target) continue;  // an earlier click took it away
            const auto before = shownWindows();
            pressAt(
                {shown->bounds.origin.x + target->frame.origin.x + target->frame.size.width / 2,
                 shown->bounds.origin.y + target->frame.origin.y + target->frame.size.height / 2});
            putBack(walked, before);
            ASSERT_TRUE(answers())
                << walked.page << ", " << lookName(GetParam())
                << ": the app stopped answering after a click on \"" << name << "\"";
            const auto prompts = machine().events().ofKind("admin.run").size();
            EXPECT_EQ(prompts, adminPrompts)
                << walked.page << ": a click on \"" << name
                << "\" asked for the administrator's password; the walk skips such controls";
            adminPrompts = prompts;
        }
    }
};

TEST_P(AppWalk, EveryElementSurvivesAClickAndEveryTextReads) {
    std::vector<Walked> table{{"panel", "panel"}};
    for (const auto& row : PreferencesSidebar::rows()) table.push_back({"settings", row.page});

    if (GetParam() == Look::switched || GetParam() == Look::switchedBack) {
        // Both windows made in one look and open while it turns to the other.
        settings().show("general");
        advance(0.5);
        openPanelWide();
        ASSERT_EQ(dark(), !expectedDark());
        setDark(expectedDark());
    }
    ASSERT_EQ(dark(), expectedDark());
    for (const auto& walked : table) {
        SCOPED_TRACE(walked.page);
        if (walked.window == "panel") {
            openPanelWide();
        } else {
            if (panel().isPanelShown()) panel().closePanel(false);
            showPage(walked.page);
        }
        settle();
        checkContrast(walked);
        walk(walked);
        if (HasFatalFailure()) return;
    }
    checkBanner();
    RecordProperty("clicks", clicks);
}

// The contrast check itself: it names faint text and a faint glyph, passes what reads, and lets
// a disabled control's text be.
TEST(ContrastCheck, NamesFaintTextAndGlyphsAndPassesWhatReads) {
    struct Glyph final : QWidget {
        QColor tint;
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            SymbolIcons::draw(p, "sun.max", QRectF(rect()), 16, tint);
        }
    };
    QWidget window;
    window.setAutoFillBackground(true);
    auto palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    auto* column = new QVBoxLayout(&window);
    const auto label = [&](const QString& text, QColor colour, bool enabled = true) {
        auto* l = new QLabel(text);
        auto p = l->palette();
        p.setColor(QPalette::WindowText, colour);
        p.setColor(QPalette::Disabled, QPalette::WindowText, colour);
        l->setPalette(p);
        l->setEnabled(enabled);
        l->setAccessibleName(text);
        column->addWidget(l);
    };
    label("Plain", QColor(0, 0, 0, 217));
    label("Faint", QColor(170, 170, 170));
    label("Off", QColor(170, 170, 170), false);
    auto* strong = new Glyph;
    strong->tint = QColor(0, 0, 0, 217);
    auto* faint = new Glyph;
    faint->tint = QColor(225, 225, 225);
    for (auto* g : {strong, faint}) {
        g->setFixedSize(20, 20);
        column->addWidget(g);
    }
    window.resize(200, 160);
    window.show();
    QCoreApplication::sendPostedEvents();

    const auto ink = testing::drawnInk(window);
    std::vector<std::string> texts;
    for (const auto& i : ink)
        if (!i.text.isEmpty()) texts.push_back(i.text.toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"Plain", "Faint", "Off"}));
    const auto failures = testing::contrastFailures(window, window.grab().toImage());
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].ink.text, "Faint");
    EXPECT_NEAR(failures[0].ratio, testing::contrastRatio(QColor(170, 170, 170), Qt::white), 0.05);
    EXPECT_EQ(failures[0].required, 4.5);
    EXPECT_NE(failures[0].describe().find("Faint"), std::string::npos);
    EXPECT_TRUE(failures[1].ink.text.isEmpty());
    EXPECT_EQ(failures[1].ink.widget, faint);
    EXPECT_EQ(failures[1].required, 3.0);
    EXPECT_NEAR(testing::contrastRatio(Qt::black, Qt::white), 21, 1e-9);
}

// A colour the design gives stays as given: white on a yellow badge and on the orange Night Shift
// circle, white at 40 % for a group title in the dark look. The check names each as accepted, with
// the design's reason, and still fails a faint colour that no design gives.
TEST(ContrastCheck, NamesTheDesignsColoursAsAcceptedAndFailsTheRest) {
    platform::ManualMainLoop loop;
    const Theme dark{true};
    struct Badge final : QWidget {
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            MenuItemIcon::paint(p, QRectF(0, 0, 26, 26),
                                {"sun.max.fill", Theme::Tint::yellow, true, 13}, 1, Theme{true});
        }
    };
    struct Faint final : QWidget {
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            SymbolIcons::draw(p, "sun.max", QRectF(rect()), 16, QColor(70, 70, 72));
        }
    };
    QWidget window;
    window.setAutoFillBackground(true);
    auto palette = window.palette();
    palette.setColor(QPalette::Window, QColor(40, 40, 42));
    window.setPalette(palette);
    auto* column = new QVBoxLayout(&window);
    auto* badge = new Badge;
    badge->setFixedSize(26, 26);
    column->addWidget(badge);
    auto* night = new EffectCircleButton(
        {&loop, nullptr, {}},
        {EffectGlyph::nightShift, "Night Shift", true, Theme::Tint::orange, QColor(Qt::white)},
        [] {});
    night->setTheme(dark);
    night->setFixedSize(80, night->sizeHint().height());
    column->addWidget(night);
    auto* title = new QLabel("Presets");
    title->setFont(Theme::callout(QFont::DemiBold));
    auto titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, dark.groupHeader());
    title->setPalette(titlePalette);
    column->addWidget(title);
    auto* faint = new Faint;
    faint->setFixedSize(20, 20);
    column->addWidget(faint);
    window.resize(200, 200);
    window.show();
    QCoreApplication::sendPostedEvents();

    // The badge's glyph and the crescent are drawn white, as given.
    std::vector<QColor> glyphs;
    for (const auto& ink : testing::drawnInk(window))
        if (ink.text.isEmpty() && (ink.widget == badge || ink.widget == night))
            glyphs.push_back(ink.colour);
    ASSERT_EQ(glyphs.size(), 2u);
    for (const auto& g : glyphs) EXPECT_EQ(g, QColor(Qt::white));

    std::vector<testing::ContrastFinding> accepted;
    const auto failures = testing::contrastFailures(window, window.grab().toImage(),
                                                    testing::designColours(), &accepted);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].ink.widget, faint);
    std::set<QWidget*> where;
    for (const auto& a : accepted) {
        where.insert(a.ink.widget);
        EXPECT_FALSE(a.accepted.empty());
        EXPECT_NE(a.describe().find("accepted: "), std::string::npos);
    }
    EXPECT_EQ(where, (std::set<QWidget*>{badge, night, title}));
    // Without the design's colours, each is a shortfall.
    EXPECT_EQ(testing::contrastFailures(window, window.grab().toImage()).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Looks, AppWalk,
                         ::testing::Values(Look::light, Look::dark, Look::switched,
                                           Look::switchedBack),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Look::light:
                                     return std::string("Light");
                                 case Look::dark:
                                     return std::string("Dark");
                                 case Look::switched:
                                     return std::string("SwitchedToDark");
                                 case Look::switchedBack:
                                     return std::string("SwitchedToLight");
                             }
                             return std::string();
                         });

}  // namespace
}  // namespace lumaren
