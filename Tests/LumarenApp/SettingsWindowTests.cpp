// The settings window on the simulated machine's default world: the sidebar's rows and titles,
// what each page is composed of and which displays it lists, how show(tab:) and the sidebar's
// picks store and report the page, what closing does, the reset and its quit, and goldens of
// the sidebar and two pages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "LumarenApp/DisplayTestSupport.hpp"
#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/foundation/AlertLook.hpp"
#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/KeyboardFocus.hpp"
#include "LumarenApp/views/foundation/PublishedWindow.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/modes/ArrangementView.hpp"
#include "LumarenApp/views/settings/AdvancedDisplayPage.hpp"
#include "LumarenApp/views/settings/AdvancedDisplaysTab.hpp"
#include "LumarenApp/views/settings/AdvancedKeyboardTab.hpp"
#include "LumarenApp/views/settings/SettingsGroup.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/SimWindowList.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/Settle.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren {
namespace {

using lumaren::testing::GoldenImage;

struct ScriptedQuit final : vy::AlertPresenter {
    std::size_t answer = 0;  // 0 quits, 1 cancels
    int asked = 0;
    // While set, the question stays up (its answer waits here) until the test answers it.
    bool held = false;
    std::vector<Answered> up;
    void present(const vy::Alert&, Answered answered) override {
        ++asked;
        if (held)
            up.push_back(std::move(answered));
        else
            answered(answer);
    }
    void showError(const std::string&, std::function<void()> dismissed) override {
        if (dismissed) dismissed();
    }
};

// A stand-in for a view another folder makes: a label named after the slot and its argument.
QWidget* stub(const std::string& name) {
    auto* l = new QLabel(QString::fromStdString(name));
    l->setObjectName(QString::fromStdString("slot:" + name));
    return l;
}

std::string displayArg(const std::shared_ptr<DisplayInfo>& d) {
    return std::to_string(d->displayID);
}

SettingsPageViews recordingViews() {
    SettingsPageViews v;
    v.generalTab = [](const std::string& page) { return stub("general:" + page); };
    v.keyboardTab = [](bool shortcuts) {
        return stub(shortcuts ? "keyboard:all" : "keyboard:keys");
    };
    v.displaysTab = [] { return stub("displays"); };
    v.displayPage = [](const std::string& page, const auto& d) {
        return stub("page:" + page + ":" + displayArg(d));
    };
    v.presetList = [] { return stub("presets"); };
    v.virtualDisplaysTab = [] { return stub("virtual"); };
    v.servicesPage = [](const std::string& page) { return stub("services:" + page); };
    v.aboutTab = [](bool diagnostics) { return stub(diagnostics ? "about:diagnostics" : "about"); };
    v.imageAdjustment = [](const auto& d) { return stub("image:" + displayArg(d)); };
    v.volumeSlider = [](const auto& d) { return stub("volume:" + displayArg(d)); };
    v.screenEffects = [] { return stub("effects"); };
    v.systemColor = [] { return stub("colour"); };
    v.keepAwakeRow = [](PanelSectionState&) { return stub("keepAwake"); };
    v.keepAwakeTimes = [](PanelSectionState&) { return stub("keepAwakeTimes"); };
    v.arrangement = [] { return stub("arrangement"); };
    v.edgeCrossing = [] { return stub("edgeCrossing"); };
    v.notch = [](const auto& d) { return stub("notch:" + displayArg(d)); };
    v.reconnectSection = [] { return stub("reconnect"); };
    return v;
}

// What a page shows, in order: the slots' views, the display groups and the page's own parts.
std::vector<std::string> composition(QWidget& content) {
    std::vector<std::string> out;
    for (auto* w : content.findChildren<QWidget*>()) {
        const auto name = w->objectName().toStdString();
        if (name.starts_with("slot:"))
            out.push_back(name.substr(5));
        else if (name.starts_with("display-"))
            out.push_back("group:" + name.substr(8));
        else if (name == "noExtraBrightness" || name == "privacySwitch" ||
                 name == "recoverDisplays" || name == "resetSettings")
            out.push_back(name);
    }
    return out;
}

struct SettingsWindow : ::testing::Test, lumaren::testing::OnManualLoop {
    std::shared_ptr<ScriptedQuit> alerts = std::make_shared<ScriptedQuit>();
    std::vector<int> exits;
    std::unique_ptr<CompositionRoot> root;
    std::vector<std::string> reported;
    std::optional<bool> eligibleOverride;
    std::set<platform::DisplayID> virtualDisplays;

    void SetUp() override {
        ASSERT_TRUE(roottest::useWorld(sim::defaultWorld(),
                                       lumaren::testing::sandbox() / "worlds" / "settings.json"));
        std::filesystem::remove(platform::UserDefaults::defaultFile());
        makeRoot();
    }
    void makeRoot() {
        root = std::make_unique<CompositionRoot>(
            loop, CompositionRoot::Options{.environment = {},
                                           .headless = true,
                                           .exitLoop = [this](int s) { exits.push_back(s); },
                                           .leaveProcess = [](int) {},
                                           .alerts = alerts});
        ASSERT_TRUE(root->openPlatform());
        root->displayManager();
        loop.advance(2);
    }
    void TearDown() override {
        root.reset();
        platform::Activity::waitQuiescent();
    }
    // The window on that page, with the displays known, at its smallest size; null when it did
    // not open.
    QWidget* openAtItsSmallestSize(const char* page) {
        root->appDelegate().startDisplayServices();
        loop.advance(3);
        root->settingsWindow().show(std::string(page));
        loop.advance(1);
        auto* window = root->settingsWindow().window();
        if (window)
            window->resize(PreferencesSidebar::kMinimumWidth, PreferencesSidebar::kMinimumHeight);
        return window;
    }

    PreferencesSidebar::Dependencies dependencies(SettingsSelection& selection) {
        return {
            .loop = loop,
            .defaults = root->defaults(),
            .selection = selection,
            .views = recordingViews(),
            .displays = root->displayManager().displays,
            .boostEligible =
                [this](const DisplayInfo& d) {
                    return eligibleOverride ? *eligibleOverride
                                            : root->brightnessBoost().isEligible(d);
                },
            .inputAvailable =
                [this](const DisplayInfo& d) { return root->inputSwitch().isAvailable(d); },
            .observeInputAvailability =
                [this](std::function<void()> changed) {
                    return root->inputSwitch().availabilityChanged.connect(
                        [changed = std::move(changed)](platform::DisplayID) { changed(); });
                },
            .isVirtualDisplay =
                [this](platform::DisplayID d) { return virtualDisplays.count(d) > 0; },
            .reportOpen = [this](const std::string& page) { reported.push_back(page); },
            .setTelemetryEnabled = {},
            .recoverDisplays = {},
            .resetSettings = {},
            .localize = {},
            .theme = {},
        };
    }
    std::vector<std::string> composed(const std::string& page) {
        SettingsSelection selection(root->defaults());
        selection.page.set(page);
        PreferencesSidebar sidebar(dependencies(selection), true);
        return composition(*sidebar.content());
    }
    // A controller whose content uses the recording views.
    std::unique_ptr<AdvancedSettingsWindowController> controller() {
        auto& m = *root->machine();
        return std::make_unique<AdvancedSettingsWindowController>(
            AdvancedSettingsWindowController::Dependencies{
                .loop = loop,
                .defaults = root->defaults(),
                .notifications = root->notifications(),
                .workspace = &m.workspace(),
                .windows = &m.windowList(),
                .screens = &m.screens(),
                .makeSidebar =
                    [this](SettingsSelection& s) {
                        return std::make_unique<PreferencesSidebar>(dependencies(s), false);
                    },
                .reportOpen = [this](const std::string& page) { reported.push_back(page); },
            });
    }
    std::optional<std::string> storedPage() {
        return root->defaults().stringForKey(SettingsSelection::kPageKey);
    }
};

TEST_F(SettingsWindow, TheSidebarListsItsRowsInOrderWithTheirTitlesAndSymbols) {
    const std::vector<std::pair<std::string, std::string>> expected{
        {"general", "General"},
        {"displays", "Displays"},
        {"clear", "HiDPI Scaling"},
        {"resolution", "Resolution"},
        {"brightness", "Brightness"},
        {"xdr", "Extra Brightness"},
        {"volume", "Volume"},
        {"colors", "Colors and Picture"},
        {"arrangement", "Arrangement"},
        {"virtual", "Virtual Displays"},
        {"presets", "Presets"},
        {"shortcuts", "Keyboard Shortcuts"},
        {"tools", "Tools"},
        {"cli", "Command Line Tool"},
        {"updates", "Updates"},
        {"feedback", "Feedback"},
        {"privacy", "Privacy"},
        {"advanced", "Advanced"},
        {"about", "About"},
    };
    const auto& rows = PreferencesSidebar::rows();
    ASSERT_EQ(rows.size(), expected.size());
    SettingsSelection selection(root->defaults());
    PreferencesSidebar sidebar(dependencies(selection), false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].page, expected[i].first);
        EXPECT_EQ(rows[i].title, expected[i].second);
        EXPECT_TRUE(SymbolIcons::has(rows[i].symbol)) << rows[i].symbol;
        auto* button = sidebar.rowButton(rows[i].page);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), expected[i].second);
        EXPECT_EQ(PreferencesSidebar::title(rows[i].page), expected[i].second);
    }
    // Rows 3 and 10 share their symbol.
    EXPECT_STREQ(rows[2].symbol, rows[9].symbol);
}

TEST_F(SettingsWindow, FirstLaunchOpensOnGeneralAndAnUnknownStoredPageShowsNothing) {
    {
        SettingsSelection selection(root->defaults());
        EXPECT_EQ(selection.page.get(), "general");
        PreferencesSidebar sidebar(dependencies(selection), false);
        EXPECT_EQ(sidebar.titleLabel()->text().toStdString(), "General");
        EXPECT_EQ(composition(*sidebar.content()), std::vector<std::string>{"general:general"});
        EXPECT_EQ(sidebar.highlightedRow(), "general");
    }
    EXPECT_FALSE(storedPage());  // opening writes nothing

    for (const nlohmann::json& stored : {nlohmann::json("nowhere"), nlohmann::json(7)}) {
        root->defaults().setObject(SettingsSelection::kPageKey, stored);
        SettingsSelection selection(root->defaults());
        PreferencesSidebar sidebar(dependencies(selection), false);
        if (stored.is_string()) {
            EXPECT_EQ(selection.page.get(), "nowhere");
            EXPECT_EQ(sidebar.titleLabel()->text().toStdString(), "General");
            EXPECT_TRUE(composition(*sidebar.content()).empty());
            EXPECT_FALSE(sidebar.highlightedRow());
        } else {
            EXPECT_EQ(selection.page.get(), "general");  // no string: the default
        }
    }
}

TEST_F(SettingsWindow, EachPageComposesItsViewsAndListsItsDisplays) {
    // The default world: the built-in panel (1), the 4K monitor (2) right of it and a second
    // monitor (3) left of it. The groups come in the order of the display list, wherever the
    // displays stand.
    const std::vector<std::pair<std::string, std::vector<std::string>>> pages{
        {"general", {"general:general"}},
        {"cli", {"general:cli"}},
        {"displays", {"general:displays", "displays", "reconnect"}},
        {"clear", {"group:2", "page:clear:2", "group:3", "page:clear:3"}},
        {"resolution",
         {"group:1", "page:resolution:1", "group:2", "page:resolution:2", "group:3",
          "page:resolution:3"}},
        {"brightness",
         {"general:brightness", "keyboard:keys", "group:1", "page:brightness:1", "group:2",
          "page:brightness:2", "group:3", "page:brightness:3"}},
        {"volume",
         {"general:volume", "keyboard:keys", "group:2", "page:volume:2", "volume:2", "group:3",
          "page:volume:3"}},
        {"colors",
         {"group:1", "page:colors:1", "image:1", "group:2", "page:colors:2", "image:2", "group:3",
          "page:colors:3", "image:3"}},
        {"tools",
         {"group:2", "page:tools:2", "group:3", "page:tools:3", "effects", "colour", "keepAwake",
          "keepAwakeTimes"}},
        // The notch switch sits in a card of its display, as the display pages' rows do.
        {"arrangement", {"arrangement", "edgeCrossing", "group:1", "notch:1"}},
        {"presets", {"presets"}},
        {"shortcuts", {"keyboard:all"}},
        {"virtual", {"virtual"}},
        {"feedback", {"services:feedback"}},
        {"updates", {"services:updates"}},
        {"about", {"about"}},
        {"privacy", {"privacySwitch"}},
        {"advanced", {"recoverDisplays", "resetSettings", "about:diagnostics"}},
    };
    for (const auto& [page, expected] : pages) EXPECT_EQ(composed(page), expected) << page;

    // Extra Brightness lists the eligible displays; with none, its text.
    eligibleOverride = true;
    EXPECT_EQ(composed("xdr"), (std::vector<std::string>{"group:1", "page:xdr:1", "group:2",
                                                         "page:xdr:2", "group:3", "page:xdr:3"}));
    eligibleOverride = false;
    EXPECT_EQ(composed("xdr"), std::vector<std::string>{"noExtraBrightness"});

    // A virtual display has no speaker: the Volume page leaves it out, HiDPI Scaling keeps it.
    virtualDisplays = {3};
    EXPECT_EQ(composed("volume"),
              (std::vector<std::string>{"general:volume", "keyboard:keys", "group:2",
                                        "page:volume:2", "volume:2"}));
    EXPECT_EQ(composed("clear"),
              (std::vector<std::string>{"group:2", "page:clear:2", "group:3", "page:clear:3"}));
    virtualDisplays.clear();

    // Keep-awake switched off in the defaults hides both of its rows, read on each composition.
    root->defaults().setBool(PreferencesSidebar::kDisableKeepAwake, true);
    EXPECT_EQ(composed("tools"), (std::vector<std::string>{"group:2", "page:tools:2", "group:3",
                                                           "page:tools:3", "effects", "colour"}));
}

// The Tools page lists the monitors whose inputs can be switched: a verdict on one's DDC/CI
// that comes after the page was composed takes its group away or brings it back; one that
// leaves the list as it is composes nothing again.
TEST_F(SettingsWindow, TheToolsPageFollowsTheVerdictOnAMonitorsDDC) {
    SettingsSelection selection(root->defaults());
    selection.page.set("tools");
    PreferencesSidebar sidebar(dependencies(selection), true);
    const std::vector<std::string> both{"group:2", "page:tools:2", "group:3",   "page:tools:3",
                                        "effects", "colour",       "keepAwake", "keepAwakeTimes"};
    ASSERT_EQ(composition(*sidebar.content()), both);
    const auto listed = [this](platform::DisplayID id) {
        for (const auto& d : root->displayManager().displays.get())
            if (d->displayID == id) return d;
        return std::shared_ptr<DisplayInfo>();
    };
    const auto monitor = listed(3);
    ASSERT_TRUE(monitor && listed(2));
    ASSERT_FALSE(root->inputSwitch().macInput->count(monitor->displayUUID()));
    auto& brightness = root->brightnessService();

    // What was known of the monitor's DDC/CI is dropped: nothing says it answers now.
    brightness.invalidateDDCTopology({3});
    loop.advance(0.1);
    EXPECT_EQ(composition(*sidebar.content()),
              (std::vector<std::string>{"group:2", "page:tools:2", "effects", "colour", "keepAwake",
                                        "keepAwakeTimes"}));
    // A brightness read finds it answering again.
    brightness.refreshBrightness(monitor, false).detach(loop);
    loop.advance(1);
    EXPECT_EQ(composition(*sidebar.content()), both);

    // The 4K's input is known, so it stays listed whatever its verdict.
    root->inputSwitch().setMacInput(0x1B, listed(2)->displayUUID(), false);
    const int builds = sidebar.contentBuilds();
    brightness.invalidateDDCTopology({2});
    loop.advance(0.1);
    EXPECT_EQ(sidebar.contentBuilds(), builds);
    EXPECT_EQ(composition(*sidebar.content()), both);
}

// The Tools page's keep-awake list opens and closes with its row's chevron, as in the panel.
TEST_F(SettingsWindow, KeepAwakeTimesFollowTheirRowsChevron) {
    SettingsSelection selection(root->defaults());
    selection.page.set("tools");
    PreferencesSidebar sidebar(dependencies(selection), true);
    auto* times = sidebar.content()->findChild<QWidget*>("slot:keepAwakeTimes");
    ASSERT_NE(times, nullptr);
    EXPECT_FALSE(times->isVisibleTo(sidebar.content()));
    sidebar.sectionState().showKeepAwakeTimes = true;
    EXPECT_TRUE(times->isVisibleTo(sidebar.content()));
    sidebar.sectionState().showKeepAwakeTimes = false;
    EXPECT_FALSE(times->isVisibleTo(sidebar.content()));
}

TEST_F(SettingsWindow, GroupsAreTitledWithTheDisplaysNames) {
    SettingsSelection selection(root->defaults());
    selection.page.set("resolution");
    PreferencesSidebar sidebar(dependencies(selection), true);
    std::vector<std::string> titles;
    for (auto* w : sidebar.content()->findChildren<QWidget*>())
        if (auto* group = dynamic_cast<SettingsGroup*>(w))
            titles.push_back(group->titleLabel()->text().toStdString());
    // In the display list's order.
    std::vector<std::string> names;
    for (const auto& d : root->displayManager().displays.get()) names.push_back(d->name.get());
    EXPECT_EQ(titles, (std::vector<std::string>{"Built-in Display", "SIM-27U4K", "SIM-24FHD"}));
    EXPECT_EQ(titles, names);
}

TEST_F(SettingsWindow, ShowAndSidebarPicksStoreThePageAndReportEachOpeningOnce) {
    auto window = controller();
    // Before the window exists: the page is shown, stored and reported once.
    window->show("privacy");
    EXPECT_EQ(window->selection().page.get(), "privacy");
    EXPECT_EQ(storedPage(), "privacy");
    EXPECT_EQ(reported, std::vector<std::string>{"privacy"});
    ASSERT_NE(window->sidebar(), nullptr);
    EXPECT_EQ(window->sidebar()->titleLabel()->text().toStdString(), "Privacy");

    // Another page on the open window: one report, not two.
    reported.clear();
    window->show("about");
    EXPECT_EQ(reported, std::vector<std::string>{"about"});
    EXPECT_EQ(storedPage(), "about");
    EXPECT_EQ(window->sidebar()->highlightedRow(), "about");

    // The same page again, and no page: one report each, the stored page unchanged.
    reported.clear();
    window->show("about");
    window->show(std::nullopt);
    EXPECT_EQ(reported, (std::vector<std::string>{"about", "about"}));
    EXPECT_EQ(storedPage(), "about");

    // A sidebar pick stores and reports; picking the shown row does nothing.
    reported.clear();
    window->sidebar()->rowButton("tools")->click();
    EXPECT_EQ(window->selection().page.get(), "tools");
    EXPECT_EQ(storedPage(), "tools");
    EXPECT_EQ(reported, std::vector<std::string>{"tools"});
    window->sidebar()->rowButton("tools")->click();
    EXPECT_EQ(reported, std::vector<std::string>{"tools"});

    // Switching between feedback and updates builds a fresh page each time.
    window->sidebar()->pick("feedback");
    auto* feedback = window->sidebar()->content();
    window->sidebar()->pick("updates");
    EXPECT_NE(window->sidebar()->content(), feedback);
    EXPECT_EQ(composition(*window->sidebar()->content()),
              std::vector<std::string>{"services:updates"});
}

TEST_F(SettingsWindow, TheWindowIsMadeOnceAndClosingHidesItStopsRecordingAndTheDockIcon) {
    auto& m = *root->machine();
    auto& list = static_cast<sim::SimWindowList&>(m.windowList());
    int stops = 0;
    auto stopObserver = root->notifications().addObserver(
        PanelOpenGuard::kStopShortcutRecording, [&stops](const platform::Notification& n) {
            EXPECT_EQ(n.object, nullptr);
            ++stops;
        });
    auto window = controller();
    EXPECT_EQ(window->window(), nullptr);  // nothing before the first show
    EXPECT_EQ(m.workspace().activationPolicy(), platform::ActivationPolicy::accessory);

    window->show("general");
    loop.advance(0.1);
    auto* first = window->window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->size(), QSize(920, 640));
    EXPECT_EQ(first->minimumSize(), QSize(760, 400));
    EXPECT_EQ(m.workspace().activationPolicy(), platform::ActivationPolicy::regular);
    const auto number = list.numberForTitle("settings");
    ASSERT_NE(number, 0u);
    EXPECT_EQ(number, window->windowNumber());
    platform::WindowImage image;
    ASSERT_TRUE(m.windowList().captureWindow(number, image));
    EXPECT_EQ(image.width, 920);
    EXPECT_EQ(image.height, 640);

    first->close();
    loop.advance(0.1);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(m.workspace().activationPolicy(), platform::ActivationPolicy::accessory);
    const auto policies = m.events().ofKind("app.activationPolicy");
    ASSERT_EQ(policies.size(), 2u);
    EXPECT_EQ(policies.back()["policy"], "accessory");
    bool listed = false;
    for (const auto& w : list.all())
        if (w.entry.number == number) listed = w.onScreen;
    EXPECT_FALSE(listed);

    // Reopened: the same window and content, the page kept.
    auto* sidebar = window->sidebar();
    window->show(std::nullopt);
    EXPECT_EQ(window->window(), first);
    EXPECT_EQ(window->sidebar(), sidebar);
    EXPECT_EQ(m.workspace().activationPolicy(), platform::ActivationPolicy::regular);
}

TEST_F(SettingsWindow, TheFrameIsSavedOutsideTheAppsKeysAndComesBack) {
    {
        auto window = controller();
        window->show("general");
        // Centred on the main screen at first.
        const auto screen = root->machine()->screens().screens().front().frame;
        EXPECT_EQ(window->frame().origin.x, std::round((screen.size.width - 920) / 2));
        window->window()->setGeometry(40, 50, 1000, 700);
        window->window()->close();
    }
    const auto saved =
        root->defaults().dictionaryForKey(AdvancedSettingsWindowController::kFrameKey);
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["width"], 1000);
    EXPECT_FALSE(std::string(AdvancedSettingsWindowController::kFrameKey).starts_with("lumaren."));
    auto again = controller();
    again->show(std::nullopt);
    EXPECT_EQ(again->window()->geometry(), QRect(40, 50, 1000, 700));
}

TEST_F(SettingsWindow, ThePrivacySwitchStoresTheOptOut) {
    std::vector<bool> told;
    SettingsSelection selection(root->defaults());
    selection.page.set("privacy");
    auto deps = dependencies(selection);
    deps.setTelemetryEnabled = [&told](bool on) { told.push_back(on); };
    PreferencesSidebar sidebar(std::move(deps), false);
    auto* row = sidebar.content()->findChild<CenteredToggle*>("privacySwitch");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->title().toStdString(), "Share anonymous usage data");
    EXPECT_TRUE(row->isOn());
    row->toggle()->click();
    EXPECT_TRUE(root->defaults().boolForKey(PreferencesSidebar::kTelemetryDisabled));
    row->toggle()->click();
    EXPECT_FALSE(root->defaults().boolForKey(PreferencesSidebar::kTelemetryDisabled));
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
}

// The reset as the running app wires it: the confirmation, then the quit with its question.
struct SettingsResetting : SettingsWindow {
    std::filesystem::path file() { return platform::UserDefaults::defaultFile(); }
    std::string bytes() {
        root->defaults().flush();
        return lumaren::testing::readFile(file());
    }
    void seed() {
        auto& d = root->defaults();
        d.setString(SettingsSelection::kPageKey, "advanced");
        d.setBool("lumaren.telemetryDisabled", true);
        d.setDouble("lumaren.brightness.uuid.ABC", 40);
        d.setBool("lumaren.fineKeys", true);
        d.setString("language", "de");
        d.setObject(AdvancedSettingsWindowController::kFrameKey, {{"x", 1}});
    }
    // Opens the advanced page through the root and asks to reset.
    QMessageBox* openConfirmation() {
        root->appDelegate().startDisplayServices();
        loop.advance(3);
        root->settingsWindow().show("advanced");
        loop.advance(1);
        auto* sidebar = root->settingsWindow().sidebar();
        if (!sidebar) return nullptr;
        auto* button = sidebar->content()->findChild<QPushButton*>("resetSettings");
        if (!button) return nullptr;
        // As a person asks: a press on the button where the machine lists it.
        if (!roottest::pressOn(loop, *root->machine(), *button)) return nullptr;
        auto* question = sidebar->resetConfirmation();
        if (!question) return nullptr;
        EXPECT_TRUE(question->isVisible());
        EXPECT_EQ(question->text().toStdString(), "Reset Settings?");
        return question;
    }
    void confirm(QMessageBox* question) {
        auto* destroy = question->findChild<QAbstractButton*>("confirmReset");
        ASSERT_NE(destroy, nullptr);
        roottest::pressOn(loop, *root->machine(), *destroy);
    }
};

TEST_F(SettingsResetting, AConfirmedQuitRemovesTheAppsKeysButTheOptOut) {
    seed();
    alerts->answer = 0;
    auto* question = openConfirmation();
    ASSERT_NE(question, nullptr);
    confirm(question);
    EXPECT_EQ(alerts->asked, 1);
    EXPECT_EQ(exits, std::vector<int>{0});
    root.reset();
    platform::Activity::waitQuiescent();
    auto stored = platform::UserDefaults::parse(lumaren::testing::readFile(file()));
    ASSERT_TRUE(stored);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *stored) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{AdvancedSettingsWindowController::kFrameKey,
                                              "language", "lumaren.telemetryDisabled"}));
}

// The quit question is still up when the reset has asked for it: the keys go once it is
// answered with Quit.
TEST_F(SettingsResetting, TheKeysGoOnceTheQuitQuestionIsAnsweredWithQuit) {
    seed();
    alerts->held = true;
    auto* question = openConfirmation();
    ASSERT_NE(question, nullptr);
    confirm(question);
    ASSERT_EQ(alerts->up.size(), 1u);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(root->defaults().objectExists("lumaren.fineKeys"));
    std::exchange(alerts->up, {}).front()(0);
    EXPECT_EQ(exits, std::vector<int>{0});
    root.reset();
    platform::Activity::waitQuiescent();
    auto stored = platform::UserDefaults::parse(lumaren::testing::readFile(file()));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->count("lumaren.fineKeys"));
    EXPECT_TRUE(stored->count("lumaren.telemetryDisabled"));
}

TEST_F(SettingsResetting, ADeclinedQuitLeavesTheDefaultsFileByteForByte) {
    seed();
    alerts->answer = 1;
    auto* question = openConfirmation();
    ASSERT_NE(question, nullptr);
    const auto before = bytes();
    confirm(question);
    EXPECT_EQ(alerts->asked, 1);
    EXPECT_TRUE(exits.empty());
    loop.advance(3);
    EXPECT_EQ(bytes(), before);
    // A later quit the user confirms is no reset.
    alerts->answer = 0;
    root->appDelegate().terminate();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(root->defaults().objectExists("lumaren.fineKeys"));
}

TEST_F(SettingsResetting, CancellingTheConfirmationOnlyClosesIt) {
    seed();
    auto* question = openConfirmation();
    ASSERT_NE(question, nullptr);
    ASSERT_NE(question->escapeButton(), nullptr);
    EXPECT_EQ(question->escapeButton()->text(), "Cancel");
    ASSERT_TRUE(roottest::pressOn(loop, *root->machine(), *question->escapeButton()));
    EXPECT_EQ(alerts->asked, 0);
    EXPECT_TRUE(root->defaults().objectExists("lumaren.fineKeys"));
    EXPECT_EQ(root->settingsWindow().sidebar()->resetConfirmation(), nullptr);
}

// The confirmation shows the app's icon and marks its reset button as the destructive one.
TEST_F(SettingsResetting, TheConfirmationShowsTheAppIconAndADestructiveButton) {
    auto* question = openConfirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_FALSE(question->iconPixmap().isNull());
    auto* destroy = question->findChild<QAbstractButton*>("confirmReset");
    ASSERT_NE(destroy, nullptr);
    EXPECT_EQ(destroy->palette().color(QPalette::ButtonText), AlertLook::destructiveColor());
    EXPECT_NE(question->defaultButton(), destroy);
    // The question in bold over plain buttons: no stock icon on Cancel.
    auto* title = question->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->font().bold());
    for (auto* button : question->buttons())
        EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
    ASSERT_TRUE(roottest::pressOn(loop, *root->machine(), *question->escapeButton()));
}

// The confirmation is a sheet of the settings window, as the machine lists it: a layer above
// the window and modal to it alone. A press on the window under it goes nowhere (the machine
// keeps it from the window: no page turns and the window is not made key), while the menu-bar
// item still opens the panel; answered, the window takes presses again.
TEST_F(SettingsResetting, TheConfirmationIsASheetOfTheWindowThatKeepsItsPressesAlone) {
    auto* question = openConfirmation();
    ASSERT_NE(question, nullptr);
    auto& machine = *root->machine();
    const auto sheet = roottest::listedWindow(machine, "sheet");
    ASSERT_TRUE(sheet && sheet->element("Reset Settings?") && sheet->element("Cancel"));
    EXPECT_FALSE(roottest::listedWindow(machine, "alert"));
    const auto settings = roottest::listedWindow(machine, "settings");
    ASSERT_TRUE(settings);
    std::map<std::uint32_t, int> layers;
    for (const auto& w : static_cast<sim::SimWindowList&>(machine.windowList()).all())
        layers[w.entry.number] = w.entry.layer;
    EXPECT_EQ(layers[sheet->number], layers[settings->number] + 1);

    const auto general = settings->middleOf("General");
    ASSERT_TRUE(general);
    const auto blockedBefore = machine.events().ofKind("mouse.blocked").size();
    machine.windowList().makeKey(0);
    ASSERT_TRUE(roottest::pressAt(loop, machine, *general));
    advance(0.5);
    EXPECT_EQ(root->settingsWindow().selection().page.get(), "advanced");
    EXPECT_EQ(machine.windowList().keyWindow(), 0u);
    const auto blocked = machine.events().ofKind("mouse.blocked");
    ASSERT_EQ(blocked.size(), blockedBefore + 2);  // the press and its release
    EXPECT_EQ(blocked.back()["window"], settings->number);

    ASSERT_TRUE(machine.clickItem("1", "", false, 0, false));
    advance(1);
    EXPECT_TRUE(root->panelController()->isPanelShown()) << "the item's press was kept too";
    ASSERT_TRUE(machine.clickItem("1", "", false, 0, false));
    advance(1);

    ASSERT_TRUE(roottest::pressOn(loop, machine, *question->escapeButton()));
    advance(0.5);
    EXPECT_FALSE(roottest::listedWindow(machine, "sheet"));
    ASSERT_TRUE(roottest::pressAt(loop, machine, *general));
    advance(0.5);
    EXPECT_EQ(root->settingsWindow().selection().page.get(), "general");
    EXPECT_EQ(machine.events().ofKind("mouse.blocked").size(), blockedBefore + 2);
}

// The first widget of a class under `root` (classes without their own meta-object included).
template <class W>
W* firstOf(QWidget* root) {
    for (auto* w : root->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<W*>(w)) return found;
    return nullptr;
}

// The settings window as the app makes it, clicked where a person clicks: through the simulated
// machine's mouse, on the elements the window lists for the system's tools.
struct SettingsWindowClicks : SettingsWindow {
    void SetUp() override {
        SettingsWindow::SetUp();
        root->appDelegate().startDisplayServices();
        loop.advance(3);
        settle();
    }
    sim::SimWindowList& list() {
        return static_cast<sim::SimWindowList&>(root->machine()->windowList());
    }
    // A person's click on the first element of that name in the window named `window`, through
    // the machine's mouse, and what it sets off; false when the window or the element is not
    // listed.
    bool pressNamed(const std::string& window, const std::string& name) {
        if (!roottest::pressNamed(loop, *root->machine(), window, name)) return false;
        loop.advance(0.1);
        settle();
        return true;
    }
    AdvancedDisplaysTab* displaysTab() {
        auto* sidebar = root->settingsWindow().sidebar();
        return sidebar ? firstOf<AdvancedDisplaysTab>(sidebar->content()) : nullptr;
    }
    // Opens the window on the Displays page, as a person left it: the strip of its three displays.
    std::vector<std::shared_ptr<DisplayInfo>> openOnDisplaysPage() {
        root->defaults().setString(SettingsSelection::kPageKey, "displays");
        root->settingsWindow().show(std::nullopt);
        settle();
        auto* tab = displaysTab();
        EXPECT_NE(tab, nullptr);
        if (!tab) return {};
        auto strip = tab->model().strip();
        EXPECT_EQ(strip.size(), 3u);
        return strip;
    }
    // The chosen display's page under the strip shows its resolution and connection sections.
    void expectDisplayPageOf(const std::string& name) {
        auto* tab = displaysTab();
        ASSERT_NE(tab, nullptr);
        auto* page = dynamic_cast<AdvancedDisplayPage*>(tab->displayPage());
        ASSERT_NE(page, nullptr) << "nothing under the strip";
        EXPECT_EQ(page->model().display->name.get(), name);
        EXPECT_EQ(page->page(), "displays");
        EXPECT_NE(page->section(displaypage::Section::resolution), nullptr);
        EXPECT_NE(page->section(displaypage::Section::connection), nullptr);
        EXPECT_NE(page->resolutionPicker(), nullptr);
        EXPECT_NE(page->mainDisplaySwitch(), nullptr);
    }
};

TEST_F(SettingsWindowClicks, TheSidebarsDisplaysRowShowsTheLeftmostDisplaysPage) {
    root->settingsWindow().show("general");
    ASSERT_TRUE(pressNamed("settings", "Displays"));
    EXPECT_EQ(root->settingsWindow().selection().page.get(), "displays");
    ASSERT_NE(displaysTab(), nullptr);
    const auto strip = displaysTab()->model().strip();
    ASSERT_EQ(strip.size(), 3u);
    expectDisplayPageOf(strip.front()->name.get());
}

TEST_F(SettingsWindowClicks, AClickOnADisplayPictureShowsThatDisplaysPage) {
    const auto strip = openOnDisplaysPage();
    ASSERT_EQ(strip.size(), 3u);
    expectDisplayPageOf(strip.front()->name.get());
    for (const auto& display : {strip[1], strip[2], strip[0]}) {
        ASSERT_TRUE(pressNamed("settings", display->name.get())) << display->name.get();
        expectDisplayPageOf(display->name.get());
    }
}

TEST_F(SettingsWindowClicks, ArrangeOpensItsSheetAsAWindowOfItsOwnAndDoneClosesIt) {
    root->defaults().setString(SettingsSelection::kPageKey, "displays");
    root->settingsWindow().show(std::nullopt);
    ASSERT_TRUE(pressNamed("settings", "Arrange…"));
    ASSERT_NE(displaysTab(), nullptr);
    ASSERT_TRUE(displaysTab()->arranging());
    // Listed for the system's tools, over the window it belongs to, with the editor inside.
    const auto sheet = list().numberForTitle("sheet");
    ASSERT_NE(sheet, 0u);
    EXPECT_EQ(root->settingsWindow().published()->childWindows().size(), 1u);
    const auto elements = list().windowElements(sheet);
    EXPECT_TRUE(std::any_of(elements.begin(), elements.end(),
                            [](const auto& e) { return e.name == "Done"; }));
    EXPECT_NE(firstOf<ArrangementView>(displaysTab()->sheet()), nullptr);
    // While the sheet is open, the window under it takes no clicks.
    const auto page = root->settingsWindow().selection().page.get();
    ASSERT_TRUE(pressNamed("settings", "General"));
    EXPECT_EQ(root->settingsWindow().selection().page.get(), page);

    ASSERT_TRUE(pressNamed("sheet", "Done"));
    EXPECT_FALSE(displaysTab()->arranging());
    settle();
    bool shown = false;
    for (const auto& w : list().all())
        if (w.entry.number == sheet) shown = w.onScreen;
    EXPECT_FALSE(shown);
    ASSERT_TRUE(pressNamed("settings", "General"));
    EXPECT_EQ(root->settingsWindow().selection().page.get(), "general");
}

// The page is made again in the new look; what a person set on it stays: the display picked
// and the open arrangement sheet.
TEST_F(SettingsWindowClicks, ALookSwitchKeepsThePickAndTheOpenSheet) {
    const auto strip = openOnDisplaysPage();
    ASSERT_EQ(strip.size(), 3u);
    ASSERT_TRUE(pressNamed("settings", strip[2]->name.get()));
    ASSERT_TRUE(pressNamed("settings", "Arrange…"));
    ASSERT_TRUE(displaysTab()->arranging());
    const auto builds = root->settingsWindow().sidebar()->contentBuilds();

    root->machine()->run({"effects", "dark", "on"});
    loop.advance(0.5);
    settle();
    EXPECT_EQ(root->settingsWindow().sidebar()->contentBuilds(), builds + 1);
    EXPECT_TRUE(root->settingsWindow().sidebar()->theme().dark);
    expectDisplayPageOf(strip[2]->name.get());
    ASSERT_TRUE(displaysTab()->arranging());
    EXPECT_EQ(root->settingsWindow().published()->childWindows().size(), 1u);
    ASSERT_TRUE(pressNamed("sheet", "Done"));
    EXPECT_FALSE(displaysTab()->arranging());
}

// A click on Disconnect gives the button the keyboard, and it stays there whatever comes of it:
// refused, on the button the display's page makes again, so that Space presses it again; done,
// the display's page goes with its display and the window keeps the keyboard. No ring goes to
// another control, and Space switches no page.
TEST_F(SettingsWindowClicks, ADisconnectClickLeavesTheKeyboardWhereItWas) {
    const auto ring = [&]() -> FocusRing* {
        for (auto* w : root->settingsWindow().window()->findChildren<QWidget*>())
            if (auto* r = dynamic_cast<FocusRing*>(w)) return r;
        return nullptr;
    };
    const auto page = [&]() -> AdvancedDisplayPage* {
        auto* tab = displaysTab();
        return tab ? dynamic_cast<AdvancedDisplayPage*>(tab->displayPage()) : nullptr;
    };
    const auto disconnects = [&] {
        return root->machine()->events().ofKind("ws.disconnect").size();
    };
    // The window server's answer, on the machine's clock; then the app's to it.
    const auto answered = [&](std::size_t count) {
        const bool came = loop.turnUntil([&] { return disconnects() == count; }, 10);
        loop.advance(1);
        settle();
        return came;
    };
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "done");
        const auto strip = openOnDisplaysPage();
        ASSERT_EQ(strip.size(), 3u);
        ASSERT_TRUE(pressNamed("settings", "SIM-27U4K"));
        ASSERT_TRUE(page());
        const std::string uuid = page()->model().display->displayUUID();
        if (refused) {
            ASSERT_TRUE(root->machine()->setFault("ws.disconnect=fail"));
        }
        const auto before = disconnects();

        ASSERT_TRUE(pressNamed("settings", "Disconnect"));
        ASSERT_TRUE(answered(before + 1));
        ASSERT_TRUE(page());
        EXPECT_EQ(page()->model().display->displayUUID() == uuid, refused);
        if (refused)
            EXPECT_EQ(QApplication::focusWidget(), page()->connectionButton())
                << "the keyboard left the button";
        else
            EXPECT_EQ(QApplication::focusWidget(), root->settingsWindow().window())
                << "the keyboard went to a control";
        ASSERT_TRUE(ring());
        EXPECT_EQ(ring()->target(), nullptr);
        EXPECT_FALSE(ring()->isVisible());

        ASSERT_TRUE(roottest::pressKey(loop, *root->machine(), 49));  // space
        settle();
        EXPECT_EQ(root->settingsWindow().selection().page.get(), "displays");
        if (refused) {
            EXPECT_TRUE(answered(before + 2)) << "Space did not press Disconnect";
        }
        root->machine()->clearFault("ws.disconnect");
    }
}

// A disconnect the window server holds up shows on the display's page as long as it runs, on
// the page made again meanwhile too (a display plugged or unplugged publishes the list again):
// its button stays disabled and drawn so, and a press on it, by the mouse or by Space with the
// keyboard the window holds for it, starts nothing; the control socket's disconnect of the
// same display meanwhile waits for it and answers what it came to. Once it ends, refused, the
// button made again is enabled, says why and has the keyboard back.
TEST_F(SettingsWindowClicks, ADisconnectStillRunningShowsOnThePageMadeAgain) {
    struct Case {
        const char* what;
        std::vector<std::string> unplug;
        bool pressWithSpace;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"done, a display plugged meanwhile", {}, false, std::nullopt},
        // The window server refuses at the end: nothing else would be left to look at.
        {"refused, the others unplugged meanwhile",
         {"int", "ext1080"},
         true,
         "Refusing to disconnect: it would leave no active display."},
    };
    const auto page = [&]() -> AdvancedDisplayPage* {
        auto* tab = displaysTab();
        return tab ? dynamic_cast<AdvancedDisplayPage*>(tab->displayPage()) : nullptr;
    };
    const auto disconnects = [&] {
        return root->machine()->events().ofKind("ws.disconnect").size();
    };
    const auto look = [](QWidget* w) { return w->grab().toImage(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != &cases.front()) {
            TearDown();
            SetUp();
        }
        ASSERT_EQ(openOnDisplaysPage().size(), 3u);
        ASSERT_TRUE(pressNamed("settings", "SIM-27U4K"));
        ASSERT_TRUE(page() && page()->connectionButton());
        const std::string uuid = page()->model().display->displayUUID();
        const QImage idle = look(page()->connectionButton());
        ASSERT_TRUE(root->machine()->setFault("ws.disconnect@ext4k=delay:3"));

        ASSERT_TRUE(pressNamed("settings", "Disconnect"));
        loop.advance(0.5);
        settle();
        ASSERT_TRUE(page());
        EXPECT_TRUE(page()->model().connectionBusy());
        EXPECT_FALSE(page()->connectionButton()->isEnabled());
        const QImage busy = look(page()->connectionButton());
        EXPECT_TRUE(busy != idle) << "drawn as an idle button";

        const auto socket = displaytest::run(
            loop, root->controlServer().response(R"({"command":"disconnectDisplay","display":2})"));
        const int builds = root->settingsWindow().sidebar()->contentBuilds();
        if (c.unplug.empty()) {
            ASSERT_TRUE(root->machine()->plug("1080"));
        }
        for (const auto& key : c.unplug) ASSERT_TRUE(root->machine()->unplug(key));
        loop.advance(0.5);
        settle();
        ASSERT_GT(root->settingsWindow().sidebar()->contentBuilds(), builds)
            << "no page made again";
        ASSERT_TRUE(page());
        ASSERT_EQ(page()->model().display->displayUUID(), uuid);
        EXPECT_TRUE(page()->model().connectionBusy());
        EXPECT_FALSE(page()->connectionButton()->isEnabled()) << "the page made again forgot it";
        EXPECT_TRUE(look(page()->connectionButton()) == busy) << "drawn otherwise than before";
        if (c.pressWithSpace) {
            ASSERT_TRUE(roottest::pressKey(loop, *root->machine(), 49));
            settle();
        } else {
            ASSERT_TRUE(pressNamed("settings", "Disconnect"));
        }
        EXPECT_EQ(disconnects(), 0u);

        // The window server answers 3 s after it was asked, on the machine's clock.
        ASSERT_TRUE(loop.turnUntil([&] { return disconnects() == 1; }, 10));
        loop.advance(1);
        settle();
        ASSERT_TRUE(socket->value);
        const auto answer = nlohmann::json::parse(*socket->value);
        EXPECT_EQ(answer.value("ok", false), !c.refusal) << answer;
        EXPECT_EQ(root->connectionErrors().message(uuid), c.refusal);
        EXPECT_EQ(root->displayToggle().isDisconnected(uuid), !c.refusal);
        loop.advance(1);
        settle();
        EXPECT_EQ(disconnects(), 1u) << "a second disconnect went to the window server";
        ASSERT_TRUE(page());
        EXPECT_FALSE(page()->model().connectionBusy());
        EXPECT_TRUE(page()->connectionButton()->isEnabled());
        if (c.refusal) {
            EXPECT_EQ(answer.value("error", ""), *c.refusal);
            EXPECT_EQ(page()->model().display->displayUUID(), uuid);
            EXPECT_TRUE(look(page()->connectionButton()) != busy) << "still drawn busy";
            EXPECT_EQ(page()->connectionRow()->detail().toStdString(), *c.refusal);
            EXPECT_EQ(QApplication::focusWidget(), page()->connectionButton())
                << "the keyboard did not come back to the button";
        } else {
            // The display is out: the page is another display's.
            EXPECT_NE(page()->model().display->displayUUID(), uuid);
        }
        root->machine()->clearFault("ws.disconnect@ext4k");
    }
}

TEST_F(SettingsWindow, GoldenSidebar) {
    root->registerPanelViews();
    auto* snapshot = root->settingsSnapshot();
    auto view = snapshot->settingsSnapshotView("general");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->width(), 920);
    EXPECT_TRUE(GoldenImage::matches(*view, "settings-sidebar"));
}

// Every page in the General page's cards, showing its controls and no caption of its own: the
// privacy switch with its title alone, the two Advanced buttons and the diagnostics (the copy
// button with its help), the feedback form's two fields and its button without labels or a line
// of guidance, the Extra Brightness page's display groups alone; and the keys' card filled as
// every other card, light and dark.
TEST_F(SettingsWindow, EveryPageSitsInCardsWithNoCaptionsOfItsOwn) {
    root->registerPanelViews();
    const auto inCard = [](QWidget* w) {
        for (auto* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
            if (dynamic_cast<SettingsFormBox*>(p)) return true;
        return false;
    };
    const auto inDisplayGroup = [](QWidget* w, QWidget* page) {
        for (auto* p = w->parentWidget(); p && p != page; p = p->parentWidget())
            if (p->objectName().startsWith(QStringLiteral("display-"))) return true;
        return false;
    };
    const auto centreY = [](QWidget* w) { return w->mapToGlobal(w->rect().center()).y(); };
    const auto page = [this](const char* name) {
        auto view = root->settingsSnapshot()->settingsSnapshotView(name);
        if (view) {
            view->show();
            QCoreApplication::sendPostedEvents();
            loop.advance(1);
        }
        return view;
    };
    const std::string help =
        "Copies versions, displays and the last 30 minutes of Lumaren's log to the clipboard, "
        "for a bug report.";
    const struct {
        const char* page;
        // The texts the page shows outside its display groups: labels and buttons, sorted.
        std::vector<std::string> texts;
    } cases[] = {
        {"privacy", {"Share anonymous usage data"}},
        {"advanced", {help, "Copy Debug Info", "Recover Displays", "Reset Settings…"}},
        {"feedback", {"Send"}},
        {"xdr", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        auto view = page(c.page);
        ASSERT_NE(view, nullptr);
        auto* sidebar = view->findChild<PreferencesSidebar*>();
        ASSERT_NE(sidebar, nullptr);
        QWidget* content = sidebar->content();
        ASSERT_NE(content, nullptr);
        std::vector<std::string> texts;
        for (auto* w : content->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(view.get()) || inDisplayGroup(w, content)) continue;
            QString text;
            if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
            if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
            if (!text.isEmpty()) texts.push_back(text.toStdString());
        }
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(texts, c.texts);
    }
    {
        auto view = page("privacy");
        auto* row = view->findChild<CenteredToggle*>(QStringLiteral("privacySwitch"));
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(inCard(row));
        // The switch stands beside its title, not below it.
        EXPECT_LE(std::abs(centreY(row->toggle()) - centreY(row->findChild<QLabel*>("title"))), 2);
    }
    {
        auto view = page("advanced");
        for (const char* name : {"recoverDisplays", "resetSettings"}) {
            auto* button = view->findChild<QPushButton*>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(inCard(button)) << name;
        }
    }
    {
        auto view = page("feedback");
        auto* email = view->findChild<QLineEdit*>();
        ASSERT_NE(email, nullptr);
        EXPECT_TRUE(inCard(email));
        EXPECT_EQ(email->placeholderText(), "Email");
        auto* message = view->findChild<QPlainTextEdit*>();
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(inCard(message));
        EXPECT_EQ(message->placeholderText(), "Message");
    }
    for (const bool dark : {false, true}) {
        root->machine()->screenEffects().setDarkLegacy(dark);
        loop.advance(0.5);
        auto view = page("brightness");
        ASSERT_NE(view, nullptr);
        AdvancedKeyboardTab* keys = nullptr;
        for (auto* w : view->findChildren<QWidget*>())
            if (auto* k = dynamic_cast<AdvancedKeyboardTab*>(w)) keys = k;
        ASSERT_NE(keys, nullptr);
        const QImage picture = keys->grab().toImage();
        EXPECT_EQ(picture.pixelColor(6, picture.height() / 2), SettingsGroup::fill(Theme{dark}))
            << (dark ? "dark" : "light");
    }
}

// At the window's smallest size the sidebar and the page scroll: each with a thin bar laid over
// its edge, as the panel's column scrolls, not the toolkit's bar with arrow buttons beside it.
TEST_F(SettingsWindow, ScrollBarsAreThinAndLieOverWhatTheyScroll) {
    auto* window = openAtItsSmallestSize("brightness");
    ASSERT_NE(window, nullptr);
    QCoreApplication::sendPostedEvents();
    loop.advance(0.5);
    QCoreApplication::sendPostedEvents();
    int shown = 0;
    for (auto* area : window->findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisibleTo(window)) continue;
        SCOPED_TRACE(area->objectName().toStdString());
        // What scrolls takes the whole area: no bar beside it.
        EXPECT_EQ(area->viewport()->size(), area->size());
        for (auto* bar : area->findChildren<QScrollBar*>()) {
            if (!bar->isVisibleTo(window) || bar->parentWidget() != area) continue;
            ++shown;
            EXPECT_LE(bar->orientation() == Qt::Vertical ? bar->width() : bar->height(), 8);
            EXPECT_TRUE(area->rect().contains(bar->geometry()));
        }
    }
    EXPECT_GE(shown, 2) << "the sidebar's and the page's bars at the smallest size";
}

// The wheel over the page, as a person turns it through the machine: the page scrolls, its
// text is listed higher by as much, and the opposite turn puts it back.
TEST_F(SettingsWindow, TheMachinesWheelScrollsThePageAndTheOppositeTurnPutsItBack) {
    auto* window = openAtItsSmallestSize("brightness");
    ASSERT_NE(window, nullptr);
    auto& machine = *root->machine();
    lumaren::testing::settle(loop);
    auto* page = window->findChild<QAbstractScrollArea*>("pageScroll");
    ASSERT_TRUE(page);
    auto* bar = page->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "no room to scroll";
    ASSERT_EQ(bar->value(), 0);
    // The text nearest the middle of the page, in view before the turn and after it.
    const QPoint middle = page->viewport()->mapTo(window, page->viewport()->rect().center());
    const auto wheel = [&](double notches) {
        return roottest::wheelOver(loop, machine, "settings", *window, *page->viewport(), notches);
    };
    QLabel* text = nullptr;
    for (auto* label : page->viewport()->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        const auto distance = [&](QLabel* l) {
            return std::abs(l->mapTo(window, l->rect().center()).y() - middle.y());
        };
        if (!text || distance(label) < distance(text)) text = label;
    }
    ASSERT_TRUE(text);
    const auto before = roottest::listedAs(loop, machine, *text);
    ASSERT_TRUE(before);

    ASSERT_TRUE(wheel(-1));
    lumaren::testing::settle(loop);
    const int scrolled = bar->value();
    EXPECT_GT(scrolled, 0);
    const auto after = roottest::listedAs(loop, machine, *text);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->second.frame.origin.y, before->second.frame.origin.y - scrolled);

    ASSERT_TRUE(wheel(1));
    lumaren::testing::settle(loop);
    EXPECT_EQ(bar->value(), 0);
    const auto back = roottest::listedAs(loop, machine, *text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->second.frame, before->second.frame);
}

TEST_F(SettingsWindow, GoldenToolsAndAdvancedPages) {
    root->registerPanelViews();
    for (const char* page : {"tools", "advanced"}) {
        auto view = root->settingsSnapshot()->settingsSnapshotView(page);
        ASSERT_NE(view, nullptr);
        loop.advance(1);
        EXPECT_TRUE(GoldenImage::matches(*view, std::string("settings-") + page)) << page;
    }
}

}  // namespace
}  // namespace lumaren
