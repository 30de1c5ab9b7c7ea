// The colour views as widgets: the screen colour picker through its buttons against the sim's
// sampler and pasteboard, the image adjustment view's sliders and buttons, the profile list and
// the colour-mode pop-up, with their goldens; the root's image adjustment request reaching
// both open views of a display; and the settings page's profile pop-up and the panel's profile
// row naming a display's profile alike.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QSlider>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/color/GammaService.hpp"
#include "LumarenApp/settings/PlatformPasteboardWriter.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/brightness/AdvancedColorModePicker.hpp"
#include "LumarenApp/views/brightness/ColorProfileView.hpp"
#include "LumarenApp/views/brightness/ColourViews.hpp"
#include "LumarenApp/views/brightness/ImageAdjustmentView.hpp"
#include "LumarenApp/views/brightness/SystemColorView.hpp"
#include "LumarenApp/views/modes/CheckmarkRow.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/panel/details/DisplayProfileController.hpp"
#include "LumarenApp/views/settings/AdvancedDisplayPage.hpp"
#include "LumarenApp/views/settings/PreferencesSidebar.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/WorldStore.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using lumaren::testing::GoldenImage;
using Field = ImageAdjustmentModel::Field;

namespace {

constexpr int kWidth = 320;

void fit(QWidget& w) {
    w.resize(kWidth, w.hasHeightForWidth() ? w.heightForWidth(kWidth) : w.sizeHint().height());
    QApplication::processEvents();
}

struct ColourWidgets : ::testing::Test {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" / "defaults.json"};
    platform::NotificationCenter notifications{loop};
    std::shared_ptr<const DisplayInfo::Context> context =
        std::make_shared<const DisplayInfo::Context>(DisplayInfo::Context{
            loop, machine.windowServer(), machine.screens(), defaults, nullptr, nullptr, false});
    std::shared_ptr<DisplayInfo> display = DisplayInfo::make(context, 2);
    RowContext row{&loop, nullptr, {}};
    Theme theme{false};
};

// --- the screen colour picker ---

struct PickerView : ColourWidgets {
    PlatformPasteboardWriter pasteboard{machine.pasteboard()};
    platform::Published<std::vector<std::string>> history{{"#00FF00", "#0000FF", "not a colour"}};
    std::shared_ptr<SystemColorViewModel> vm =
        SystemColorViewModel::make({.loop = loop,
                                    .sampler = &machine.colorSampler(),
                                    .pasteboard = &pasteboard,
                                    .addToHistory = [this](const std::string& hex) {
                                        auto h = history.get();
                                        std::erase(h, hex);
                                        h.insert(h.begin(), hex);
                                        history.set(h);
                                    }});
    SystemColorView view{
        row,
        theme,
        vm,
        {.get = [this] { return history.get(); },
         .subscribe =
             [this](std::function<void()> f) {
                 return history.didChange.connect([f](const std::vector<std::string>&) { f(); });
             }}};

    void pick(const std::string& word) {
        ASSERT_EQ(machine.run({"pick", word}).status, 0);
        for (int i = 0; i < 200 && vm->isSampling.get(); ++i) {
            platform::Activity::waitQuiescent();
            loop.runUntilIdle();
        }
    }
};

}  // namespace

TEST_F(PickerView, APickThroughTheButtonShowsTheValuesAndTheHistoryOpens) {
    fit(view);
    EXPECT_EQ(view.sampleButton()->text(), "Pick Color from Screen");
    view.sampleButton()->click();
    EXPECT_FALSE(view.sampleButton()->isEnabled());
    EXPECT_EQ(view.sampleButton()->text(), "Click anywhere on the screen to pick a color\u2026");
    pick("#FF8000");
    EXPECT_TRUE(view.sampleButton()->isEnabled());
    EXPECT_EQ(history.get().front(), "#FF8000");
    EXPECT_FALSE(view.historyShown());
    view.historyToggle()->click();
    EXPECT_TRUE(view.historyShown());
    fit(view);

    // The RGB row's copy button copies its whole text.
    auto* copy = view.findChild<QPushButton*>("", Qt::FindChildrenRecursively);
    for (auto* b : view.findChildren<QPushButton*>())
        if (b->accessibleName() == "Copy RGB") copy = b;
    copy->click();
    EXPECT_EQ(machine.pasteboard().text(), "R:255 G:128 B:0");
    EXPECT_TRUE(GoldenImage::matches(view, "colour-picker-picked"));
}

TEST_F(PickerView, CancelThroughTheSamplerKeepsTheDashesAndEnablesTheButton) {
    view.sampleButton()->click();
    pick("cancel");
    EXPECT_TRUE(view.sampleButton()->isEnabled());
    EXPECT_EQ(vm->hexValue.get(), "--");
    for (auto* b : view.findChildren<QPushButton*>())
        if (b->accessibleName().startsWith("Copy ")) {
            EXPECT_TRUE(b->isHidden());
        }
}

// --- the image adjustment view ---

namespace {

struct ImageView : ColourWidgets {
    std::optional<GammaAdjustment> saved;
    int sets = 0;
    std::shared_ptr<ImageAdjustmentModel> model = ImageAdjustmentModel::make(
        {.loop = loop,
         .notifications = notifications,
         .set =
             [this](const GammaAdjustment& a, const DisplayInfo& d) {
                 ++sets;
                 saved = a.isNeutral() ? std::nullopt : std::optional(a);
                 notifications.post(GammaService::kDidChange, nullptr, {{"uuid", d.displayUUID()}});
             },
         .apply = {},
         .saved = [this](const std::string&) { return saved; }},
        display);
    ImageAdjustmentView view{row, theme, model};
};

}  // namespace

TEST_F(ImageView, ADragSendsOnceOnReleaseAndTheLabelLightsFor400ms) {
    fit(view);
    auto* contrast = view.slider(Field::contrast);
    contrast->setSliderDown(true);
    contrast->setValue(200);
    contrast->setValue(376);
    EXPECT_EQ(sets, 0);
    EXPECT_EQ(view.valueLabel(Field::contrast)->text(), "+37%");
    contrast->setSliderDown(false);
    EXPECT_EQ(sets, 1);
    EXPECT_EQ(saved->contrast, 37.6);
    EXPECT_EQ(view.valueLabel(Field::contrast)->palette().color(QPalette::WindowText),
              theme.tint(Theme::Tint::blue));
    loop.advance(0.4);
    EXPECT_EQ(view.valueLabel(Field::contrast)->palette().color(QPalette::WindowText),
              theme.secondary());

    auto* q = view.quantizationSlider();
    q->setSliderDown(true);
    q->setValue(255);
    EXPECT_EQ(view.quantizationLabel()->text(), "255");
    q->setValue(256);
    EXPECT_EQ(view.quantizationLabel()->text(), "\u221E");
    q->setSliderDown(false);
    EXPECT_EQ(sets, 2);
    EXPECT_TRUE(GoldenImage::matches(view, "image-adjustment-live"));
}

TEST_F(ImageView, PausedShowsResumeAndResetClearsThePause) {
    model->setValue(Field::gGain, -20);
    view.pauseButton()->click();
    EXPECT_EQ(view.pauseButton()->text(), "Resume Adjustments");
    fit(view);
    EXPECT_TRUE(GoldenImage::matches(view, "image-adjustment-paused"));
    view.resetButton()->click();
    EXPECT_EQ(view.pauseButton()->text(), "Pause Adjustments");
    EXPECT_EQ(view.valueLabel(Field::gGain)->text(), "0%");
}

// In the panel the view sits 8 points in from the block's 308: each button keeps its whole
// title and symbol there, in both of the pause button's states.
TEST_F(ImageView, TheButtonsKeepTheirTitlesAtThePanelsWidth) {
    for (bool paused : {false, true}) {
        if (paused) view.pauseButton()->click();
        EXPECT_LE(view.minimumSizeHint().width(), 300);
        view.resize(300, view.heightForWidth(300));
        view.show();
        QApplication::processEvents();
        for (auto* b : {view.invertButton(), view.pauseButton(), view.resetButton()}) {
            const QRect frame(b->mapTo(&view, QPoint(0, 0)), b->size());
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
            EXPECT_TRUE(view.rect().contains(frame)) << b->text().toStdString();
            EXPECT_FALSE(b->icon().isNull()) << b->text().toStdString();
        }
    }
}

// --- the profile list ---

namespace {

ICCProfile namedProfile(std::string name) {
    return {name, name, "/Library/ColorSync/Profiles/" + name + ".icc", "RGB", "mntr"};
}

struct ProfileView : ColourWidgets {
    std::vector<ICCProfile> listed{namedProfile("Adobe RGB (1998)"), namedProfile("Display P3"),
                                   namedProfile("sRGB IEC61966-2.1")};
    bool refuse = false;
    static platform::Task<std::vector<ICCProfile>> later(std::vector<ICCProfile> list) {
        co_await platform::sleepFor(0.5);
        co_return list;
    }
    std::shared_ptr<ColorProfileModel> model = ColorProfileModel::make(
        {.loop = loop,
         .enumerate = [this](std::string) { return later(listed); },
         .currentProfile =
             [](platform::DisplayID) {
                 return std::optional<std::string>("/Library/ColorSync/Profiles/Display P3.icc");
             },
         .applyProfile = [this](const ICCProfile&, platform::DisplayID) { return !refuse; }},
        display);
};

}  // namespace

TEST_F(ProfileView, LoadingThenMarkedThenAFailedSwitchWithItsErrorLine) {
    ColorProfileView view(row, theme, model);
    loop.runUntilIdle();
    fit(view);
    EXPECT_TRUE(view.loadingLine()->isVisibleTo(&view));
    EXPECT_TRUE(GoldenImage::matches(view, "profile-list-loading"));

    loop.advance(0.5);
    fit(view);
    ASSERT_EQ(view.rows().size(), 3u);
    EXPECT_TRUE(view.rows()[1]->isSelected());
    EXPECT_TRUE(GoldenImage::matches(view, "profile-list-marked"));

    refuse = true;
    model->select(listed[2]);
    loop.runUntilIdle();  // the colour system answers off the main loop
    fit(view);
    EXPECT_TRUE(view.rows()[1]->isSelected());
    EXPECT_EQ(view.errorLine()->text(), "Failed to apply. Please try again.");
    EXPECT_TRUE(GoldenImage::matches(view, "profile-list-error"));
    loop.advance(3.0);
    EXPECT_FALSE(view.errorLine()->isVisibleTo(&view));
}

// --- the colour-mode pop-up ---

TEST_F(ColourWidgets, TheColourModePickerListsAutomaticAndTheModesAndSwitchesOnAPick) {
    auto mode = [](std::uint64_t id, int depth, std::string cm) {
        return DisplayColorMode{id, 3840, 2160, 60, depth, std::move(cm), "SDR", false};
    };
    DisplayColorModeSnapshot modes{
        mode(1, 10, "RGB_FullRange"),
        {mode(1, 10, "RGB_FullRange"), mode(2, 8, "RGB_FullRange"), mode(3, 8, "RGB_LimitedRange"),
         mode(4, 10, "YCbCr444_LimitedRange")}};
    std::vector<std::uint64_t> asked;
    auto controller = DisplayColorModeController::make(
        {.loop = loop,
         .snapshot = [&](const DisplayInfo&) { return std::optional(modes); },
         .hasPreferredMode = [](const std::string&) { return false; },
         .selectMode = [&](DisplayColorMode m,
                           std::shared_ptr<DisplayInfo>) -> DisplayColorModeController::Result {
             asked.push_back(m.id);
             auto s = modes;
             s.current = m;
             co_return s;
         },
         .useAutomaticMode = {}},
        display);
    controller->reload();
    AdvancedColorModePicker picker(row, theme, controller);
    fit(picker);
    ASSERT_EQ(picker.menu()->count(), 5);
    EXPECT_EQ(picker.menu()->itemText(0), "Automatic");
    EXPECT_EQ(picker.menu()->itemText(4), "YCbCr 4:4:4, Limited Range, 10-bit");
    EXPECT_EQ(picker.menu()->currentIndex(), 0);
    EXPECT_TRUE(GoldenImage::matches(picker, "colour-mode-picker"));

    picker.menu()->activated(3);
    loop.runUntilIdle();
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(picker.menu()->currentIndex(), 3);
}

// --- through the app ---

namespace {

// The app's root on the default world, its platform open; its background work has finished
// before the next test.
class ColourViewsInApp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root->openPlatform()); }
    void TearDown() override {
        root.reset();
        platform::Activity::waitQuiescent();
    }

    std::shared_ptr<DisplayInfo> display(platform::DisplayID id) {
        for (const auto& d : root->displayManager().displays.get())
            if (d->displayID == id) return d;
        return nullptr;
    }
    // Turns the loop in small steps, letting background work land, until `done` holds (at most
    // five seconds of the loop's time).
    template <class Done>
    void advanceUntil(Done done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            platform::Activity::waitQuiescent();
            loop.advance(0.01);
        }
    }

    platform::ManualMainLoop loop;
    std::unique_ptr<CompositionRoot> root = std::make_unique<CompositionRoot>(
        loop, CompositionRoot::Options{
                  .environment = {}, .headless = true, .exitLoop = {}, .leaveProcess = [](int) {}});
};

}  // namespace

TEST_F(ColourViewsInApp, AnImageRequestUpdatesBothOpenImageViewsOfTheDisplay) {
    auto& server = root->controlServer();
    loop.advance(5);
    PanelViews views;
    registerColourViews(
        views,
        {.loop = loop, .notifications = root->notifications(), .gamma = &root->gammaService()});
    const auto fourK = display(2);
    ASSERT_TRUE(fourK);

    // The panel's view with the display's kept model, the settings page's with its own.
    PanelViewArgs panelArgs;
    panelArgs.context = RowContext{&loop, nullptr, {}};
    panelArgs.display = fourK;
    panelArgs.controller = views.makeController("image", fourK);
    EXPECT_EQ(panelArgs.controller, views.makeController("image", fourK)) << "kept per display";
    PanelViewArgs pageArgs = panelArgs;
    pageArgs.controller = nullptr;
    std::unique_ptr<QWidget> panel(views.make("ImageAdjustmentView", panelArgs));
    std::unique_ptr<QWidget> page(views.make("ImageAdjustmentView", pageArgs));
    auto* panelView = dynamic_cast<ImageAdjustmentView*>(panel.get());
    auto* pageView = dynamic_cast<ImageAdjustmentView*>(page.get());
    ASSERT_TRUE(panelView && pageView);

    auto request = control::LumarenControlRequest::decode(
        R"({"command":"setImage","display":2,"setting":"contrast","value":12.5})");
    ASSERT_TRUE(request);
    std::optional<control::LumarenControlResponse> response;
    [](auto& server, auto request, auto& out) -> platform::Task<void> {
        out = co_await server.handle(std::move(request));
    }(server, *request, response)
                                                     .detach(loop);
    advanceUntil([&] { return response.has_value(); });
    ASSERT_TRUE(response);
    for (auto* v : {panelView, pageView}) {
        EXPECT_EQ(v->valueLabel(Field::contrast)->text(), "+12%");
        EXPECT_EQ(v->slider(Field::contrast)->value(), 125);
    }
}

// The profile list in the panel's profile block names the picked profile in the block's head at
// once, through the controller the block hands it.
TEST_F(ColourViewsInApp, AProfileSwitchRenamesTheProfileBlocksHead) {
    loop.advance(5);
    (void)root->displayPageServices();  // registers the panel's views
    auto& views = root->panelViews();
    const auto fourK = display(2);
    ASSERT_TRUE(fourK);

    PanelSectionState state;
    PanelViewArgs a;
    a.context = RowContext{&loop, nullptr, {}};
    a.state = &state;
    a.display = fourK;
    a.controller = views.makeController("profile", fourK);
    auto controller = std::static_pointer_cast<DisplayProfileController>(a.controller);
    ASSERT_TRUE(controller);
    controller->reload();
    ASSERT_FALSE(controller->showsPresets());
    std::unique_ptr<QWidget> body(views.make("ProfileBodyBlock", a));
    auto* list = body->findChild<ColorProfileView*>();
    ASSERT_NE(list, nullptr);
    auto& model = list->model();
    advanceUntil([&] { return !model.isLoading.get() && !model.profiles.get().empty(); });
    std::optional<ICCProfile> other;
    for (const auto& p : model.profiles.get())
        if (p.path != model.selectedPath.get().value_or("") &&
            p.name != controller->activeProfileName.get())
            other = p;
    ASSERT_TRUE(other);
    model.select(*other);
    advanceUntil([&] { return controller->activeProfileName.get() == other->name; });
    EXPECT_EQ(controller->activeProfileName.get(), other->name);
}

// Opening the display's image section in the panel puts its saved adjustment back on the
// display; the settings page's view (no section state) does not.
TEST_F(ColourViewsInApp, OpeningTheImageSectionReappliesTheSavedAdjustment) {
    loop.advance(5);
    auto& gamma = root->gammaService();
    PanelViews views;
    registerColourViews(views,
                        {.loop = loop, .notifications = root->notifications(), .gamma = &gamma});
    const auto fourK = display(2);
    ASSERT_TRUE(fourK);
    GammaAdjustment warm;
    warm.contrast = 30;
    gamma.set(warm, *fourK, 0);
    loop.advance(1);
    gamma.removeActiveAdjustment(2);
    loop.advance(1);
    ASSERT_FALSE(gamma.currentAdjustment(2));

    PanelSectionState state;
    PanelViewArgs a;
    a.context = RowContext{&loop, nullptr, {}};
    a.display = fourK;
    std::unique_ptr<QWidget> page(views.make("ImageAdjustmentView", a));
    a.state = &state;
    std::unique_ptr<QWidget> panel(views.make("ImageAdjustmentView", a));
    loop.advance(1);
    EXPECT_FALSE(gamma.currentAdjustment(2));
    state.imageOpenIDs = PanelSectionState::DisplaySet{2};
    loop.advance(1);
    ASSERT_TRUE(gamma.currentAdjustment(2));
    EXPECT_EQ(gamma.currentAdjustment(2)->contrast, 30);
}

// ---- A display's profile, as the settings page and the panel name it ----

namespace {

// The app on the default world with the ultra-wide monitor plugged in from its template, as a
// person meets it: the settings window and the panel opened through the machine's mouse.
struct ProfileNames : roottest::RootFixture {
    static constexpr platform::DisplayID kPlugged = 4;

    void SetUp() override {
        root = roottest::openRoot(loop, sim::defaultWorld(), "profile-names.json");
        ASSERT_TRUE(root);
        root->appDelegate().startDisplayServices();
        root->registerPanelViews();
        advance(3);
        ASSERT_EQ(machine().plug("uw34"), kPlugged);
        advance(3);
    }
    void TearDown() override {
        if (root && root->panelController()) root->panelController()->closePanel(false);
        settle();
        RootFixture::TearDown();
    }
    // Moves the clock on 10 ms at a time, letting background work land between steps, until
    // `done()` holds (at most 5 s).
    template <class F>
    bool advanceUntil(F done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            platform::Activity::waitQuiescent();
            advance(0.01);
        }
        return done();
    }
    // The part of a window's capture where the machine lists one of its elements.
    QImage captured(const roottest::ListedWindow& window, const platform::WindowElement& element) {
        platform::WindowImage image;
        if (!machine().windowList().captureWindow(window.number, image)) return {};
        const QImage whole = QImage::fromData(image.png.data(), int(image.png.size()), "PNG");
        const auto& f = element.frame;
        return whole.copy(QRectF(f.origin.x, f.origin.y, f.size.width, f.size.height).toRect());
    }
    // The plugged display's profile pop-up on the settings window's Colors and Picture page,
    // scrolled into view by the wheel; null when the page has none.
    QComboBox* popUp() {
        root->settingsWindow().show(std::string("colors"));
        advance(1);
        auto* sidebar = root->settingsWindow().sidebar();
        if (!sidebar) return nullptr;
        QComboBox* found = nullptr;
        // The pages have no meta-object of their own: found by their class.
        for (auto* w : sidebar->content()->findChildren<QWidget*>())
            if (auto* page = dynamic_cast<AdvancedDisplayPage*>(w);
                page && page->model().display->displayID == kPlugged)
                found = page->profilePicker();
        const auto window = roottest::listedWindow(machine(), "settings");
        if (!found || !window) return nullptr;
        // Its group is the page's last: the wheel takes the page to its end.
        const platform::Point middle{window->bounds.origin.x + window->bounds.size.width * 0.6,
                                     window->bounds.origin.y + window->bounds.size.height / 2};
        for (int turn = 0; turn < 2; ++turn)
            if (!roottest::wheelAt(loop, machine(), middle, -100)) return nullptr;
        advance(1);
        return found;
    }
    // The panel opened from the menu bar with the plugged display's section open.
    std::optional<roottest::ListedWindow> panel() {
        EXPECT_TRUE(machine().clickItem("1", "", false, 0, false));
        advance(1);  // past the fade, and the first moments a press is not taken
        EXPECT_TRUE(roottest::pressNamed(loop, machine(), "panel", "Display: SIM-34UW, collapsed"));
        advance(1);
        return roottest::listedWindow(machine(), "panel");
    }
};

// Two pictures one above the other, on white.
QImage stacked(const QImage& top, const QImage& bottom) {
    QImage out(std::max(top.width(), bottom.width()), top.height() + bottom.height(),
               QImage::Format_ARGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, top);
    p.drawImage(0, top.height(), bottom);
    return out;
}

}  // namespace

// The settings page's Color Profile pop-up and the panel's Color Profile row name the same
// profile of a display: its factory profile from the moment it is plugged in, the pop-up with
// that entry chosen among the ones its list offers and the panel's list with that row checked.
// Where the profile in force can't be read (its file deleted meanwhile), the pop-up chooses
// nothing and the panel names the colour space the display shows, no entry of the list.
TEST_F(ProfileNames, ThePopUpAndThePanelsRowNameTheSameProfile) {
    struct Row {
        const char* what;
        std::function<void(ProfileNames&)> arrange;
        std::string popUp;   // the entry chosen, none for ""
        const char* golden;  // the pop-up over the panel's row, as captured
    };
    const std::vector<Row> rows = {
        {"its factory profile, from the plug", [](ProfileNames&) {}, "SIM-34UW",
         "profile-names-plugged"},
        {"its factory profile's file deleted",
         [](ProfileNames& f) {
             const auto world = f.machine().world();
             const auto path = world.findKey("uw34")->profiles->factory.at("1");
             EXPECT_TRUE(std::filesystem::remove(sim::WorldFiles::resolve().folder / "root" /
                                                 path.substr(1)));
         },
         "", "profile-names-unreadable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (&row != &rows.front()) {
            TearDown();
            SetUp();
        }
        row.arrange(*this);

        auto* box = popUp();
        ASSERT_TRUE(box);
        ASSERT_TRUE(advanceUntil([&] { return box->count() > 0; }));
        EXPECT_EQ(box->currentText().toStdString(), row.popUp);
        const auto listedBox = roottest::listedAs(loop, machine(), *box);
        ASSERT_TRUE(listedBox);
        const QImage shownBox = captured(listedBox->first, listedBox->second);
        // Its list, opened by a press, offers the entry and not the colour space's name.
        ASSERT_TRUE(roottest::pressOn(loop, machine(), *box));
        const auto list = roottest::listedWindow(machine(), "menu");
        ASSERT_TRUE(list) << "the pop-up's list did not open";
        if (!row.popUp.empty()) {
            EXPECT_TRUE(list->element(row.popUp)) << "not offered";
        }
        EXPECT_FALSE(list->element("sRGB IEC61966-2.1"));
        ASSERT_TRUE(roottest::pressKey(loop, machine(), 53));  // escape closes it
        advance(1);

        const auto shell = panel();
        ASSERT_TRUE(shell);
        const auto* head = shell->element("Color Profile, collapsed");
        ASSERT_TRUE(head) << "the display's section shows no profile row";
        const QImage shownRow = captured(*shell, *head);
        EXPECT_TRUE(GoldenImage::matches(stacked(shownBox, shownRow), row.golden));
        // The row opens the display's list: the same profile checked, or none.
        ASSERT_TRUE(roottest::pressNamed(loop, machine(), "panel", "Color Profile, collapsed"));
        // Loaded (it offers a profile every list has), and open in full.
        ASSERT_TRUE(advanceUntil([&] {
            const auto shown = roottest::listedWindow(machine(), "panel");
            return shown && shown->element("Display P3");
        }));
        advance(1);
        const auto opened = roottest::listedWindow(machine(), "panel");
        ASSERT_TRUE(opened);
        std::vector<std::string> checked;
        for (const auto& e : opened->elements)
            if (e.name.ends_with(", selected")) checked.push_back(e.name);
        EXPECT_EQ(checked, row.popUp.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{row.popUp + ", selected"});
    }
}
