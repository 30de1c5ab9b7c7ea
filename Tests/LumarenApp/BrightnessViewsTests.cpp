// The brightness views on virtual time, driven through the mouse on their widgets against the
// simulated monitors with the real brightness service; and their goldens.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "LumarenApp/BrightnessTestSupport.hpp"
#include "LumarenApp/brightness/AutoBrightnessService.hpp"
#include "LumarenApp/brightness/BrightnessBoostService.hpp"
#include "LumarenApp/views/brightness/BoostSwitchModels.hpp"
#include "LumarenApp/views/brightness/BrightnessSwitchViews.hpp"
#include "LumarenApp/views/brightness/BrightnessViews.hpp"
#include "LumarenApp/views/brightness/CombinedBrightnessView.hpp"
#include "LumarenApp/views/foundation/BrightnessStepButton.hpp"
#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/panel/CurtainReveal.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "LumarenApp/views/panel/SettingSwitchRow.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/ViewTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::brightnesstest;
using lumaren::testing::GoldenImage;

namespace {

using lumaren::testing::mouse;

void sendClick(ValueSlider* s, double value) {
    mouse(s, QEvent::MouseButtonPress, s->xForValue(value));
    mouse(s, QEvent::MouseButtonRelease, s->xForValue(value));
}

// The views over the real brightness service on the default world: the built-in panel at 60,
// the 4K at 70, the 1080 at 50.
struct Views : SettingsBrightnessFixture {
    // Refers to the service, so it is made after it and released before it.
    std::unique_ptr<ServiceBrightnessViewCalls> calls;
    std::shared_ptr<DisplayInfo> builtin, monitor, second;
    RowContext context{&loop, nullptr, {}};

    void SetUp() override {
        makeWithSettings();
        calls = std::make_unique<ServiceBrightnessViewCalls>(*service);
        builtin = display(1);
        monitor = display(2);
        second = display(3);
        // Without this first read the display objects would not yet hold the machine's values of
        // 60, 70 and 50. The display() calls above have put the three displays in this list.
        for (const auto& d : accessor.displays) service->readBrightness(d, [] {});
        loop.advance(1);
    }
    void TearDown() override {
        // These pointers would keep the display objects alive past the service they were made
        // with, so they are released before the base TearDown drops it.
        builtin = monitor = second = nullptr;
        calls.reset();
        SettingsBrightnessFixture::TearDown();
    }

    std::unique_ptr<BrightnessSliderView> row(const std::shared_ptr<DisplayInfo>& d,
                                              BrightnessSliderView::Options options = {true, false},
                                              bool showControlMode = false) {
        auto v = std::make_unique<BrightnessSliderView>(
            context, BrightnessSliderModel::Services{loop, *calls, notifications, &usage}, d,
            options, BrightnessRowLook{{{26, 2, 0}}, showControlMode});
        // The fixed width keeps the geometry the same in each run, for the golden images as well
        // as for the mouse positions computed from slider values.
        v->resize(308, v->sizeHint().height());
        v->show();
        // Delivers Qt's queued layout events now. A mouse position computed with xForValue before
        // that could rest on an old slider width.
        QCoreApplication::sendPostedEvents();
        return v;
    }
    std::unique_ptr<CombinedBrightnessView> combined() {
        // The combined settings are taken from the store here, so a test that needs a different
        // preference sets it before calling this.
        auto v = std::make_unique<CombinedBrightnessView>(
            context, CombinedBrightnessModel::Services{loop, *calls, notifications, &usage},
            DisplayList{builtin, monitor, second}, CombinedBrightnessSettings::from(*settings),
            BrightnessRowLook{{{26, 2, 0}}, false});
        v->resize(308, v->sizeHint().height());
        v->show();
        QCoreApplication::sendPostedEvents();
        return v;
    }
    // Matches by substring, so both "brightness" and "combined_brightness" are kept, in the order
    // they were sent.
    std::vector<std::string> settingKeys() const {
        std::vector<std::string> out;
        for (const auto& s : usage.settings())
            if (s.key.find("brightness") != std::string::npos) out.push_back(s.key);
        return out;
    }
};

TEST_F(Views, AClickGlidesOnceAndTheKnobHolds) {
    ASSERT_EQ(monitor->brightness.get(), 70);
    auto v = row(monitor);
    auto* s = v->slider();
    EXPECT_EQ(s->value(), 70);
    EXPECT_EQ(s->maximum(), 100);
    EXPECT_FALSE(v->hundredMark()->isVisible());
    // The count is a baseline: writes made before the click must not be taken for the click's own.
    const auto before = writes(2).size();

    sendClick(s, 30);
    EXPECT_EQ(service->inFlightTarget(2), 30);  // one glide, over 0.2 s
    EXPECT_EQ(settingKeys(), std::vector<std::string>{"brightness"});
    loop.advance(0.1);
    // Halfway through the glide from 70 to 30 the display is still above 31, while the knob
    // already shows the target. Following the live value would make the knob jump back after the
    // click.
    EXPECT_GT(monitor->brightness.get(), 31);
    EXPECT_EQ(s->value(), 30);  // the knob stays on the clicked value
    EXPECT_TRUE(v->model().edit().clickGliding());
    loop.advance(0.15);
    EXPECT_EQ(monitor->brightness.get(), 30);
    EXPECT_FALSE(v->model().edit().clickGliding());  // within 0.75, before 600 ms
    // The glide is over after 0.2 s, but writes to the monitor take time of their own, so the loop
    // runs on before its stored value is compared.
    loop.advance(1);
    EXPECT_EQ(monitorBrightness("ext4k"), 30);
    // How many intermediate values reach the monitor is left open; what counts is that writes were
    // made and that the last one is 30.
    EXPECT_GT(writes(2).size(), before);
    EXPECT_EQ(writes(2).back().value, 30);
    EXPECT_EQ(settingKeys().size(), 1u);

    // A key step is a click at the new value: the display follows the slider.
    const double at = s->value();
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(s, &right);
    // The slider stands at 30, so the key asks for 31, and the change travels as a glide like the
    // click did.
    EXPECT_EQ(service->inFlightTarget(2), at + 1);
    loop.advance(1);
    EXPECT_EQ(monitorBrightness("ext4k"), 31);
    EXPECT_EQ(settingKeys().size(), 2u);
}

TEST_F(Views, ADragHoldsItsFirstValueWritesLiveAndOnceMoreAtRelease) {
    auto v = row(monitor);
    auto* s = v->slider();
    const auto before = writes(2).size();
    mouse(s, QEvent::MouseButtonPress, s->xForValue(70));
    // The first move of a drag is kept back. The second move, to 55, is the first to reach the
    // monitor, so 60 never appears among the writes.
    mouse(s, QEvent::MouseMove, s->xForValue(60));
    loop.advance(0.2);
    EXPECT_EQ(writes(2).size(), before);  // the first value is held back
    EXPECT_EQ(monitor->brightness.get(), 70);
    mouse(s, QEvent::MouseMove, s->xForValue(55));
    loop.advance(0.2);
    EXPECT_EQ(monitorBrightness("ext4k"), 55);
    mouse(s, QEvent::MouseMove, s->xForValue(40));
    loop.advance(0.2);
    EXPECT_EQ(monitorBrightness("ext4k"), 40);
    // The display's own changes do not move the knob while it is held.
    monitor->brightness = 47;
    EXPECT_EQ(s->value(), 40);
    // The display object was put at 47 while the knob was held at 40, so writing the knob's value
    // once more at release brings the two together again.
    mouse(s, QEvent::MouseButtonRelease, s->xForValue(40));
    loop.advance(0.5);
    std::vector<int> live;
    for (auto i = before; i < writes(2).size(); ++i) live.push_back(writes(2)[i].value);
    // The drag went 70, 60, 55, 40: 60 was held back, 55 and 40 were written live, and the second
    // 40 is the write at release.
    EXPECT_EQ(live, (std::vector<int>{55, 40, 40}));
    EXPECT_EQ(monitor->brightness.get(), 40);
    // The whole drag counts as one setting change, however many values it wrote.
    EXPECT_EQ(settingKeys(), std::vector<std::string>{"brightness"});
}

TEST_F(Views, HoldingTheSunRepeatsAndStopsAtTheMaximum) {
    auto v = row(monitor);
    const double start = loop.clock().monotonic();
    std::vector<std::pair<double, double>> targets;
    // A glide reports many brightness values but has one target, so an entry is added only when
    // the target differs from the last one. That leaves one entry for each new target, with the
    // time it was first seen.
    observers.push_back(monitor->brightness.didChange.connect([&](const double&) {
        if (const auto t = service->inFlightTarget(2);
            t && (targets.empty() || targets.back().second != *t))
            targets.push_back({loop.clock().monotonic() - start, *t});
    }));
    auto* plus = v->plusButton();
    mouse(plus, QEvent::MouseButtonPress, 12);
    loop.advance(1.0);
    mouse(plus, QEvent::MouseButtonRelease, 12);
    loop.advance(1);
    // At once, 400, 550 and 700 ms, each 10 above the live value (at 550 ms the glide to 90
    // is not over yet); then it stays at 100.
    ASSERT_EQ(targets.size(), 4u);
    const double times[] = {0, 0.4, 0.55, 0.7};
    // The target is noticed at the first step of its glide, about 8 ms after the press or repeat
    // that set it, and the tolerance of 10 ms allows for that.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(targets[i].first, times[i], 0.01) << i;
    // The monitor starts at 70, so the press asks for 80. By 400 ms that glide is over, and the
    // next request is 80 + 10 = 90.
    EXPECT_EQ(targets[0].second, 80);
    EXPECT_EQ(targets[1].second, 90);
    // At 550 ms the glide to 90 has run for 150 of its 200 ms and the live value is just short of
    // 90, so adding 10 gives a little less than 100.
    EXPECT_GT(targets[2].second, 99);
    EXPECT_LT(targets[2].second, 100);
    // At 700 ms the live value plus 10 would pass the maximum, so the target is clamped to 100.
    // Later repeats set no new target.
    EXPECT_EQ(targets[3].second, 100);
    EXPECT_EQ(monitorBrightness("ext4k"), 100);
    EXPECT_TRUE(settingKeys().empty());  // the buttons send no usage event
    // Nothing may be left waiting on the loop: the release has to end the repeat timer, and the
    // last glide has to be finished.
    EXPECT_EQ(loop.pendingCount() > 0, false);
}

TEST_F(Views, ExtraBrightnessRangeMarkAndTint) {
    monitor->maxBrightness = 160;
    auto v = row(monitor, {false, false});
    auto* s = v->slider();
    EXPECT_EQ(s->maximum(), 160);
    ASSERT_TRUE(v->hundredMark()->isVisible());
    // The track is inset by 10 pixels on each side. A slider 308 wide with a maximum of 160 has
    // its mark at 288 * 100 / 160 + 10 = 190.
    EXPECT_DOUBLE_EQ(BrightnessSliderView::hundredMarkX(s->width(), 160),
                     (s->width() - 20) * 100.0 / 160 + 10);
    // The mark and the slider compute positions separately; if one formula changes without the
    // other, the mark no longer sits at the value 100.
    EXPECT_NEAR(BrightnessSliderView::hundredMarkX(s->width(), 160), s->xForValue(100), 1e-9);
    EXPECT_EQ(v->tintProgress(), 0);
    // Past 100.5 the tint turns yellow over 0.3 s, eased.
    monitor->brightness = 120;
    EXPECT_EQ(s->value(), 120);
    loop.advance(0.15);
    // The animation is at its middle here, 0.15 of 0.3 s. The bounds are wide so that the check
    // does not depend on the exact easing curve.
    EXPECT_GT(v->tintProgress(), 0.3);
    EXPECT_LT(v->tintProgress(), 0.7);
    loop.advance(0.16);
    EXPECT_EQ(v->tintProgress(), 1);
    EXPECT_NE(s->tint(), Theme{}.accent());
    // Exactly 100.5 is not yet past the threshold, so the tint goes back to the accent colour.
    monitor->brightness = 100.5;
    loop.advance(0.31);
    EXPECT_EQ(v->tintProgress(), 0);
    EXPECT_EQ(s->tint(), Theme{}.accent());
    // The tints mix in Oklab from 15 on, in sRGB before; both end on yellow.
    const QColor a = Theme{}.accent(), y = Theme{}.tint(Theme::Tint::yellow);
    EXPECT_NE(BrightnessSliderView::boostTint(a, y, 0.5, true),
              BrightnessSliderView::boostTint(a, y, 0.5, false));
    for (bool p : {true, false}) {
        // At the end of the mix both methods must give yellow; the tolerance covers rounding in
        // the colour conversions.
        const auto end = BrightnessSliderView::boostTint(a, y, 1, p);
        EXPECT_NEAR(end.redF(), y.redF(), 0.01);
        EXPECT_NEAR(end.blueF(), y.blueF(), 0.01);
    }
}

TEST_F(Views, StatusLineAndGolden) {
    // Set before the rows are built, because the three rows below share this one display object.
    monitor->maxBrightness = 160;
    monitor->brightness = 80;
    auto panelRow = row(monitor, {true, false}, false);
    EXPECT_FALSE(panelRow->statusLine()->isVisible());
    // The control mode is requested here as well, yet the second option keeps the line hidden; the
    // row called shown differs from this one in that option alone.
    auto formRow = row(monitor, {true, true}, true);
    EXPECT_FALSE(formRow->statusLine()->isVisible());
    auto shown = row(monitor, {true, false}, true);
    ASSERT_TRUE(shown->statusLine()->isVisible());
    EXPECT_EQ(shown->statusCaption()->text(), "DDC");
    EXPECT_EQ(shown->statusLine()->accessibleName(), "Brightness control mode: DDC hardware");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shown->slider())->text(QAccessible::Value),
              "80%");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(shown->slider())->text(QAccessible::Name),
              "Display brightness");
    EXPECT_TRUE(GoldenImage::matches(*shown, "brightness-row-160"));
    // A route change refreshes the caption alone.
    service->setBrightnessControl(BrightnessControlRoute::software, monitor);
    // Runs what is queued without moving the clock by hand, so the caption must not depend on a
    // delay.
    loop.runUntilIdle();
    EXPECT_EQ(shown->statusCaption()->text(), "Software");
    EXPECT_EQ(shown->slider()->value(), 80);
}

TEST_F(Views, CombinedFollowsTheRowButNotDuringADrag) {
    // Has to come before combined(), which takes its settings from the store. With luminance
    // matching off, the combined value is the plain average of the percentages.
    settings->matchBrightnessByLuminance = false;
    auto c = combined();
    auto r = row(monitor);
    // The two external displays, by percentage: (70 + 50) / 2.
    EXPECT_EQ(c->slider()->value(), 60);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(c->slider())->text(QAccessible::Name),
              "Combined brightness");
    sendClick(r->slider(), 30);
    loop.advance(1);
    // The row moved the monitor to 30 and the other external display is still at 50: (30 + 50) / 2
    // = 40.
    EXPECT_EQ(c->slider()->value(), 40);

    // During a drag of the combined slider, the row's change does not move it.
    auto* s = c->slider();
    mouse(s, QEvent::MouseButtonPress, s->xForValue(40));
    // Two moves are needed, since a drag holds its first value back; 45 is the one held and 50 the
    // one that reaches the displays.
    mouse(s, QEvent::MouseMove, s->xForValue(45));
    mouse(s, QEvent::MouseMove, s->xForValue(50));
    loop.advance(0.3);
    EXPECT_EQ(monitor->brightness.get(), 50);
    EXPECT_EQ(second->brightness.get(), 50);
    sendClick(r->slider(), 90);
    loop.advance(1);
    EXPECT_EQ(monitor->brightness.get(), 90);
    // The average is now (90 + 50) / 2 = 70, but the slider is still held and keeps 50.
    EXPECT_EQ(s->value(), 50);
    mouse(s, QEvent::MouseButtonRelease, s->xForValue(50));
    loop.advance(1);
    // The release wrote 50 once more; the slider reads the displays again.
    EXPECT_EQ(monitor->brightness.get(), 50);
    EXPECT_EQ(s->value(), 50);
    // The built-in panel does not count towards the average shown, but a change of the combined
    // slider is applied to it too: it stood at 60 before.
    EXPECT_EQ(builtin->brightness.get(), 50);
    // Two clicks on the row and then one entry for the combined drag.
    EXPECT_EQ(settingKeys(),
              (std::vector<std::string>{"brightness", "brightness", "combined_brightness"}));
}

TEST_F(Views, CombinedBlockGolden) {
    PanelViews views;
    auto factory =
        registerBrightnessViews(views, {*service, *settings, notifications, machine().screens(),
                                        *defaults, SystemLook{{26, 2, 0}}});
    PanelViewArgs args;
    args.context = context;
    args.displays = {builtin, monitor, second};
    QWidget block;
    auto* column = new QVBoxLayout(&block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The layout hands both widgets to block, which deletes them. The header goes in first, so the
    // label found below is its title.
    column->addWidget(views.make("CombinedHeaderBlock", args));
    column->addWidget(views.make("CombinedBrightnessView", args));
    block.resize(308, block.sizeHint().height());
    block.show();
    QCoreApplication::sendPostedEvents();
    auto* title = block.findChild<QLabel*>();
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Combined");
    EXPECT_TRUE(GoldenImage::matches(block, "brightness-combined"));
    // Without the boost or auto-brightness services those views are empty.
    args.display = monitor;
    // These two are put in no layout, so the test owns them itself.
    std::unique_ptr<QWidget> hdr(views.make("HDRToggleView", args));
    std::unique_ptr<QWidget> autoBrightness(views.make("AutoBrightnessView", args));
    // A maximum height of 0 keeps an empty view from taking space in the panel's column.
    EXPECT_EQ(hdr->maximumHeight(), 0);
    EXPECT_EQ(autoBrightness->maximumHeight(), 0);
}

// ---- The route picker ----

class RowCalls final : public BrightnessViewCalls {
public:
    // The starting state is a visible picker on hardware with software standing in, which is the
    // case that offers the keep button.
    BrightnessControlRouteRow row{true, BrightnessControlRoute::hardware, true, true};
    std::vector<BrightnessControlRoute> chosen;
    // Has to be set before a route is chosen, because setBrightnessControl posts through it
    // without a check.
    platform::NotificationCenter* notifications = nullptr;

    void setBrightness(double, const std::shared_ptr<DisplayInfo>&) override {}
    void setBrightnessSmooth(double, const std::shared_ptr<DisplayInfo>&, double) override {}
    platform::Task<void> setBuiltinLinearBrightness(double, std::shared_ptr<DisplayInfo>) override {
        co_return;
    }
    void setBuiltinLinearBrightnessSmooth(double, const std::shared_ptr<DisplayInfo>&,
                                          double) override {}
    bool supportsLinearBrightness() override { return false; }
    BrightnessControlRouteRow brightnessControlRow(const DisplayInfo&) override { return row; }
    void setBrightnessControl(BrightnessControlRoute route,
                              const std::shared_ptr<DisplayInfo>&) override {
        chosen.push_back(route);
        // The service forces the route and says so.
        row = {true, route, true, false};
        // Posted after row is replaced: the picker reads the row again when it hears this, and in
        // the opposite order it would show the old route.
        notifications->post(BrightnessService::kRouteChanged);
    }
    std::optional<bool> isDDCAvailable(platform::DisplayID) override { return true; }
};

TEST_F(Views, RoutePickerKeepAndRefusedHardware) {
    RowCalls calls;
    calls.notifications = &notifications;
    BrightnessControlPicker picker(context, calls, notifications, monitor);
    picker.resize(420, 56);
    picker.show();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(picker.row()->title(), "Brightness Control");
    EXPECT_EQ(picker.row()->detail(),
              "The monitor stopped answering. Click to keep brightness in software.");
    ASSERT_TRUE(picker.keepButton()->isVisible());
    EXPECT_EQ(picker.picker()->currentText(), "Hardware");
    EXPECT_TRUE(GoldenImage::matches(picker, "brightness-route-keep"));

    picker.keepButton()->click();
    EXPECT_EQ(calls.chosen, std::vector<BrightnessControlRoute>{BrightnessControlRoute::software});
    EXPECT_EQ(picker.routeChanges(), 1);
    EXPECT_EQ(picker.row()->detail(),
              "Darkens the picture. For a monitor that ignores brightness commands.");
    EXPECT_FALSE(picker.keepButton()->isVisible());
    EXPECT_EQ(picker.picker()->currentText(), "Software");

    // HDR on: "Hardware" cannot be chosen, whatever the fallback says.
    calls.row = {true, BrightnessControlRoute::software, false, true};
    notifications.post(BrightnessService::kRouteChanged);
    EXPECT_EQ(picker.row()->detail(), "HDR is on, so the monitor sets its own backlight.");
    auto* model = qobject_cast<QStandardItemModel*>(picker.picker()->model());
    ASSERT_TRUE(model);
    // Item 0 is "Hardware" and item 1 "Software". A disabled item stays in the list but cannot be
    // picked.
    EXPECT_FALSE(model->item(0)->isEnabled());
    EXPECT_TRUE(model->item(1)->isEnabled());

    // A hidden row takes no space, also after a notification.
    calls.row.visible = false;
    notifications.post(BrightnessService::kRouteChanged);
    EXPECT_FALSE(picker.row()->isVisible());
    EXPECT_EQ(picker.sizeHint().height(), 0);
}

// ---- Auto brightness ----

TEST_F(Views, AutoBrightnessOpenAndClosed) {
    auto follower = AutoBrightnessService::create(
        {loop, machine().windowServer(), machine().registry(), machine().nativeBrightness(),
         *defaults, notifications, accessor, *service, settings.get(), &usage, false});
    // A published list lets the test take the built-in display away later while the view is
    // watching.
    platform::Published<DisplayList> list(DisplayList{builtin, monitor, second});
    AutoBrightnessView view(context, *follower, list);
    view.resize(308, 90);
    view.show();
    QCoreApplication::sendPostedEvents();
    loop.advance(1);
    EXPECT_FALSE(view.mainSwitch()->isChecked());
    EXPECT_EQ(view.statusLabel()->text(),
              "External displays follow the built-in display's brightness");
    EXPECT_EQ(view.offsetsRow()->visibleHeight(), 0);
    EXPECT_EQ(view.mainSwitch()->accessibleDescription(), "Off");
    // The height is fitted to the settled content, so that the golden image holds the closed view
    // without spare room.
    view.resize(308, view.sizeHint().height());
    EXPECT_TRUE(GoldenImage::matches(view, "auto-brightness-closed"));

    view.mainSwitch()->click();
    EXPECT_TRUE(follower->isEnabled().get());
    // The follower is on as soon as the switch is clicked, but the offsets open in an animation
    // that needs loop time.
    loop.advance(1);
    EXPECT_GT(view.offsetsRow()->visibleHeight(), 20);
    EXPECT_EQ(view.mainSwitch()->accessibleDescription(),
              "Syncing with built-in display brightness");
    view.resize(308, view.sizeHint().height());
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(GoldenImage::matches(view, "auto-brightness-open"));

    // No built-in display: the caption changes, the offsets collapse, the switch stays usable.
    list = DisplayList{monitor};
    loop.advance(1);
    EXPECT_EQ(view.statusLabel()->text(), "No built-in display detected");
    EXPECT_EQ(view.offsetsRow()->visibleHeight(), 0);
    EXPECT_TRUE(view.mainSwitch()->isEnabled());
    // Without a built-in display the switch stays enabled while the feature is on, so that it can
    // be turned off. Once off it is disabled, since there is nothing to follow.
    view.mainSwitch()->click();
    EXPECT_FALSE(follower->isEnabled().get());
    EXPECT_FALSE(view.mainSwitch()->isEnabled());
    loop.advance(1);
}

// ---- Extra Brightness and HDR ----

class SwitchBoost final : public BoostViewCalls {
public:
    bool eligible = true, hdrEligible = true, hdr = true, flag = true;
    bool isEligible(const DisplayInfo&) override { return eligible; }
    bool isEligibleForHDRToggle(const DisplayInfo&) override { return hdrEligible; }
    bool isHDREnabled(const DisplayInfo&) override { return hdr; }
    bool isEnabledFlag(const DisplayInfo&) override { return flag; }
    // Accepts the request and reports success; a refusal is covered by the test with the real
    // boost service.
    platform::Task<bool> setEnabled(bool on, std::shared_ptr<DisplayInfo>) override {
        flag = on;
        co_return true;
    }
    platform::Task<bool> setHDREnabled(bool on, std::shared_ptr<DisplayInfo>) override {
        hdr = on;
        co_return true;
    }
};

TEST_F(Views, ExtraBrightnessAndHDRRows) {
    SwitchBoost boost;
    for (bool inForm : {false, true}) {
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The empty braces pass no observer for screen parameters, so the state shown after the
        // click comes from the request itself.
        auto* hdr = new HDRToggleView(context, boost, {}, monitor, inForm);
        auto* extra = new ExtraBrightnessView(context, boost, notifications, monitor, inForm);
        column->addWidget(hdr);
        column->addWidget(extra);
        host.resize(308, host.sizeHint().height());
        host.show();
        QCoreApplication::sendPostedEvents();
        loop.advance(1);
        EXPECT_TRUE(hdr->row()->isOn());
        EXPECT_TRUE(extra->row()->isOn());
        EXPECT_TRUE(GoldenImage::matches(host, inForm ? "boost-rows-form" : "boost-rows-panel"));
        // Flipping the HDR switch sends the request and shows the live state after it.
        hdr->row()->control()->click();
        loop.advance(0.1);
        EXPECT_FALSE(boost.hdr);
        EXPECT_FALSE(hdr->row()->isOn());
        boost.hdr = true;
    }
    // Not eligible: nothing shows.
    boost.eligible = false;
    ExtraBrightnessView hidden(context, boost, notifications, monitor, false);
    // The view is never shown, so isVisible would be false in either case. isVisibleTo asks
    // whether the row would show if the view did.
    EXPECT_FALSE(hidden.row()->isVisibleTo(&hidden));
}

}  // namespace

namespace {

// The HDR switch over the real boost service on the simulated 4K.
TEST_F(Views, HDRSwitchAgainstTheMonitor) {
    auto& m = machine();
    auto boost = std::make_shared<BrightnessBoostService>(BrightnessBoostService::Dependencies{
        .loop = loop,
        .screens = m.screens(),
        .windowServer = m.windowServer(),
        .panel = &m.panelPrefs(),
        .defaults = *defaults,
        .displays = accessor,
        .usage = &usage,
    });
    boost->start();
    ServiceBoostViewCalls calls(*boost);
    HDRToggleView view(
        context, calls,
        [&](std::function<void()> f) { return m.screens().observeParameters(loop, std::move(f)); },
        monitor, false);
    view.resize(308, 32);
    view.show();
    ASSERT_TRUE(view.row()->isVisible());
    EXPECT_FALSE(view.row()->isOn());
    // Collects the success flag of each "hdr" usage action, so the test can tell a completed
    // change from a failed one.
    const auto hdrActions = [&] {
        std::vector<bool> out;
        for (const auto& a : usage.actions())
            if (a.name == "hdr") out.push_back(a.success);
        return out;
    };

    view.row()->control()->click();
    loop.advance(1);
    EXPECT_TRUE(boost->isHDREnabled(*monitor));
    EXPECT_TRUE(view.row()->isOn());
    EXPECT_EQ(hdrActions(), std::vector<bool>{true});

    // The monitor refuses to leave HDR: the switch goes back to what it shows.
    ASSERT_TRUE(m.setFault("panel.hdr@ext4k=refuse"));
    view.row()->control()->click();
    // The switch moves to off at once, ahead of the monitor's answer. When the request fails it is
    // set from the live state again, which is still on.
    EXPECT_FALSE(view.row()->isOn());
    EXPECT_TRUE(view.model().requestInFlight());
    loop.advance(1);
    EXPECT_FALSE(view.model().requestInFlight());
    EXPECT_TRUE(boost->isHDREnabled(*monitor));
    EXPECT_TRUE(view.row()->isOn());
    m.clearFault("panel.hdr@ext4k");

    // A change made outside shows once the screen parameters settle, 500 ms after the last report.
    // (the control interface, say).
    boost->setHDREnabled(false, monitor, std::nullopt).detach(loop);
    // 0.3 s is shorter than the settling time of 500 ms, so the view must still show the old state
    // here.
    loop.advance(0.3);
    EXPECT_TRUE(view.row()->isOn());
    loop.advance(1);
    // Compared with the service's live state and not with a fixed value, since the point is that
    // the view agrees with the monitor.
    EXPECT_EQ(view.row()->isOn(), boost->isHDREnabled(*monitor));
    boost.reset();
}

}  // namespace
