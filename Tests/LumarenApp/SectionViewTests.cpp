// The display headers and the panel's global rows over the composition root's services on the
// simulated machine, on virtual time: what a click does, what springs back, how errors come and
// go; and goldens of every block in both looks.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "LumarenApp/ContrastCheck.hpp"
#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/foundation/ThemedMenu.hpp"
#include "LumarenApp/views/panel/PanelBlockBuilder.hpp"  // with the panel's view registry
#include "LumarenApp/views/panel/SettingSwitchRow.hpp"
#include "LumarenApp/views/panel/sections/EffectsView.hpp"
#include "LumarenApp/views/panel/sections/GlobalRowViews.hpp"
#include "LumarenApp/views/panel/sections/HeaderViews.hpp"
#include "LumarenApp/views/panel/sections/ReconnectViews.hpp"
#include "LumarenApp/views/panel/sections/SectionBits.hpp"
#include "LumarenApp/views/panel/sections/SectionViews.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/TestSupport.hpp"
#include "Support/ViewTestSupport.hpp"

namespace lumaren {
namespace {

using lumaren::testing::GoldenImage;
using lumaren::testing::hover;
using lumaren::testing::sendClickAt;
using platform::DisplayID;

// Clicks 4 points in from the left edge at half the height, so that the row itself gets the click
// and not a control it holds further along.
void clickLeading(QWidget* w) {
    sendClickAt(w, QPoint(4, w->height() / 2));
}

// A stand-in for a view another part of the panel hosts.
class Filler final : public QWidget {
public:
    explicit Filler(int h) : h_(h) {}
    // A fixed hint keeps the hosting block's height independent of what the real view would draw.
    QSize sizeHint() const override { return {308, h_}; }

private:
    int h_;
};

// Opens the composition root on a simulated machine and makes section views from one registry. The
// views of a test share state and guard, so a change made through one block can be checked on
// another.
struct SectionViews : roottest::RootFixture {
    PanelViews views;
    PanelSectionState state;
    PanelOpenGuard guard;
    std::vector<std::string> log;
    std::unique_ptr<SectionViewDependencies> deps;

    // edit changes the world before the machine starts. beforeServices runs when the root exists
    // but before the display manager is asked for, so that stored values are in place when the
    // services read them.
    void open(std::function<void(sim::World&)> edit = {},
              std::function<void(CompositionRoot&)> beforeServices = {}) {
        auto world = sim::defaultWorld();
        if (edit) edit(world);
        // Every test starts from no stored settings.
        std::filesystem::remove(platform::UserDefaults::defaultFile());
        root = roottest::openRoot(loop, world, "sections.json");
        // ASSERT_TRUE can be used only in a function returning void, so the root is left in the
        // fixture instead of being returned.
        ASSERT_TRUE(root);
        if (beforeServices) beforeServices(*root);
        // The manager itself is not needed here. Two virtual seconds let the start-up work settle
        // before a test asks for displays.
        root->displayManager();
        loop.advance(2);
        deps = std::make_unique<SectionViewDependencies>(root->sectionViewDependencies());
        // Replaced before the views are registered: quitting from the footer then leaves a log
        // entry instead of ending the test process.
        deps->terminate = [this] { log.push_back("terminate"); };
        registerSectionViews(views, *deps);
    }
    // The dependencies came from the root, so they are dropped before the base fixture takes the
    // root down.
    void TearDown() override {
        deps.reset();
        RootFixture::TearDown();
    }
    // The empty third member is the text lookup, so the views show their English keys.
    RowContext context() { return {&loop, &guard, {}}; }
    // The global rows are made without a display; the header blocks need one.
    PanelViewArgs args(std::shared_ptr<DisplayInfo> display = nullptr) {
        PanelViewArgs a;
        a.context = context();
        a.state = &state;
        a.display = std::move(display);
        // The page is optional: no page means the one the settings were last on, logged as
        // "(current)" so that it can be told from a named page.
        a.openSettings = [this](std::optional<std::string> page) {
            log.push_back("settings " + page.value_or("(current)"));
        };
        return a;
    }
    // Makes a view by its registered name and checks its type. The caller owns the widget, since
    // it has no parent yet. EXPECT is used because a function with a return value cannot hold an
    // ASSERT.
    template <class W>
    std::unique_ptr<W> make(const std::string& name, const PanelViewArgs& a) {
        auto* w = dynamic_cast<W*>(views.make(name, a));
        EXPECT_NE(w, nullptr) << name;
        return std::unique_ptr<W>(w);
    }
    // Lays the widget out 308 points wide, as the block host does.
    void layOut(QWidget& w) {
        w.resize(308, w.sizeHint().height());
        // Showing and the posted events can change the size hint, for example when a row appears,
        // so the height is taken again afterwards and the layout run once more.
        w.show();
        QCoreApplication::sendPostedEvents();
        w.resize(308, w.sizeHint().height());
        QCoreApplication::sendPostedEvents();
    }
    // The panel opened long enough ago for clicks to act.
    void openedLongAgo() { guard.openedAt = loop.uptime() - 1; }
    // Counts over the machine's log so far. A test that cares about one action compares with a
    // count taken before it.
    std::size_t events(const char* kind) { return machine().events().ofKind(kind).size(); }
};

TEST_F(SectionViews, EveryBlockRegistersUnderItsName) {
    // The panel asks for its blocks by these strings, so a renamed registration would show up here
    // and not as a compile error.
    open();
    for (const char* name :
         {"DisplayHeaderBlock", "KeepAwakeRow", "KeepAwakeTimesBlock", "SettingsView",
          "UpdateBlockView", "PanelFooterBlock", "ReconnectDisplaysSection", "ScreenEffectsView"})
        EXPECT_TRUE(views.hasView(name)) << name;
}

// ---- Header ----

TEST_F(SectionViews, HeaderInsetsFollowTheFirstDisplay) {
    open();
    auto builtin = display(kBuiltin), ext = display(kExt4k);
    // Set before the blocks are made, so the first checks cover the inset a block starts with and
    // the later ones how it follows a change.
    state.firstDisplayUUID = builtin->displayUUID();
    auto first = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(builtin));
    auto second = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(ext));
    EXPECT_EQ(first->topInset(), 0);
    EXPECT_EQ(second->topInset(), 8);
    // Checks the margin the layout really uses as well, not just the value the block reports.
    EXPECT_EQ(first->layout()->contentsMargins().top(), 0);
    EXPECT_EQ(second->layout()->contentsMargins().top(), 8);
    // The first display leaves: the other becomes first and loses its inset.
    state.firstDisplayUUID = ext->displayUUID();
    // Neither block is made again: the assignment to the shared state moves both margins at once.
    EXPECT_EQ(second->layout()->contentsMargins().top(), 0);
    EXPECT_EQ(first->layout()->contentsMargins().top(), 8);
    // With no first display known, both blocks count as later ones and get the 8 points.
    state.firstDisplayUUID = std::nullopt;
    EXPECT_EQ(second->layout()->contentsMargins().top(), 8);
}

TEST_F(SectionViews, HeaderClickTogglesOnlyItsDisplayAfterTheTapGuard) {
    open();
    auto builtin = display(kBuiltin), ext = display(kExt4k);
    auto a = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(builtin));
    auto b = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(ext));
    layOut(*a);
    // The panel counts as opened right now. The first click comes after 0.2 s and is ignored, the
    // second after 0.3 s and acts, so the guard's limit lies between the two.
    guard.openedAt = loop.uptime();
    loop.advance(0.2);
    clickLeading(a->row());
    EXPECT_TRUE(state.expandedDisplayIDs->empty());
    loop.advance(0.1);
    clickLeading(a->row());
    // The set holds the clicked display's ID alone. The second block reads the same set and has to
    // stay collapsed.
    EXPECT_EQ(state.expandedDisplayIDs.get(), PanelSectionState::DisplaySet{kBuiltin});
    EXPECT_TRUE(a->row()->accessibleName().endsWith(", expanded"));
    EXPECT_TRUE(b->row()->accessibleName().endsWith(", collapsed"));
    clickLeading(a->row());
    EXPECT_TRUE(state.expandedDisplayIDs->empty());
    // After the second click the block is collapsed again, so its hint offers to expand.
    EXPECT_EQ(a->row()->accessibleDescription(), "Click to expand the control panel");
}

TEST_F(SectionViews, HeaderAccessibilityNamesTheMainDisplay) {
    open();
    auto builtin = display(kBuiltin), ext = display(kExt4k);
    // The expected labels below rest on the default world having the built-in display as its main
    // one.
    ASSERT_TRUE(builtin->isMain.get());
    auto a = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(builtin));
    auto b = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(ext));
    EXPECT_EQ(a->row()->accessibleName().toStdString(),
              "Display: " + builtin->name.get() + ", main display, collapsed");
    EXPECT_EQ(b->row()->accessibleName().toStdString(),
              "Display: " + ext->name.get() + ", collapsed");
}

TEST_F(SectionViews, HeaderErrorsShowUnderTheirOwnRowForThreeSeconds) {
    open();
    auto builtin = display(kBuiltin), ext = display(kExt4k);
    auto a = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(builtin));
    auto b = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(ext));
    // Measured without any error, to show further down that the other display's text does not make
    // this header taller.
    const int plain = a->sizeHint().height();
    // Errors are kept by display UUID in one object that both headers listen to, so each has to
    // pick out its own.
    root->connectionErrors().show("Display not found.", ext->displayUUID());
    EXPECT_EQ(b->errorLine()->text(), "Display not found.");
    EXPECT_EQ(a->errorLine()->text(), "");
    EXPECT_EQ(a->sizeHint().height(), plain);
    loop.advance(3);
    // The line itself stays in the block after the error has run out; only its text is emptied.
    EXPECT_EQ(b->errorLine()->text(), "");
}

TEST_F(SectionViews, HeaderVolumeRowFollowsTheSettingAndTheDisplay) {
    open();
    // Plain fillers registered under the sliders' names, so that the test is about whether a
    // slider is there and not about the slider itself.
    views.registerView("VolumeSliderView", [](const PanelViewArgs&) { return new Filler(20); });
    views.registerView("BrightnessSliderView", [](const PanelViewArgs&) { return new Filler(30); });
    auto builtin = display(kBuiltin), ext = display(kExt4k);
    auto& settings = root->settings();
    settings.showVolumeSliders = true;
    // Support is set by hand on both displays, so the result does not hang on what the simulated
    // displays report.
    ext->volumeSupported = true;
    builtin->volumeSupported = false;
    auto a = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(builtin));
    auto b = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(ext));
    EXPECT_EQ(a->volumeSlider(), nullptr);
    EXPECT_NE(b->volumeSlider(), nullptr);
    // The block is kept while the setting changes: its slider has to go and come back without the
    // header being made again.
    settings.showVolumeSliders = false;
    EXPECT_EQ(b->volumeSlider(), nullptr);
    settings.showVolumeSliders = true;
    EXPECT_NE(b->volumeSlider(), nullptr);
    // Turning the setting back on must not give a slider to the display that has no volume.
    EXPECT_EQ(a->volumeSlider(), nullptr);
}

TEST_F(SectionViews, HeaderMenuOpensDisplaysSettingsAndCopiesTheName) {
    open();
    auto ext = display(kExt4k);
    auto block = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(ext));
    // The menu is never shown; its actions are triggered directly. The test owns it and deletes it
    // at the end.
    QMenu* menu = block->row()->makeContextMenu();
    // In the app's look: the rim that sets it off from the panel.
    EXPECT_NE(dynamic_cast<ThemedMenu*>(menu), nullptr);
    const auto actions = menu->actions();
    // The separator counts as an action, which makes three for two real items.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Open in System Settings");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Copy Display Name");
    // The gutter the menu keeps for icons holds each item's symbol.
    EXPECT_FALSE(actions[0]->icon().isNull());
    EXPECT_FALSE(actions[2]->icon().isNull());
    actions[0]->trigger();
    const auto opened = machine().events().ofKind("workspace.open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["url"], header::kDisplaysSettingsURL);
    // Whatever another app left there goes, then the name is put there as plain text.
    ASSERT_TRUE(machine().pasteboard().setText("earlier"));
    actions[2]->trigger();
    EXPECT_EQ(machine().pasteboard().text(), ext->name.get());
    std::vector<std::string> kinds;
    // Goes through the machine's event log and keeps the pasteboard entries in the order they
    // happened.
    for (const auto& e : machine().events().since())
        if (std::string(e["kind"]).rfind("pasteboard.", 0) == 0) kinds.push_back(e["kind"]);
    // Makes sure that stepping back two from the end stays inside the vector.
    ASSERT_GE(kinds.size(), 2u);
    // Only the last two count, because putting "earlier" there has left entries of its own. The
    // clear has to come before the set.
    EXPECT_EQ((std::vector<std::string>(kinds.end() - 2, kinds.end())),
              (std::vector<std::string>{"pasteboard.clear", "pasteboard.set"}));
    delete menu;
}

TEST_F(SectionViews, HeaderSwitchTakesTheDisplayOutAndTheReconnectSectionListsIt) {
    open();
    ASSERT_TRUE(root->displayToggle().isSupported());
    auto ext = display(kExt4k);
    const auto uuid = ext->displayUUID();
    auto plain = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(ext));
    // The first block is made with the switches off and has none, although the machine supports
    // disconnecting.
    EXPECT_EQ(plain->row()->connectionSwitch(), nullptr);  // switches not chosen: the chevron
    root->settings().showConnectionSwitches = true;
    auto block = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(ext));
    auto* toggle = block->row()->connectionSwitch();
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());

    // Too soon after the panel opened: the switch stays on and nothing happens.
    guard.openedAt = loop.uptime();
    // click() flips the switch by itself before anyone is told, so a refused click has to be
    // undone by setting it back on.
    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(root->displayToggle().disconnected().empty());

    openedLongAgo();
    // Now the guard lets it through: the switch shows off at once and is disabled while the
    // disconnect is under way, so it cannot be clicked twice.
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(toggle->isEnabled());
    // Waits up to ten virtual seconds in steps of a tenth and stops as soon as the display is
    // gone.
    for (int i = 0; i < 100 && display(kExt4k) != nullptr; ++i) loop.advance(0.1);
    EXPECT_EQ(display(kExt4k), nullptr);
    ASSERT_EQ(root->displayToggle().disconnected().size(), 1u);
    EXPECT_EQ(root->displayToggle().disconnected()[0].uuid, uuid);
    // Made after the disconnect, so the section has to find the record in the service rather than
    // hear of a change.
    auto section = make<ReconnectDisplaysSection>("ReconnectDisplaysSection", args());
    EXPECT_EQ(section->style(), ReconnectStyle::switches);
    EXPECT_EQ(section->rows().size(), 1u);
}

// A block made while the switches were chosen drops its switch for the chevron as soon as the
// setting goes off (the panel keeps its blocks between openings), and takes it back when on.
TEST_F(SectionViews, HeaderSwitchFollowsTheConnectionSwitchesSetting) {
    open();
    ASSERT_TRUE(root->displayToggle().isSupported());
    root->settings().showConnectionSwitches = true;
    auto block = make<DisplayHeaderBlock>("DisplayHeaderBlock", args(display(kExt4k)));
    ASSERT_NE(block->row()->connectionSwitch(), nullptr);
    root->settings().showConnectionSwitches = false;
    // Asked for again after each change: a pointer to the earlier switch must not be used once the
    // setting has taken it away.
    EXPECT_EQ(block->row()->connectionSwitch(), nullptr);
    root->settings().showConnectionSwitches = true;
    ASSERT_NE(block->row()->connectionSwitch(), nullptr);
    // The new switch has to take its state from the display, which was connected all along.
    EXPECT_TRUE(block->row()->connectionSwitch()->isChecked());
}

// ---- Keep-awake ----

TEST_F(SectionViews, KeepAwakeSwitchListExpiryAndCaption) {
    open();
    openedLongAgo();
    auto row = make<KeepAwakeRow>("KeepAwakeRow", args());
    auto list = make<KeepAwakeTimesBlock>("KeepAwakeTimesBlock", args());
    layOut(*row);
    auto& service = root->keepAwake();

    // The plain switch starts keep-awake without an end: one assertion, no caption, and the first
    // entry of the list selected.
    row->toggle()->click();
    EXPECT_TRUE(service.isActive.get());
    EXPECT_EQ(events("power.assert"), 1u);
    EXPECT_EQ(row->caption(), "");
    ASSERT_EQ(list->rows().size(), 7u);
    EXPECT_TRUE(list->rows()[0]->isSelected());

    // A click on the row, away from its switch, opens the list of durations and leaves the service
    // alone.
    clickLeading(row.get());
    EXPECT_TRUE(state.showKeepAwakeTimes.get());
    loop.advance(1);
    // The chevron turns over time. One virtual second is enough for it to reach its open position
    // of 90 degrees.
    EXPECT_DOUBLE_EQ(row->chevronAngle(), 90);

    // Taken just before the click, so the expected end is exactly now + 900 seconds.
    const double now = loop.now();
    clickLeading(list->rows()[1]);  // 15 minutes
    EXPECT_FALSE(state.showKeepAwakeTimes.get());
    EXPECT_TRUE(list->rows()[1]->isSelected());
    EXPECT_FALSE(list->rows()[0]->isSelected());
    // Serves only the pattern below, which needs the end's minutes as two digits.
    const auto end = QDateTime::fromMSecsSinceEpoch(qint64((now + 900) * 1000)).time();
    // The short time style: hours and minutes, whatever the locale's short format holds.
    EXPECT_EQ(row->caption(), keepawake::caption(context(), now + 900));
    EXPECT_TRUE(row->caption().startsWith("Until "));
    // Looks for the end's minutes followed by a separator and two more digits. For an end at
    // 14:35:20, "14:35:20" would match on "35:20", while "14:35" does not.
    EXPECT_FALSE(row->caption().contains(
        QRegularExpression(QRegularExpression::escape(end.toString("mm")) + "[:.]\\d\\d")))
        << row->caption().toStdString();

    // Reaches the end exactly: the service goes off by itself, and the switch, the caption and the
    // check marks follow without a click.
    loop.advance(900);
    EXPECT_FALSE(service.isActive.get());
    EXPECT_FALSE(row->toggle()->isChecked());
    EXPECT_EQ(row->caption(), "");
    for (auto* r : list->rows()) EXPECT_FALSE(r->isSelected());
    // One release over the whole test. Had picking 15 minutes given up the first assertion for a
    // new one, there would be two.
    EXPECT_EQ(events("power.release"), 1u);
}

TEST_F(SectionViews, KeepAwakeClicksTooSoonAfterOpeningDoNothing) {
    open();
    // No time passes after this, so both clicks fall inside the guard: the one on the row and the
    // one on a duration.
    guard.openedAt = loop.uptime();
    auto row = make<KeepAwakeRow>("KeepAwakeRow", args());
    auto list = make<KeepAwakeTimesBlock>("KeepAwakeTimesBlock", args());
    layOut(*row);
    clickLeading(row.get());
    clickLeading(list->rows()[2]);
    EXPECT_FALSE(state.showKeepAwakeTimes.get());
    EXPECT_FALSE(root->keepAwake().isActive.get());
}

TEST_F(SectionViews, KeepAwakeSpringsBackWhenTheAssertionIsRefused) {
    open();
    openedLongAgo();
    // The machine now refuses to create the assertion, so the service cannot become active.
    ASSERT_TRUE(machine().setFault("power.create=fail"));
    auto row = make<KeepAwakeRow>("KeepAwakeRow", args());
    auto list = make<KeepAwakeTimesBlock>("KeepAwakeTimesBlock", args());
    state.showKeepAwakeTimes = true;
    // The click has already flipped the switch when the service refuses. It must go back off to
    // match a service that never became active.
    row->toggle()->click();
    EXPECT_FALSE(root->keepAwake().isActive.get());
    EXPECT_FALSE(row->toggle()->isChecked());
    // Picking a duration only closes the list.
    clickLeading(list->rows()[3]);
    EXPECT_FALSE(root->keepAwake().isActive.get());
    EXPECT_FALSE(state.showKeepAwakeTimes.get());
}

TEST_F(SectionViews, KeepAwakeOffClosesTheList) {
    open();
    openedLongAgo();
    auto row = make<KeepAwakeRow>("KeepAwakeRow", args());
    // Started through the service and not through the row, so the row has to follow a change it
    // did not make.
    root->keepAwake().start(KeepAwakeDuration::hour1);
    state.showKeepAwakeTimes = true;
    row->toggle()->click();
    EXPECT_FALSE(root->keepAwake().isActive.get());
    EXPECT_FALSE(state.showKeepAwakeTimes.get());
    EXPECT_EQ(row->caption(), "");
    // Closed from outside: the chevron follows.
    state.showKeepAwakeTimes = true;
    // Lets the chevron open fully first; otherwise the 0 degrees at the end would prove nothing.
    loop.advance(1);
    state.collapseAll();
    loop.advance(1);
    EXPECT_DOUBLE_EQ(row->chevronAngle(), 0);
}

// ---- Effects ----

TEST_F(SectionViews, EffectTapsSwitchTheSystemAndRefreshOnShow) {
    open();
    auto view = make<ScreenEffectsView>("ScreenEffectsView", args());
    // The system's state is read through the loop, so it has to run before the buttons are
    // compared.
    loop.runUntilIdle();
    ASSERT_EQ(view->buttons().size(), 3u);
    auto* night = view->buttons()[1];
    EXPECT_EQ(night->look().glyph, EffectGlyph::nightShift);
    EXPECT_EQ(night->accessibleName(), "Night Shift, off");
    // Opening may have left entries of this kind, so the tap is counted as a difference.
    const auto before = events("effects.set");
    night->click();
    // Leaves time for the setter and for the reading that follows it.
    loop.advance(0.5);
    EXPECT_EQ(events("effects.set"), before + 1);
    EXPECT_TRUE(root->coreBrightness().nightShiftEnabled.get());
    EXPECT_TRUE(machine().world().effects.nightShift);
    // The buttons are fetched again, since the pointer taken before the tap may no longer belong
    // to the view.
    ASSERT_EQ(view->buttons().size(), 3u);
    EXPECT_EQ(view->buttons()[1]->accessibleName(), "Night Shift, on");
    // Switched back from outside: showing the view reads it again.
    machine().screenEffect("nightShift", false);
    // The view was shown or made before, so it is hidden first: only then does laying it out bring
    // it on screen anew.
    view->hide();
    layOut(*view);
    loop.advance(0.5);
    EXPECT_FALSE(root->coreBrightness().nightShiftEnabled.get());
}

// The crescent's cut-out leaves the circle's orange, pixel by pixel, not a hole.
TEST(EffectGlyphs, TheCrescentsGapShowsTheCirclesFill) {
    platform::ManualMainLoop loop;
    const Theme theme{false};
    EffectCircleButton button(
        {&loop, nullptr, {}},
        {EffectGlyph::nightShift, "Night Shift", true, Theme::Tint::orange, QColor(Qt::white)},
        [] {});
    button.setTheme(theme);
    button.resize(80, button.sizeHint().height());
    // Drawn at four pixels to the point, so the small gap covers enough pixels to check one by
    // one.
    QImage image(button.size() * 4, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(4);
    image.fill(QColor(20, 200, 20));  // an opaque backdrop that is neither orange nor black
    // DrawChildren alone leaves out the window background. The green would then show through any
    // hole in the circle, where a painted background could hide it.
    button.render(&image, {}, {}, QWidget::DrawChildren);

    const QColor orange = theme.tint(Theme::Tint::orange);
    const QPointF c = button.circleCentre();
    // The centre of the circle that cuts the crescent out of its disc, offset from the middle of
    // the button's circle. The disc is 7.5 points across, the cut 6.5.
    const QPointF cut = c + QPointF(2.3, -0.7);
    int checked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The middle of the pixel, turned back from image pixels into the button's points.
            const QPointF p((x + 0.5) / 4, (y + 0.5) / 4);
            // Inside the disc and inside the cut, clear of both edges by a quarter point.
            if (QLineF(p, c).length() > 7.5 / 2 - 0.25) continue;
            // With the first test, this leaves pixels at most 3.5 points from the disc's centre
            // and at most 3 from the cut's, where smoothed edges have no part in the colour.
            if (QLineF(p, cut).length() > 6.5 / 2 - 0.25) continue;
            const QColor got = image.pixelColor(x, y);
            // Two steps per channel allow for rounding in the drawing and still tell orange from
            // the green backdrop.
            ASSERT_LE(std::abs(got.red() - orange.red()), 2) << x << "," << y;
            ASSERT_LE(std::abs(got.green() - orange.green()), 2) << x << "," << y;
            ASSERT_LE(std::abs(got.blue() - orange.blue()), 2) << x << "," << y;
            ++checked;
        }
    // Without this, a misplaced centre that made the loop skip all the pixels would pass.
    EXPECT_GT(checked, 100);
    // And the crescent itself is drawn where the disc is not cut, in the button's white.
    const QPointF solid = c + QPointF(-3.0, 0.6);
    // This point is about 3.1 points from the disc's centre, inside its radius of 3.75, and about
    // 5.5 from the cut's centre, outside its radius of 3.25.
    const QColor crescent = image.pixelColor(int(solid.x() * 4), int(solid.y() * 4));
    EXPECT_EQ(crescent, QColor(Qt::white));
}

// ---- The system's auto-brightness ----

TEST_F(SectionViews, AutoBrightnessShowsOnlyWhereTheQueryAnswers) {
    open();
    SystemAutoBrightnessView builtin(
        context(),
        std::make_shared<SystemAutoBrightnessModel>(root->ambientLightFunctions(), kBuiltin),
        machine().workspace());
    // The same view for an external display, where the query gives no answer.
    SystemAutoBrightnessView external(
        context(),
        std::make_shared<SystemAutoBrightnessModel>(root->ambientLightFunctions(), kExt4k),
        machine().workspace());
    loop.runUntilIdle();  // the system answers off the main loop
    EXPECT_TRUE(builtin.shown());
    // A new view starts off and shows the system's state once it comes on screen.
    EXPECT_FALSE(builtin.toggle()->isChecked());
    // Coming on screen is what makes the view take over the system's state, again through the
    // loop.
    layOut(builtin);
    loop.runUntilIdle();
    EXPECT_TRUE(builtin.toggle()->isChecked());  // the default world's panel compensates
    EXPECT_FALSE(external.shown());
    // A view that is not shown must take no height either, or it would leave a gap in the panel.
    EXPECT_EQ(external.sizeHint().height(), 0);
}

TEST_F(SectionViews, AutoBrightnessSpringsBackAtOnceWhenTheSetterIsMissingOrRefuses) {
    // Once with the call missing altogether and once with the call there but failing; the switch
    // has to behave the same.
    for (const char* fault : {"nb.setAmbient=absent", "nb.setAmbient@1=fail"}) {
        open();
        ASSERT_TRUE(machine().setFault(fault)) << fault;
        SystemAutoBrightnessView view(
            context(),
            std::make_shared<SystemAutoBrightnessModel>(root->ambientLightFunctions(), kBuiltin),
            machine().workspace());
        layOut(view);
        loop.runUntilIdle();
        // The springing back can be seen only if the switch was on before the click.
        ASSERT_TRUE(view.toggle()->isChecked());
        view.toggle()->click();
        loop.runUntilIdle();
        EXPECT_TRUE(view.toggle()->isChecked()) << fault;
        // Asks the machine itself: the setting is as it was, so the switch shows the truth again.
        EXPECT_TRUE(*machine().nativeBrightness().ambientCompensationEnabled(kBuiltin)) << fault;
        // Called by hand so that the next fault starts on a newly opened root. The test framework
        // calls it once more after the body, so it has to stand being run twice.
        TearDown();
    }
}

TEST_F(SectionViews, AutoBrightnessFollowsAnOutsideChangeOnActivation) {
    open();
    SystemAutoBrightnessView view(
        context(),
        std::make_shared<SystemAutoBrightnessModel>(root->ambientLightFunctions(), kBuiltin),
        machine().workspace());
    layOut(view);
    loop.runUntilIdle();
    // Turned off through the view, so that the view and the system agree before the outside
    // change.
    view.toggle()->click();
    loop.runUntilIdle();
    EXPECT_FALSE(view.toggle()->isChecked());
    EXPECT_FALSE(*machine().nativeBrightness().ambientCompensationEnabled(kBuiltin));
    // The system's own settings turn it on again.
    ASSERT_TRUE(machine().nativeBrightness().setAmbientCompensation(kBuiltin, true));
    // The change from outside is not announced to the view; it learns of it by asking again when
    // the app becomes active.
    EXPECT_FALSE(view.toggle()->isChecked());
    machine().activate();
    loop.runUntilIdle();
    EXPECT_TRUE(view.toggle()->isChecked());
}

// The system's calls can block: they are made off the main loop, which keeps turning (virtual
// time moves only as far as it is asked to) while a query or a setter hangs; the switch shows
// what the last answer said, and what the user chose while the setter does not answer.
TEST_F(SectionViews, AutoBrightnessAsksTheSystemOffTheMainLoop) {
    open();
    ASSERT_TRUE(machine().setFault("nb.ambientEnabled=hang"));
    // Running until idle does not move virtual time by itself, so any difference later would mean
    // that the loop had waited for the system.
    const double start = loop.clock().monotonic();
    SystemAutoBrightnessView view(
        context(),
        std::make_shared<SystemAutoBrightnessModel>(root->ambientLightFunctions(), kBuiltin),
        machine().workspace());
    layOut(view);
    loop.runUntilIdle();
    EXPECT_EQ(loop.clock().monotonic(), start);
    // Without an answer the view cannot tell whether the display has the feature, so it stays
    // hidden.
    EXPECT_FALSE(view.shown());
    // Given up after its time-out; the next question after the system answers again shows it.
    loop.advance(SystemAutoBrightnessModel::kCallTimeout);
    machine().clearFault("nb.ambientEnabled");
    // Nothing asks again on its own once the system answers; the activation brings the next query.
    machine().activate();
    loop.runUntilIdle();
    EXPECT_TRUE(view.shown());
    EXPECT_TRUE(view.toggle()->isChecked());

    ASSERT_TRUE(machine().setFault("nb.setAmbient=hang"));
    // The same check for the setter: the click must come back without the clock having moved.
    const double clicked = loop.clock().monotonic();
    view.toggle()->click();
    loop.runUntilIdle();
    EXPECT_EQ(loop.clock().monotonic(), clicked);
    // The switch already shows the user's choice while the setter is still out.
    EXPECT_FALSE(view.toggle()->isChecked());
    // Lifted before the time-out is reached, so the held setter can still go through.
    machine().clearFault("nb.setAmbient");
    loop.advance(SystemAutoBrightnessModel::kCallTimeout);
    EXPECT_FALSE(view.toggle()->isChecked());
    // The choice did arrive: the system has the feature off, which is what the switch has shown
    // since the click.
    EXPECT_FALSE(*machine().nativeBrightness().ambientCompensationEnabled(kBuiltin));
}

// ---- Reconnect ----

void seed(CompositionRoot& root, const std::vector<DisconnectedDisplay>& records) {
    // Writes the records as the toggle service stores them, a JSON array as bytes under its own
    // key. This has to happen before the service first reads its list, hence the hook in open().
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : records) list.push_back(toJson(r));
    const auto text = list.dump();
    root.defaults().setData(PhysicalDisplayToggleService::kDesiredKey,
                            platform::PropertyValue::Data(text.begin(), text.end()));
}

// A display the simulated machine does not have: it can be listed for reconnecting, but an attempt
// to bring it back finds nothing.
const DisconnectedDisplay kRecord{.uuid = "37D8832A-2D66-4A4E-9C61-0C1F5B3E00FF",
                                  .displayID = 9,
                                  .name = "Studio Display",
                                  .width = 2560,
                                  .height = 1440,
                                  .isBuiltin = true};

TEST_F(SectionViews, ASeededRecordsFailedReconnectShowsItsErrorForThreeSeconds) {
    open({}, [](CompositionRoot& r) { seed(r, {kRecord}); });
    // Shows that the service has read the seeded record, on which the rest of the test depends.
    ASSERT_EQ(root->displayToggle().reconnectable().size(), 1u);
    root->settings().showConnectionSwitches = true;
    auto section = make<ReconnectDisplaysSection>("ReconnectDisplaysSection", args());
    layOut(*section);
    ASSERT_EQ(section->style(), ReconnectStyle::switches);
    ASSERT_EQ(section->rows().size(), 1u);
    // The cast relies on the style checked above: in the switches style the rows are of this type.
    auto* row = static_cast<DisconnectedSwitchRow*>(section->rows()[0]);

    // Too soon after the panel opened: nothing starts and the switch stays off.
    guard.openedAt = loop.uptime();
    row->toggle()->click();
    // Widgets given up with deleteLater() go away only when these events are delivered, which
    // running the simulated loop does not do. The row is fetched again afterwards, because the old
    // one may be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    loop.runUntilIdle();
    EXPECT_FALSE(root->connectionErrors().message(kRecord.uuid));
    ASSERT_EQ(section->rows().size(), 1u);
    // The section may have built its rows anew after the click, so the check must look at the row
    // that is there now.
    row = static_cast<DisconnectedSwitchRow*>(section->rows()[0]);
    EXPECT_FALSE(row->toggle()->isChecked());

    openedLongAgo();
    row->toggle()->click();
    loop.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The display is not attached: the disconnect primitive cannot find it.
    const auto expected = ToggleError{ToggleError::Kind::displayNotFound}.description();
    // Checked first in the shared object and then on the row, to tell a missing error from one
    // that is not drawn.
    EXPECT_EQ(root->connectionErrors().message(kRecord.uuid), expected);
    ASSERT_EQ(section->rows().size(), 1u);
    row = static_cast<DisconnectedSwitchRow*>(section->rows()[0]);
    EXPECT_EQ(row->errorLine()->text().toStdString(), expected);
    // The failed attempt leaves the display disconnected, so the switch has to return to off.
    EXPECT_FALSE(row->toggle()->isChecked());
    loop.advance(3);
    // The end of the error may replace the row again, so the same two steps come before the last
    // check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    row = static_cast<DisconnectedSwitchRow*>(section->rows()[0]);
    EXPECT_EQ(row->errorLine()->text(), "");
}

TEST_F(SectionViews, ThePlainRowShowsItsSpinnerWhileTheReconnectRuns) {
    open({}, [](CompositionRoot& r) { seed(r, {kRecord}); });
    // The reconnect held until the test lets it finish.
    std::function<void(tl::expected<void, ToggleError>)> finish;
    // Counts how often the model asks for the displays to be read again.
    int refreshes = 0;
    auto model = std::make_shared<ReconnectModel>(ReconnectModel::Dependencies{
        loop,
        [&finish](std::string) -> platform::Task<tl::expected<void, ToggleError>> {
            // Hands the completion to the test and suspends there. The reconnect stays under way
            // until the test calls finish with a result.
            co_return co_await platform::withCallback<tl::expected<void, ToggleError>>(
                [&finish](auto done) { finish = std::move(done); });
        },
        [&refreshes] { ++refreshes; }, root->connectionErrors()});
    // Built directly instead of through the registry, so that the section uses the held model. The
    // first function gives the records, the second says that the switches are not chosen, which
    // leads to the plain rows.
    ReconnectDisplaysSection section({context(),
                                      model,
                                      root->connectionErrors(),
                                      [] { return std::vector<DisconnectedDisplay>{kRecord}; },
                                      [] { return false; },
                                      {}});
    layOut(section);
    ASSERT_EQ(section.style(), ReconnectStyle::plain);
    auto* row = static_cast<DisconnectedDisplayRow*>(section.rows()[0]);
    EXPECT_EQ(row->accessibleName(), "Studio Display, disconnected");
    EXPECT_EQ(row->accessibleDescription(), "Reconnect this display");
    // No tap guard on this path.
    guard.openedAt = loop.uptime();
    // The panel has only just opened and the click still counts, unlike one on a switch row.
    clickLeading(row);
    loop.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    row = static_cast<DisconnectedDisplayRow*>(section.rows()[0]);
    // While the reconnect is held the row is busy and shows a spinner. The row is fetched again
    // first, since starting may have rebuilt it.
    ASSERT_TRUE(row->busy());
    ASSERT_NE(row->spinner(), nullptr);
    // Calling an empty std::function throws, so the test stops here if the reconnect never
    // started.
    ASSERT_TRUE(finish);
    // Taps while busy do nothing.
    auto held = finish;
    // held is a copy of the first reconnect's completion. Should this tap start a second one,
    // finish would be replaced, but held would still end the first.
    clickLeading(row);
    loop.runUntilIdle();
    // Ends the reconnect with an error, to show that the row is freed and the refresh asked for on
    // failure too.
    held(tl::unexpected(ToggleError{ToggleError::Kind::displayNotFound}));
    loop.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    row = static_cast<DisconnectedDisplayRow*>(section.rows()[0]);
    EXPECT_FALSE(row->busy());
    EXPECT_EQ(refreshes, 1);
    // The plain path shows no error text.
    EXPECT_FALSE(root->connectionErrors().message(kRecord.uuid));
}

TEST_F(SectionViews, ReconnectSectionStyles) {
    open();
    root->settings().showConnectionSwitches = true;
    auto section = make<ReconnectDisplaysSection>("ReconnectDisplaysSection", args());
    EXPECT_EQ(section->style(), ReconnectStyle::switches);
    // The switches style holds with nothing to list: the style comes from the setting, the rows
    // from the records.
    EXPECT_TRUE(section->rows().empty());
    // The same section follows the setting. With no records and no switches it has nothing to show
    // and takes no height.
    root->settings().showConnectionSwitches = false;
    EXPECT_EQ(section->style(), ReconnectStyle::nothing);
    EXPECT_EQ(section->sizeHint().height(), 0);
}

// ---- Settings, update, footer ----

TEST_F(SectionViews, SettingsPromptVersionAndAdvancedRow) {
    open();
    // Withdrawn before the view is made, so that it starts out with the permission prompt.
    machine().setTrusted(false);
    loop.runUntilIdle();
    auto view = make<SettingsView>("SettingsView", args());
    layOut(*view);
    EXPECT_TRUE(view->rows().permissionPrompt);
    EXPECT_TRUE(view->rows().combinedBrightness);  // the default world has three displays
    EXPECT_EQ(view->versionText().toStdString(),
              "Lumaren v" + root->updateService().currentVersion());

    // The advanced row is under the tap guard: the click right away does nothing, the one 0.3 s
    // later opens the settings.
    guard.openedAt = loop.uptime();
    clickLeading(view->advancedRow());
    EXPECT_TRUE(log.empty());
    loop.advance(0.3);
    clickLeading(view->advancedRow());
    // The row names no page, so the settings open where they were.
    EXPECT_EQ(log, std::vector<std::string>{"settings (current)"});

    // Granted and the panel opens again: the prompt goes.
    machine().setTrusted(true);
    // The panel's opening is one of the moments at which the trust is read again; the prompt goes
    // without the view being made anew.
    root->notifications().post(PanelController::kPanelDidOpen);
    EXPECT_FALSE(view->rows().permissionPrompt);

    // The combined-brightness switch writes the setting.
    root->settings().showCombinedBrightness = false;
    // The setting was just turned off, so a single click has to turn it on, and the switch must
    // have followed the change before it is clicked.
    view->combinedBrightnessRow()->control()->click();
    EXPECT_TRUE(root->settings().showCombinedBrightness.get());
}

TEST_F(SectionViews, UpdateRowOnlyWhileANewerVersionIsKnown) {
    open();
    auto block = make<UpdateBlockView>("UpdateBlockView", args());
    layOut(*block);
    // The block itself is always there but has no row and no height until a version is known.
    EXPECT_EQ(block->row(), nullptr);
    EXPECT_EQ(block->sizeHint().height(), 0);
    // Set directly on the service's value, so no update check has to run; the block hears of the
    // change and adds its row.
    root->updateService().latestVersion() = std::string("9.9.0");
    ASSERT_NE(block->row(), nullptr);
    EXPECT_EQ(block->row()->accessibleName(), "Update available, version 9.9.0");
    root->updateService().latestVersion() = std::nullopt;
    // The row is taken away again, so a pointer to it must not be kept across a change of version.
    EXPECT_EQ(block->row(), nullptr);
}

TEST_F(SectionViews, FooterOpensPagesAndQuitsWithoutTheTapGuard) {
    open();
    // All three clicks come at the moment of opening, when a guarded row would ignore them.
    guard.openedAt = loop.uptime();
    auto footer = make<PanelFooterBlock>("PanelFooterBlock", args());
    layOut(*footer);
    footer->settingsButton()->click();
    footer->feedbackButton()->click();
    clickLeading(footer->quitRow());
    // The two buttons name their page, and quitting goes through the replaced terminate. The log
    // also shows the order.
    EXPECT_EQ(log,
              (std::vector<std::string>{"settings general", "settings feedback", "terminate"}));
}

// ---- Goldens ----

QImage sheet(const std::vector<QWidget*>& blocks, const Theme& theme,
             platform::ManualMainLoop& loop) {
    // Stacks the blocks on one page and returns its picture. Adding them to the layout makes the
    // page their parent, so they are destroyed with it on return and the caller must not use them
    // again.
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    for (auto* b : blocks) column->addWidget(b);
    // One virtual second after showing lets animations come to rest, so that the picture does not
    // depend on timing.
    lumaren::testing::showSized(page, 308, [&] { loop.advance(1); });
    return lumaren::testing::onPanelBackdrop(page, theme.dark);
}

TEST_F(SectionViews, GoldenHeadersAndReconnect) {
    open({}, [](CompositionRoot& r) { seed(r, {kRecord}); });
    views.registerView("BrightnessSliderView", [](const PanelViewArgs&) { return new Filler(12); });
    auto builtin = display(kBuiltin), ext = display(kExt4k);
    // The built-in display comes first and is collapsed, the external one follows and is expanded,
    // so a single picture covers both insets and both chevrons.
    state.firstDisplayUUID = builtin->displayUUID();
    state.expandedDisplayIDs = {kExt4k};
    for (bool dark : {false, true}) {
        // Shown anew for each look: the light pass's time runs the first one out.
        root->connectionErrors().show("Display not found.", ext->displayUUID());
        const Theme theme{dark};
        // The theme is captured by value, since the loop's variable ends with each pass, and set
        // before the views are registered with it.
        deps->theme = [theme] { return theme; };
        // A new registry for each look, so that its views are made with that look's dependencies.
        PanelViews local;
        registerSectionViews(local, *deps);
        // The headers and sections follow the setting live, so each style is drawn while it
        // holds: the chevrons, then a switch and the switch rows, then the plain rows.
        const QImage chevrons =
            sheet({local.make("DisplayHeaderBlock", args(builtin)),
                   local.make("DisplayHeaderBlock", args(ext))},  // with its error
                  theme, loop);
        // Changed only after the chevrons are drawn: sheet() has already destroyed those blocks,
        // so the change cannot reach them.
        root->settings().showConnectionSwitches = true;
        const QImage switches = sheet({local.make("DisplayHeaderBlock", args(builtin)),
                                       local.make("ReconnectDisplaysSection", args())},
                                      theme, loop);
        root->settings().showConnectionSwitches = false;
        const QImage plain = sheet({local.make("ReconnectDisplaysSection", args())}, theme, loop);
        // As tall as the three pictures together. They are drawn one below the other and cover it
        // completely, so it is not filled first.
        QImage both(308, chevrons.height() + switches.height() + plain.height(),
                    QImage::Format_ARGB32_Premultiplied);
        QPainter p(&both);
        p.drawImage(0, 0, chevrons);
        p.drawImage(0, chevrons.height(), switches);
        p.drawImage(0, chevrons.height() + switches.height(), plain);
        // The painter has to let go of the image before the comparison reads it.
        p.end();
        EXPECT_TRUE(
            GoldenImage::matches(both, dark ? "sections-headers-dark" : "sections-headers-light"));
    }
}

TEST_F(SectionViews, GoldenGlobalRows) {
    open();
    // Without the trust, the settings block also shows its permission prompt in the picture.
    machine().setTrusted(false);
    loop.runUntilIdle();
    // One effect is on, so the picture has buttons in both states.
    machine().screenEffect("nightShift", true);
    loop.advance(0.5);
    // A duration with an end gives the row its caption, and the open list a check mark.
    root->keepAwake().start(KeepAwakeDuration::hour1);
    state.showKeepAwakeTimes = true;
    root->updateService().latestVersion() = std::string("9.9.0");
    for (bool dark : {false, true}) {
        const Theme theme{dark};
        deps->theme = [theme] { return theme; };
        PanelViews local;
        registerSectionViews(local, *deps);
        std::vector<QWidget*> blocks;
        // The order here is the order in the picture; changing it changes the golden.
        for (const char* name : {"ScreenEffectsView", "KeepAwakeRow", "KeepAwakeTimesBlock",
                                 "SettingsView", "UpdateBlockView", "PanelFooterBlock"})
            blocks.push_back(local.make(name, args()));
        EXPECT_TRUE(GoldenImage::matches(sheet(blocks, theme, loop),
                                         dark ? "sections-rows-dark" : "sections-rows-light"));
    }
}

TEST(EffectGlyphs, GoldenButtonsOnAndOff) {
    platform::ManualMainLoop loop;
    for (bool dark : {false, true}) {
        const Theme theme{dark};
        std::vector<QWidget*> blocks;
        // One row with all effects on and below it one with all off, in the same picture.
        for (bool on : {true, false}) {
            auto* row = new QWidget;
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(12, 8, 12, 8);
            for (const auto& look : effectButtons({true, true, true, on, on, on})) {
                auto* b = new EffectCircleButton({&loop, nullptr, {}}, look, [] {});
                b->setTheme(theme);
                // Equal stretch gives the three buttons equal widths.
                h->addWidget(b, 1);
            }
            blocks.push_back(row);
        }
        EXPECT_TRUE(GoldenImage::matches(
            sheet(blocks, theme, loop), dark ? "sections-effects-dark" : "sections-effects-light"));
    }
}

// Every glyph reads on its circle when on (white where white reads, dark on orange) and the
// captions on the panel, in both looks.
TEST(EffectGlyphs, ReadOnTheirCircles) {
    platform::ManualMainLoop loop;
    for (bool dark : {false, true}) {
        const Theme theme{dark};
        QWidget page;
        // The contrast is measured on the grabbed picture, so the page needs an opaque background
        // close to the panel's own in each look.
        page.setAutoFillBackground(true);
        auto palette = page.palette();
        palette.setColor(QPalette::Window,
                         dark ? QColor(0x28, 0x28, 0x2a) : QColor(0xf5, 0xf5, 0xf5));
        page.setPalette(palette);
        auto* h = new QHBoxLayout(&page);
        // All three are available and on, since a glyph's colour on its filled circle matters only
        // then.
        for (const auto& look : effectButtons({true, true, true, true, true, true})) {
            auto* b = new EffectCircleButton({&loop, nullptr, {}}, look, [] {});
            b->setTheme(theme);
            h->addWidget(b, 1);
        }
        // The page is shown and settled before it is grabbed. Failures are then added one by one,
        // so one run names all the unreadable pairs of a look.
        lumaren::testing::showSized(page, 308, [&] { loop.advance(1); });
        // White on the orange circle is the design's: accepted, not failed.
        for (const auto& failure : lumaren::testing::contrastFailures(
                 page, page.grab().toImage(), lumaren::testing::designColours()))
            ADD_FAILURE() << (dark ? "dark: " : "light: ") << failure.describe();
    }
}

}  // namespace
}  // namespace lumaren
