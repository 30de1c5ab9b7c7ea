// The display details, input, colour-profile and volume blocks as widgets over the real
// services on the simulated machine: their registration, what the trees show, clicks and holds,
// and goldens of every block's states in both looks.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "LumarenApp/DetailTestSupport.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/modes/CheckmarkRow.hpp"
#include "LumarenApp/views/panel/PanelBlockList.hpp"
#include "LumarenApp/views/panel/details/DetailGroupBlocks.hpp"
#include "LumarenApp/views/panel/details/DetailViews.hpp"
#include "LumarenApp/views/panel/details/InputBlocks.hpp"
#include "LumarenApp/views/panel/details/ProfileBlocks.hpp"
#include "LumarenApp/views/panel/details/VolumeSliderView.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/ViewTestSupport.hpp"

namespace lumaren::detailtest {
namespace {

using lumaren::testing::GoldenImage;
using lumaren::testing::sendClick;

void mouse(QWidget* w, QEvent::Type type, QPoint at) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

struct DetailViews : DetailFixture {
    platform::NotificationCenter center{loop};
    RowContext context{&loop, nullptr, {}};
    PanelViews views;
    Theme theme;

    void SetUp() override {
        DetailFixture::SetUp();
        registerDetailViews(views, dependencies());
    }
    DetailViewDependencies dependencies() {
        DetailViewDependencies d;
        d.notifications = &center;
        d.screens = &machine().screens();
        d.theme = [this] { return theme; };
        d.inputs = inputs;
        d.inputEnvironment = inputEnvironment();
        d.profileSources = [this] { return profileSources(); };
        d.extraBrightnessEligible = [](const DisplayInfo& info) { return info.isBuiltin.get(); };
        d.setVolume = setVolume();
        d.usage = &usage;
        d.showCombinedVolume = [this] { return settings->showCombinedVolume.get(); };
        d.showVolumeSliders = [this] { return settings->showVolumeSliders.get(); };
        return d;
    }
    PanelViewArgs args(platform::DisplayID id) {
        PanelViewArgs a;
        a.context = context;
        a.state = &state;
        a.display = display(id);
        a.controller = views.makeController("profile", a.display);
        return a;
    }
    // Lays a widget out 308 points wide and shows it.
    template <class W>
    std::unique_ptr<W> shown(W* w) {
        std::unique_ptr<W> out(w);
        out->resize(308, std::max(1, out->sizeHint().height()));
        out->show();
        QCoreApplication::sendPostedEvents();
        return out;
    }
    static std::vector<CheckmarkRow*> rows(QWidget* w) {
        std::vector<CheckmarkRow*> out;
        // The rows carry no meta-object of their own: look at each widget's real type.
        for (auto* child : w->findChildren<QWidget*>())
            if (auto* row = dynamic_cast<CheckmarkRow*>(child); row && !row->isHidden())
                out.push_back(row);
        return out;
    }
    // The shown labels from top to bottom.
    static std::vector<std::string> texts(QWidget* w) {
        std::vector<std::pair<int, std::string>> found;
        for (auto* label : w->findChildren<QLabel*>())
            if (!label->isHidden())
                found.emplace_back(label->mapTo(w, QPoint(0, 0)).y(), label->text().toStdString());
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> out;
        for (auto& [y, text] : found) out.push_back(std::move(text));
        return out;
    }
    static bool hasText(QWidget* w, const std::string& text) {
        const auto all = texts(w);
        return std::find(all.begin(), all.end(), text) != all.end();
    }
};

TEST_F(DetailViews, EveryBlockIsRegisteredUnderItsName) {
    for (const char* name :
         {"GroupHeaderBlock", "ImageHeadBlock", "ImageBodyBlock", "DetailMiddleBlock",
          "DetailTailBlock", "ProfileHeadBlock", "ProfileBodyBlock", "InputHeadBlock",
          "InputBodyBlock", "VolumeSliderView", "CombinedVolumeBlock"})
        EXPECT_TRUE(views.hasView(name)) << name;
    EXPECT_TRUE(views.makeController("profile", display(1)));
    // The block list names these views for a display's details and the combined volume.
    PanelBlockListInput input;
    input.displays = {display(2)};
    input.state = &state;
    std::set<std::string> named;
    // Made once, outside the loop: GCC 12 reads `ends_with` of a temporary, inlined, as a
    // comparison past the end (-Wstringop-overread, a false positive).
    const std::string ofThe4K = std::string("-") + k4K;
    for (const auto& b : panelBlockList(input).blocks)
        if (b.id.ends_with(ofThe4K) || b.id == "combinedVolume") named.insert(b.view);
    for (const char* name :
         {"GroupHeaderBlock", "ProfileHeadBlock", "ProfileBodyBlock", "ImageHeadBlock",
          "ImageBodyBlock", "DetailMiddleBlock", "InputHeadBlock", "InputBodyBlock",
          "DetailTailBlock", "CombinedVolumeBlock"})
        EXPECT_TRUE(named.count(name)) << name;
    ASSERT_TRUE(views.combinedVolumeShown);
    display(2)->volumeSupported = true;
    display(3)->volumeSupported = true;
    EXPECT_FALSE(views.combinedVolumeShown({display(1), display(2), display(3)}));
    settings->showCombinedVolume = true;
    EXPECT_TRUE(views.combinedVolumeShown({display(1), display(2), display(3)}));
}

TEST_F(DetailViews, TheGroupBlocksComposeWhatOthersRegister) {
    std::vector<std::string> made;
    for (const char* name : {"ImageAdjustmentView", "HDRToggleView", "ExtraBrightnessView",
                             "MainDisplayView", "DisconnectDisplayRow"})
        views.registerView(name, [&made, name](const PanelViewArgs&) -> QWidget* {
            made.push_back(name);
            auto* w = new QLabel(name);
            w->setObjectName(name);
            return w;
        });
    auto picture = args(1);
    picture.title = "Picture";
    auto header = shown(views.make("GroupHeaderBlock", picture));
    EXPECT_TRUE(hasText(header.get(), "Picture"));
    EXPECT_FALSE(static_cast<GroupHeaderBlock*>(header.get())->hasDivider());

    // The built-in is eligible for Extra Brightness here, the 4K is not.
    auto builtin = shown(views.make("DetailMiddleBlock", args(1)));
    EXPECT_EQ(texts(builtin.get()),
              (std::vector<std::string>{"HDRToggleView", "Brightness", "ExtraBrightnessView",
                                        "Connection"}));
    auto external = shown(views.make("DetailMiddleBlock", args(2)));
    EXPECT_EQ(texts(external.get()), (std::vector<std::string>{"HDRToggleView", "Connection"}));
    EXPECT_FALSE(static_cast<DetailMiddleBlock*>(external.get())->showsBrightnessGroup());

    auto tail = shown(views.make("DetailTailBlock", args(2)));
    EXPECT_EQ(texts(tail.get()),
              (std::vector<std::string>{"MainDisplayView", "DisconnectDisplayRow"}));

    // The image head flips one display's membership only.
    state.imageOpenIDs = PanelSectionState::DisplaySet{3};
    auto image = shown(views.make("ImageHeadBlock", args(2)));
    auto* row = static_cast<ImageHeadBlock*>(image.get())->row();
    sendClick(row);
    EXPECT_EQ(state.imageOpenIDs.get(), (PanelSectionState::DisplaySet{2, 3}));
    sendClick(row);
    EXPECT_EQ(state.imageOpenIDs.get(), (PanelSectionState::DisplaySet{3}));
    auto body = shown(views.make("ImageBodyBlock", args(2)));
    EXPECT_EQ(body->layout()->contentsMargins().left(), 8);
}

TEST_F(DetailViews, TheInputBlocksShowTheListAndSwitchBehindASpinner) {
    // The built-in has no input row; the 4K gets its row once a read found its input.
    auto none = shown(views.make("InputHeadBlock", args(1)));
    loop.advance(1);
    EXPECT_EQ(none->sizeHint().height(), 0);
    // Nothing known of the 4K yet: no row, no height; showing the block reads the input anyway.
    auto head = shown(static_cast<InputHeadBlock*>(views.make("InputHeadBlock", args(2))));
    EXPECT_FALSE(head->row());
    EXPECT_EQ(head->sizeHint().height(), 0);
    loop.advance(1);
    settle();
    ASSERT_TRUE(head->row());
    EXPECT_EQ(head->row()->options().subtitle, "USB-C");
    EXPECT_EQ(head->row()->accessibleName(), "Input, collapsed");

    auto body = shown(views.make("InputBodyBlock", args(2)));
    auto list = rows(body.get());
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[2]->label(), "HDMI 1");
    EXPECT_TRUE(list[4]->isSelected());
    EXPECT_TRUE(hasText(body.get(), InputBodyModel::kDisconnects));

    sendClick(list[2]);
    settle();
    list = rows(body.get());
    ASSERT_EQ(list.size(), 5u);
    EXPECT_TRUE(list[2]->isPending());
    ASSERT_TRUE(list[2]->spinner());
    EXPECT_TRUE(list[4]->isSelected());
    loop.advance(0.5);
    settle();
    list = rows(body.get());
    EXPECT_FALSE(list[2]->isPending());
    EXPECT_EQ(inputTraffic(), (std::vector<std::string>{"get", "get", "set 17", "get"}));
    EXPECT_EQ(displayRefreshes, 1);
    EXPECT_EQ(head->row()->options().subtitle, "USB-C");
}

// A monitor that does not tell its input gets its rows from the brightness service's verdict
// alone: the blocks, made before the verdict came, show it when it comes and go when it is lost.
TEST_F(DetailViews, TheInputBlocksFollowTheVerdictOnDDCAsItComes) {
    ASSERT_TRUE(machine().setFault("ddc.unsupported@ext4k=96"));
    auto head = shown(static_cast<InputHeadBlock*>(views.make("InputHeadBlock", args(2))));
    auto body = shown(views.make("InputBodyBlock", args(2)));
    loop.advance(1);
    settle();
    ASSERT_FALSE(inputs->macInput->count(k4K));
    EXPECT_FALSE(head->row());
    EXPECT_TRUE(rows(body.get()).empty());

    // The brightness read finds the monitor answering.
    service->refreshBrightness(display(2), false).detach(loop);
    loop.advance(1);
    settle();
    ASSERT_TRUE(head->row());
    EXPECT_FALSE(head->row()->options().subtitle);
    EXPECT_GT(head->sizeHint().height(), 0);
    EXPECT_EQ(rows(body.get()).size(), 5u);
    EXPECT_TRUE(hasText(body.get(), InputBodyModel::kUnknown));

    // Three brightness writes in a row go unanswered: it no longer counts as answering.
    ASSERT_TRUE(machine().setFault("ddc.mute@ext4k"));
    for (double target : {55.0, 50.0, 45.0}) {
        service->setBrightness(target, display(2), false);
        loop.advance(0.5);
    }
    ASSERT_EQ(service->isDDCAvailable(2), false);
    loop.advance(0.1);
    settle();
    EXPECT_FALSE(head->row());
    EXPECT_EQ(head->sizeHint().height(), 0);
    EXPECT_TRUE(rows(body.get()).empty());
}

// The head row shows before the first read when DDC/CI is known to work; the read's caption
// then arrives while a click is in flight. The row stays the same widget and takes the click;
// a change that leaves the list as it is keeps the list's rows too.
TEST_F(DetailViews, TheInputRowsStayTheSameWidgetsThroughChangesSoAClickInFlightLands) {
    service->refreshBrightness(display(2), false).detach(loop);
    loop.advance(1);
    auto head = shown(static_cast<InputHeadBlock*>(views.make("InputHeadBlock", args(2))));
    auto* row = head->row();
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->options().subtitle);
    const QPoint at(row->width() / 2, row->height() / 2);
    mouse(row, QEvent::MouseButtonPress, at);
    loop.advance(1);
    settle();
    ASSERT_EQ(head->row(), row);
    EXPECT_EQ(row->options().subtitle, "USB-C");
    mouse(row, QEvent::MouseButtonRelease, at);
    EXPECT_EQ(row->accessibleName(), "Input, expanded");
    EXPECT_TRUE(state.inputOpenIDs->count(display(2)->displayID));

    auto body = shown(views.make("InputBodyBlock", args(2)));
    settle();
    const auto before = rows(body.get());
    inputs->markedByUser.modify([](auto&) {});
    inputs->listed.modify([](auto&) {});
    settle();
    EXPECT_EQ(rows(body.get()), before);
}

// The list's block is built only once the list is open: the head, there before, has the
// monitor's list read on the opening, and the list then offers what the monitor reports.
TEST_F(DetailViews, OpeningTheInputListReadsTheMonitorsOwnList) {
    service->refreshBrightness(display(2), false).detach(loop);
    loop.advance(1);
    auto head = shown(static_cast<InputHeadBlock*>(views.make("InputHeadBlock", args(2))));
    ASSERT_TRUE(head->row());
    EXPECT_FALSE(inputs->listed->count(k4K));
    state.inputOpenIDs = PanelSectionState::DisplaySet{display(2)->displayID};
    auto body = shown(views.make("InputBodyBlock", args(2)));
    loop.advance(1);
    settle();
    EXPECT_EQ(inputs->listed->at(k4K), (std::vector<std::uint16_t>{0x0F, 0x11, 0x12, 0x1B}));
    EXPECT_EQ(rows(body.get()).size(), 4u);
}

TEST_F(DetailViews, AHandPickedInputOffersChooseAgainAndAFailureShowsInRed) {
    // DDC/CI is known to work on the 4K; then it goes quiet.
    service->refreshBrightness(display(2), false).detach(loop);
    loop.advance(1);
    ASSERT_TRUE(machine().setFault("ddc.mute@ext4k"));
    auto body = shown(views.make("InputBodyBlock", args(2)));
    EXPECT_TRUE(hasText(body.get(), InputBodyModel::kUnknown));
    sendClick(rows(body.get())[0]);
    settle();
    EXPECT_EQ(inputs->macInput->at(k4K), 0x0F);
    auto* again = body->findChild<QPushButton*>("chooseAgain");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(), "Choose Again");

    sendClick(rows(body.get())[2]);
    for (int i = 0; i < 300 && !body->findChild<QLabel*>("inputMessage"); ++i) {
        loop.advance(0.01);
        settle();
    }
    auto* message = body->findChild<QLabel*>("inputMessage");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), "The monitor did not take the input change.");
    EXPECT_EQ(message->palette().color(QPalette::WindowText), theme.tint(Theme::Tint::red));
    loop.advance(3.1);
    settle();
    EXPECT_FALSE(body->findChild<QLabel*>("inputMessage"));

    sendClick(body->findChild<QPushButton*>("chooseAgain"));
    settle();
    EXPECT_FALSE(inputs->macInput->count(k4K));
    EXPECT_FALSE(body->findChild<QPushButton*>("chooseAgain"));
}

TEST_F(DetailViews, TheProfileBlocksFollowTheController) {
    auto a = args(1);
    auto head = shown(static_cast<ProfileHeadBlock*>(views.make("ProfileHeadBlock", a)));
    auto body = shown(static_cast<ProfileBodyBlock*>(views.make("ProfileBodyBlock", a)));
    // Loaded when the head comes on screen.
    EXPECT_EQ(head->row()->options().label, "Color Profile");
    loop.advance(0.1);
    settle();
    EXPECT_EQ(head->row()->options().label, "Preset");
    EXPECT_EQ(head->row()->options().subtitle, "Standard");
    ASSERT_TRUE(body->showsPresets());
    auto list = rows(body.get());
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(list[0]->isSelected());

    sendClick(list[3]);
    settle();
    EXPECT_EQ(countEvents("preset.activate"), 1u);
    EXPECT_EQ(head->row()->options().subtitle, "Print");
    EXPECT_TRUE(rows(body.get())[3]->isSelected());

    // A change from elsewhere shows at the next panel opening.
    ASSERT_TRUE(machine().selectPreset("int", 1));
    center.post("lumaren.panelDidOpen");
    loop.advance(0.1);
    settle();
    EXPECT_EQ(head->row()->options().subtitle, "Cinema");

    // The 4K has no presets: the profile list, as registered by the colour views.
    views.registerView("ColorProfileView", [](const PanelViewArgs& a) -> QWidget* {
        auto* w = new QLabel("profiles");
        w->setObjectName(a.controller ? "withController" : "without");
        return w;
    });
    auto external = shown(static_cast<ProfileBodyBlock*>(views.make("ProfileBodyBlock", args(2))));
    EXPECT_FALSE(external->showsPresets());
    EXPECT_TRUE(external->findChild<QLabel*>("withController"));
}

TEST_F(DetailViews, AHeldStepButtonRepeatsFromThePublishedVolume) {
    auto monitor = display(2);
    monitor->volumeSupported = true;
    volume->setVolume(30, monitor);
    loop.advance(1);
    auto a = args(2);
    auto row = shown(static_cast<VolumeSliderView*>(views.make("VolumeSliderView", a)));
    EXPECT_EQ(row->slider()->value(), 30);
    EXPECT_EQ(row->slider()->valueText(), "30%");
    EXPECT_EQ(row->slider()->accessibleName(), "Speaker volume");

    mouse(row->up(), QEvent::MouseButtonPress, {5, 5});
    EXPECT_EQ(monitor->volume.get(), 36.25);
    loop.advance(0.39);
    EXPECT_EQ(monitor->volume.get(), 36.25);
    loop.advance(0.02);
    EXPECT_EQ(monitor->volume.get(), 42.5);
    loop.advance(0.15);
    EXPECT_EQ(monitor->volume.get(), 48.75);
    mouse(row->up(), QEvent::MouseButtonRelease, {5, 5});
    loop.advance(1);
    EXPECT_EQ(monitor->volume.get(), 48.75);
    EXPECT_EQ(row->slider()->value(), 48.75);
    EXPECT_EQ(volumeWrites(2).back(), 49);
    EXPECT_EQ(volumeSettings(), 0u);  // steps report nothing

    // A drag on the slider writes as it goes and once more at the end.
    const int y = row->slider()->height() / 2;
    const auto x = [&](double v) { return int(std::lround(row->slider()->xForValue(v))); };
    mouse(row->slider(), QEvent::MouseButtonPress, {x(48.75), y});
    mouse(row->slider(), QEvent::MouseMove, {x(60), y});
    volume->setVolume(5, monitor);
    loop.advance(0.3);
    EXPECT_NEAR(row->slider()->value(), 60, 1);
    mouse(row->slider(), QEvent::MouseButtonRelease, {x(60), y});
    loop.advance(1);
    EXPECT_NEAR(volumeWrites(2).back(), 60, 1);
    EXPECT_EQ(usage.settings().back().key, "volume");

    // A key step is an edit of its own, and applied.
    row->slider()->setValue(40);
    row->slider()->stepBy(5);
    loop.advance(1);
    EXPECT_EQ(monitor->volume.get(), 45);
    EXPECT_EQ(volumeWrites(2).back(), 45);

    PanelViewArgs all;
    all.context = context;
    all.displays = {display(1), display(2)};
    auto combined = shown(views.make("CombinedVolumeBlock", all));
    auto* view =
        dynamic_cast<VolumeSliderView*>(combined->findChild<QWidget*>("CombinedVolumeSliderView"));
    ASSERT_TRUE(view);
    auto* slider = view->slider();
    EXPECT_EQ(slider->accessibleName(), "Combined speaker volume");
    EXPECT_EQ(slider->value(), 45);  // the built-in's volume does not count
}

// Goldens: the blocks in their states, each drawn the moment it is in that state, one under
// the other, in one look.
struct DetailGoldens : DetailViews {
    std::vector<QImage> parts;

    // Draws the block as it is now, 308 points wide, and keeps the picture.
    void snap(QWidget* block) {
        std::unique_ptr<QWidget> owned(block);
        owned->resize(308, std::max(1, owned->sizeHint().height()));
        owned->show();
        settle();
        owned->resize(308, std::max(1, owned->sizeHint().height()));
        settle();
        parts.push_back(lumaren::testing::onPanelBackdrop(*owned, theme.dark));
    }
    QImage sheet(bool dark) {
        theme = Theme{dark};
        auto color = args(1);
        color.title = "Color";
        snap(views.make("GroupHeaderBlock", color));
        state.profileOpenIDs = PanelSectionState::DisplaySet{1};
        auto builtin = args(1);
        auto* head = views.make("ProfileHeadBlock", builtin);
        head->show();
        loop.advance(0.1);
        snap(head);
        snap(views.make("ProfileBodyBlock", builtin));
        auto external = args(2);
        static_cast<DisplayProfileController*>(external.controller.get())->reload();
        snap(views.make("ProfileHeadBlock", external));
        snap(views.make("ImageHeadBlock", args(1)));
        snap(views.make("DetailMiddleBlock", args(1)));

        // Input: the monitor first asked for its input and its list; nothing known while the
        // list is read; a hand-picked input; a pick pending; a failure; the head with this
        // machine's input.
        service->refreshBrightness(display(2), false).detach(loop);
        loop.advance(1);
        inputs->reading = std::set<std::string>{k4K};
        inputs->readingInput = std::set<std::string>{k4K};
        snap(views.make("InputBodyBlock", args(2)));
        inputs->readingInput = std::set<std::string>{};
        snap(views.make("InputBodyBlock", args(2)));
        inputs->reading = std::set<std::string>{};
        inputs->setMacInput(0x0F, k4K, true);
        snap(views.make("InputBodyBlock", args(2)));
        inputs->setMacInput(0x1B, k4K, false);
        auto* pending = views.make("InputBodyBlock", args(2));
        pending->resize(308, pending->sizeHint().height());
        pending->show();
        settle();
        sendClick(rows(pending)[2]);
        snap(pending);
        loop.advance(1);
        auto* failing = static_cast<InputBodyBlock*>(views.make("InputBodyBlock", args(2)));
        failing->model().show("The monitor did not take the input change.");
        snap(failing);
        state.inputOpenIDs = PanelSectionState::DisplaySet{2};
        snap(views.make("InputHeadBlock", args(2)));

        display(2)->volumeSupported = true;
        display(3)->volumeSupported = true;
        display(2)->volume = 30;
        display(3)->volume = 70;
        snap(views.make("VolumeSliderView", args(2)));
        PanelViewArgs combined;
        combined.context = context;
        combined.displays = {display(1), display(2), display(3)};
        snap(views.make("CombinedVolumeBlock", combined));
        loop.advance(1);
        settle();

        int height = 0;
        for (const auto& part : parts) height += part.height();
        QImage image(308, height, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        int y = 0;
        for (const auto& part : parts) {
            p.drawImage(0, y, part);
            y += part.height();
        }
        return image;
    }
};

TEST_F(DetailGoldens, Light) {
    EXPECT_TRUE(GoldenImage::matches(sheet(false), "details-light"));
}
TEST_F(DetailGoldens, Dark) {
    EXPECT_TRUE(GoldenImage::matches(sheet(true), "details-dark"));
}

}  // namespace
}  // namespace lumaren::detailtest
