// The resolution and refresh-rate blocks of the panel on the simulated machine: what each list
// shows and tells accessibility, which taps switch the display, the spinner while a switch runs,
// the failure text and hint under the section, goldens of the lists, and the blocks driven
// through the panel's block list.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLayout>
#include <QMouseEvent>

#include "LumarenApp/ModesTestSupport.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/modes/CheckmarkRow.hpp"
#include "LumarenApp/views/modes/DisclosureSubRow.hpp"
#include "LumarenApp/views/modes/ModeListBlocks.hpp"
#include "LumarenApp/views/panel/BlockHost.hpp"
#include "LumarenApp/views/panel/CanvasSubscriptions.hpp"
#include "LumarenApp/views/panel/CountedHostingView.hpp"
#include "LumarenApp/views/panel/ExpandableRow.hpp"
#include "LumarenApp/views/panel/PanelBlockBuilder.hpp"
#include "LumarenApp/views/panel/SectionDivider.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/ViewTestSupport.hpp"

namespace lumaren {
namespace {

using lumaren::testing::accessible;
using lumaren::testing::GoldenImage;
using namespace lumaren::modestest;

// The first widget of a type under `root` (the views carry no meta-object of their own).
template <class T>
T* findView(QWidget* root) {
    for (auto* w : root->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

void clickTrailing(QWidget* w) {
    const QPoint at(w->width() - 4, w->height() / 2);
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
}

// What accessibility reads of a widget's subtree, depth first: role and name of every visible
// button, heading and text.
std::vector<std::string> tree(QWidget* root) {
    std::vector<std::string> out;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* a) {
        if (!a || a->state().invisible) return;
        const auto name = a->text(QAccessible::Name).toStdString();
        switch (a->role()) {
            case QAccessible::Button:
                out.push_back("button " + name);
                break;
            case QAccessible::Heading:
                out.push_back("heading " + name);
                break;
            case QAccessible::StaticText:
                if (!name.empty()) out.push_back("text " + name);
                break;
            case QAccessible::ProgressBar:
                out.push_back("busy " + name);
                break;
            default:
                break;
        }
        for (int i = 0; i < a->childCount(); ++i) walk(a->child(i));
    };
    walk(accessible(root));
    return out;
}

struct ModeListTest : ModesFixture {
    using ModesFixture::ModesFixture;

    RowContext context() { return {&loop, &guard, {}}; }

    // A block laid out as the panel hosts it: 308 wide, its own height.
    template <class W>
    W* hosted(W* content) {
        hosts.push_back(std::make_unique<BlockHost>([](double) {}, content));
        hosts.back()->setAttribute(Qt::WA_DontShowOnScreen);
        hosts.back()->show();
        layOut();
        return content;
    }
    // Settles, sizes every host to the height its block asks for now, and settles what that
    // posts.
    void layOut() {
        settle();
        for (auto& h : hosts) h->resize(BlockHost::kWidth, std::max(1, int(h->measure())));
        settle();
    }
    // Moves the virtual clock until no switch runs.
    bool switched(DisplayModeController& c) {
        const bool done = advanceUntil([&] { return !c.isSwitching(); });
        layOut();
        return done;
    }
    CheckmarkRow* choice(QWidget* w) { return dynamic_cast<CheckmarkRow*>(w); }

    std::vector<std::unique_ptr<BlockHost>> hosts;
};

using ResolutionListTest = ModeListTest;

// ---- The resolution list ----

TEST_F(ResolutionListTest, TheFourKsListItsOrderAndTree) {
    auto c = controllerFor(kExt4k);
    auto* list = hosted(new ResolutionListView(context(), c, Theme{}));
    const auto& keys = list->keys();
    ASSERT_GE(keys.size(), 4u);
    // The Default size first, then the headers with their sizes; the current size checked.
    EXPECT_EQ(keys[0], "default-3840x2160_false");
    EXPECT_EQ(keys[1], "header-HiDPI");
    const auto t = tree(list);
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0], "button 3840 × 2160 (Default)");
    EXPECT_EQ(t[1], "heading HiDPI");
    std::vector<std::string> hidpi, plain;
    bool inPlain = false;
    for (std::size_t i = 2; i < t.size(); ++i) {
        if (t[i] == "heading Non-HiDPI") {
            inPlain = true;
            continue;
        }
        (inPlain ? plain : hidpi).push_back(t[i]);
    }
    EXPECT_TRUE(inPlain);
    // Sizes without suffix, largest first; the current one reads ", selected".
    EXPECT_NE(std::find(hidpi.begin(), hidpi.end(), "button 2560 × 1440"), hidpi.end());
    EXPECT_NE(std::find(hidpi.begin(), hidpi.end(), "button 1920 × 1080, selected"), hidpi.end());
    EXPECT_NE(std::find(plain.begin(), plain.end(), "button 1920 × 1080"), plain.end());
    EXPECT_EQ(plain.back(), "button 1280 × 720");
    // Each group appears once, and exactly one row is checked.
    EXPECT_EQ(keys.size(), c->resolutionGroups().size() + 2);
    EXPECT_EQ(std::count_if(t.begin(), t.end(),
                            [](const std::string& s) { return s.ends_with(", selected"); }),
              1);
    // The headers' look: caption size, semibold, 24 points in.
    auto* header = static_cast<ModeListHeader*>(list->row("header-HiDPI"));
    EXPECT_EQ(header->contentsMargins(), QMargins(24, 8, 12, 2));
    EXPECT_EQ(header->font().weight(), QFont::DemiBold);
    EXPECT_EQ(header->font().pixelSize(), int(Theme::kCaptionSize));
}

// A tap 0.25 s after the panel opened does nothing; at 0.3 s it starts the switch: the picked
// row spins, the current one keeps its checkmark, neither takes a tap, and when the switch is
// done the checkmark moves.
TEST_F(ResolutionListTest, APickSpinsUntilTheSwitchEnds) {
    auto c = controllerFor(kExt4k);
    auto* list = hosted(new ResolutionListView(context(), c, Theme{}));
    auto* target = choice(list->row("2560x1440_true"));
    auto* current = choice(list->row("1920x1080_true"));
    ASSERT_TRUE(target && current);

    guard.openedAt = loop.uptime();
    loop.advance(0.25);
    clickTrailing(target);
    EXPECT_FALSE(c->pendingResolutionID.get());
    loop.advance(0.05);
    clickTrailing(target);
    EXPECT_EQ(c->pendingResolutionID.get(), "2560x1440_true");
    layOut();
    // The same widgets, brought up to date.
    EXPECT_EQ(list->row("2560x1440_true"), target);
    EXPECT_TRUE(target->isPending());
    ASSERT_TRUE(target->spinner());
    EXPECT_TRUE(target->spinner()->isVisible());
    EXPECT_TRUE(current->showsCheckmark());
    const auto t = tree(list);
    EXPECT_NE(std::find(t.begin(), t.end(), "busy 2560 × 1440"), t.end());
    clickTrailing(target);
    clickTrailing(current);
    clickTrailing(choice(list->row("1280x720_true")));
    EXPECT_EQ(c->pendingResolutionID.get(), "2560x1440_true");

    ASSERT_TRUE(switched(*c));
    EXPECT_EQ(ws.currentMode(kExt4k)->width, 2560u);
    // The list was redrawn from the new current mode: new checkmark, no spinner.
    target = choice(list->row("2560x1440_true"));
    current = choice(list->row("1920x1080_true"));
    EXPECT_TRUE(target->showsCheckmark());
    EXPECT_FALSE(target->spinner());
    EXPECT_FALSE(current->isSelected());
    EXPECT_EQ(accessible(target)->text(QAccessible::Name), "2560 × 1440, selected");
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"resolution ok"}));
}

// Which headers show follows what the list holds.
TEST_F(ResolutionListTest, HeadersFollowTheListsContent) {
    auto c = controllerFor(kExt4k);
    auto* list = hosted(new ResolutionListView(context(), c, Theme{}));
    auto d = display(kExt4k);
    const struct {
        const char* what;
        std::vector<DisplayMode> modes;
        std::vector<std::string> keys;
    } cases[] = {
        {"HiDPI only",
         {mode(10, 2560, 1440, 60, true), mode(11, 1920, 1080, 60, true)},
         {"header-HiDPI", "2560x1440_true", "1920x1080_true"}},
        {"no HiDPI",
         {mode(20, 3840, 2160, 60), mode(21, 2560, 1440, 60), mode(22, 1920, 1080, 60)},
         {"default-3840x2160_false", "header-Non-HiDPI", "2560x1440_false", "1920x1080_false"}},
        {"the Default size alone", {mode(30, 3840, 2160, 60)}, {"default-3840x2160_false"}},
        {"nothing large enough", {mode(40, 1024, 768, 60)}, {}},
    };
    for (const auto& k : cases) {
        d->availableModes = k.modes;
        layOut();
        EXPECT_EQ(list->keys(), k.keys) << k.what;
        EXPECT_EQ(list->emptyText()->isVisible(), k.keys.empty()) << k.what;
    }
    EXPECT_EQ(tree(list), (std::vector<std::string>{"text No display modes available"}));
}

// ---- Head rows ----

TEST_F(ModeListTest, HeadRowsOpenTheirSectionsAndCaptionTheCurrentMode) {
    PanelSectionState state;
    auto c = controllerFor(kBuiltin);
    auto* resolution = hosted(new ResolutionHeadBlock(context(), c, state, Theme{}));
    auto* refresh = hosted(new RefreshHeadBlock(context(), c, state, Theme{}));
    ASSERT_TRUE(resolution->row() && refresh->row());
    EXPECT_EQ(resolution->row()->options().subtitle, "1512 × 982");
    EXPECT_EQ(resolution->row()->options().icon, "rectangle.on.rectangle");
    EXPECT_EQ(refresh->row()->options().subtitle, "ProMotion");
    EXPECT_EQ(refresh->row()->options().icon, "waveform");
    EXPECT_TRUE(SymbolIcons::hasSymbol("waveform"));
    EXPECT_FALSE(refresh->row()->options().iconActive);
    EXPECT_EQ(tree(refresh), (std::vector<std::string>{"button Refresh Rate, collapsed"}));

    clickTrailing(refresh->row());
    EXPECT_EQ(state.refreshOpenIDs.get(), PanelSectionState::DisplaySet{kBuiltin});
    EXPECT_EQ(tree(refresh), (std::vector<std::string>{"button Refresh Rate, expanded"}));
    // Opened elsewhere (a resolution request): the row follows.
    state.resolutionOpenIDs = {kBuiltin};
    EXPECT_EQ(tree(resolution), (std::vector<std::string>{"button Resolution, expanded"}));
    clickTrailing(resolution->row());
    EXPECT_TRUE(state.resolutionOpenIDs->empty());
}

// "Refresh Rate" shows only while the current size has more than one refresh-rate row.
TEST_F(ModeListTest, RefreshHeadNeedsTwoRows) {
    PanelSectionState state;
    auto c = controllerFor(kExt4k);
    auto* head = hosted(new RefreshHeadBlock(context(), c, state, Theme{}));
    auto* body = hosted(new RefreshListBlock(context(), c, Theme{}));
    ASSERT_TRUE(head->row());
    EXPECT_GE(body->keys().size(), 2u);

    auto d = display(kExt4k);
    const auto id = d->currentDisplayMode.get()->id;
    // The current size with one mode, or with two that read alike: nothing to choose.
    for (const auto& modes : {std::vector<DisplayMode>{mode(id, 1920, 1080, 60, true)},
                              std::vector<DisplayMode>{mode(id, 1920, 1080, 60, true),
                                                       mode(id + 1000, 1920, 1080, 60, true)}}) {
        d->availableModes = modes;
        layOut();
        EXPECT_FALSE(head->row());
        EXPECT_TRUE(body->keys().empty());
        EXPECT_EQ(BlockHost::idealHeight(*head, BlockHost::kWidth), 0);
        EXPECT_EQ(BlockHost::idealHeight(*body, BlockHost::kWidth), 0);
    }
    d->availableModes = {mode(id, 1920, 1080, 60, true), mode(id + 1000, 1920, 1080, 50, true)};
    layOut();
    ASSERT_TRUE(head->row());
    EXPECT_EQ(head->row()->options().subtitle, "60Hz");
    EXPECT_EQ(body->keys(),
              (std::vector<std::string>{std::to_string(id), std::to_string(id + 1000)}));
}

// ---- Refresh-rate list ----

// The built-in panel's adaptive pair reads "ProMotion" once; a pick switches the rate.
TEST_F(ModeListTest, TheBuiltInsRefreshList) {
    auto c = controllerFor(kBuiltin);
    auto* list = hosted(new RefreshListBlock(context(), c, Theme{}));
    EXPECT_EQ(tree(list), (std::vector<std::string>{"button ProMotion, selected", "button 60Hz",
                                                    "button 50Hz"}));
    const auto current = display(kBuiltin)->currentDisplayMode.get()->id;
    EXPECT_EQ(list->keys().front(), std::to_string(current));

    auto* fifty = choice(list->row(list->keys()[2]));
    clickTrailing(fifty);
    EXPECT_TRUE(c->pendingRefreshID.get());
    layOut();
    EXPECT_TRUE(fifty->isPending());
    EXPECT_TRUE(fifty->spinner());
    ASSERT_TRUE(switched(*c));
    EXPECT_EQ(ws.currentMode(kBuiltin)->refreshRate, 50);
    EXPECT_EQ(tree(list), (std::vector<std::string>{"button ProMotion", "button 60Hz",
                                                    "button 50Hz, selected"}));
}

struct RateZeroList : ModeListTest {
    RateZeroList() : ModeListTest(loadWorld("rate-zero.json")) {}
};

// A 60 Hz mode, a mode without a rate and a mode number listed twice give one "60Hz" row, the
// current mode's, checked.
TEST_F(RateZeroList, OneSixtyHertzRowCheckedWhenCurrent) {
    const auto id = manager->displays->front()->displayID;
    auto c = controllerFor(id);
    auto* list = hosted(new RefreshListBlock(context(), c, Theme{}));
    EXPECT_EQ(tree(list), (std::vector<std::string>{"button 60Hz, selected", "button 50Hz"}));
    EXPECT_EQ(list->keys().front(), std::to_string(display(id)->currentDisplayMode.get()->id));
    PanelSectionState state;
    auto* head = hosted(new RefreshHeadBlock(context(), c, state, Theme{}));
    ASSERT_TRUE(head->row());
    EXPECT_EQ(head->row()->options().subtitle, "60Hz");
}

// ---- The full list and the tail ----

TEST_F(ModeListTest, TheFullListNeedsTwoSliderSizes) {
    auto c = controllerFor(kExt4k);
    auto* block = hosted(new ResolutionFullListBlock(context(), c, Theme{}));
    ASSERT_GE(c->sliderModes().size(), 2u);
    ASSERT_TRUE(block->list());
    EXPECT_EQ(block->list()->keys().front(), "default-3840x2160_false");
    // Plain sizes only: one slider size, so the slider block shows the list and this is empty.
    display(kExt4k)->availableModes = {mode(20, 3840, 2160, 60), mode(21, 2560, 1440, 60)};
    layOut();
    EXPECT_EQ(c->sliderModes().size(), 1u);
    EXPECT_FALSE(block->list());
    EXPECT_EQ(BlockHost::idealHeight(*block, BlockHost::kWidth), 0);
    // The list that block shows.
    std::unique_ptr<QWidget> shown(makeResolutionListView(context(), c, Theme{true}));
    EXPECT_EQ(static_cast<ResolutionListView*>(shown.get())->keys(),
              (std::vector<std::string>{"default-3840x2160_false", "header-Non-HiDPI",
                                        "2560x1440_false"}));
}

// Error first, then the hint, then the divider; each fades in and out.
TEST_F(ModeListTest, TheTailsOrderAndFades) {
    auto c = controllerFor(kExt4k);
    auto* notch = new QLabel("notch row");
    auto* tail = hosted(new ModeTailBlock(context(), c, notch, Theme{}));
    auto* error = tail->errorRow();
    EXPECT_FALSE(error->isShowing());
    const int closed = BlockHost::idealHeight(*tail, BlockHost::kWidth);
    EXPECT_EQ(closed, notch->sizeHint().height() + 7);

    c->errorMessage = "Unable to switch to 1920×1080, please try again";
    c->reconnectHint = ModeTexts{}.reconnectHint;
    layOut();
    auto* layout = tail->layout();
    ASSERT_EQ(layout->count(), 4);
    EXPECT_EQ(layout->itemAt(0)->widget(), notch);
    EXPECT_EQ(layout->itemAt(1)->widget(), error);
    auto* hint = dynamic_cast<ModeMessageRow*>(layout->itemAt(2)->widget());
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(layout->itemAt(3)->widget(), tail->divider());
    EXPECT_LT(error->y(), hint->y());
    EXPECT_LT(hint->y(), tail->divider()->y());
    EXPECT_EQ(tree(tail),
              (std::vector<std::string>{"text notch row",
                                        "text Unable to switch to 1920×1080, please try again",
                                        "text " + ModeTexts{}.reconnectHint}));
    EXPECT_EQ(error->textLabel()->palette().color(QPalette::WindowText),
              Theme{}.tint(Theme::Tint::red));
    EXPECT_EQ(hint->textLabel()->palette().color(QPalette::WindowText), Theme{}.secondary());
    // Fading in.
    EXPECT_EQ(error->opacity(), 0);
    loop.advance(ModeMessageRow::kFade / 2);
    EXPECT_GT(error->opacity(), 0);
    EXPECT_LT(error->opacity(), 1);
    loop.advance(ModeMessageRow::kFade);
    EXPECT_EQ(error->opacity(), 1);

    // A new text replaces the old one at once; no new fade.
    c->errorMessage = "Unable to switch to 2560×1440, please try again";
    EXPECT_EQ(error->text(), "Unable to switch to 2560×1440, please try again");
    EXPECT_EQ(error->opacity(), 1);

    // Gone: it fades with its text still shown, then takes no room.
    c->errorMessage = std::nullopt;
    loop.advance(ModeMessageRow::kFade / 2);
    EXPECT_TRUE(error->isShowing());
    EXPECT_EQ(error->text(), "Unable to switch to 2560×1440, please try again");
    EXPECT_LT(error->opacity(), 1);
    // Back before the fade ended: it fades in again from where it is.
    c->errorMessage = "again";
    loop.advance(ModeMessageRow::kFade + 0.02);
    EXPECT_EQ(error->opacity(), 1);
    c->errorMessage = std::nullopt;
    c->reconnectHint = std::nullopt;
    loop.advance(ModeMessageRow::kFade + 0.02);
    layOut();
    EXPECT_FALSE(error->isShowing());
    EXPECT_FALSE(hint->isShowing());
    EXPECT_EQ(BlockHost::idealHeight(*tail, BlockHost::kWidth), closed);
}

// A real failed switch: the text shows under the section and fades out after its 3 s; the
// list keeps the old checkmark.
TEST_F(ModeListTest, AFailedSwitchShowsItsTextForThreeSeconds) {
    auto c = controllerFor(kExt4k);
    auto* list = hosted(new ResolutionListView(context(), c, Theme{}));
    auto* tail = hosted(new ModeTailBlock(context(), c, nullptr, Theme{}));
    ASSERT_TRUE(machine.setFault("ws.config.begin=fail"));
    clickTrailing(list->row("1920x1080_false"));
    ASSERT_TRUE(advanceUntil([&] { return tail->errorRow()->isShowing(); }));
    const double shown = now();
    EXPECT_EQ(tail->errorRow()->text(), "Unable to switch to 1920×1080, please try again");
    ASSERT_TRUE(switched(*c));
    EXPECT_TRUE(choice(list->row("1920x1080_true"))->showsCheckmark());
    EXPECT_FALSE(choice(list->row("1920x1080_false"))->isPending());
    loop.advance(shown + 2.9 - now());
    EXPECT_TRUE(tail->errorRow()->isShowing());
    EXPECT_EQ(tail->errorRow()->opacity(), 1);
    loop.advance(0.1 + ModeMessageRow::kFade + 0.05);
    EXPECT_FALSE(tail->errorRow()->isShowing());
}

// ---- Registration ----

TEST_F(ModeListTest, TheViewsAreRegisteredUnderTheBlockListsNames) {
    PanelViews views;
    registerModeController(views, *manager, services());
    int notchRows = 0;
    registerModeListViews(views, {.theme = [] { return Theme{true}; },
                                  .notchRow = [&](const PanelViewArgs&) -> QWidget* {
                                      ++notchRows;
                                      return new QLabel("notch");
                                  }});
    PanelSectionState state;
    PanelViewArgs args;
    args.context = context();
    args.state = &state;
    args.display = display(kExt4k);
    args.controller = views.makeController("mode", args.display);
    ASSERT_TRUE(args.controller);
    EXPECT_EQ(static_cast<DisplayModeController*>(args.controller.get())->display, args.display);

    std::unique_ptr<QWidget> made[] = {
        std::unique_ptr<QWidget>(views.make("ResolutionHeadBlock", args)),
        std::unique_ptr<QWidget>(views.make("ResolutionFullListBlock", args)),
        std::unique_ptr<QWidget>(views.make("RefreshHeadBlock", args)),
        std::unique_ptr<QWidget>(views.make("RefreshListBlock", args)),
        std::unique_ptr<QWidget>(views.make("ModeTailBlock", args)),
    };
    EXPECT_TRUE(dynamic_cast<ResolutionHeadBlock*>(made[0].get()));
    auto* full = dynamic_cast<ResolutionFullListBlock*>(made[1].get());
    ASSERT_TRUE(full && full->list());
    EXPECT_TRUE(choice(full->list()->row("2560x1440_true"))->theme().dark);
    EXPECT_TRUE(dynamic_cast<RefreshHeadBlock*>(made[2].get()));
    EXPECT_TRUE(dynamic_cast<RefreshListBlock*>(made[3].get()));
    EXPECT_TRUE(dynamic_cast<ModeTailBlock*>(made[4].get()));
    EXPECT_EQ(notchRows, 1);

    // Without the display's controller a block is empty.
    args.controller = nullptr;
    std::unique_ptr<QWidget> empty(views.make("RefreshListBlock", args));
    EXPECT_FALSE(dynamic_cast<RefreshListBlock*>(empty.get()));
    EXPECT_EQ(BlockHost::idealHeight(*empty, BlockHost::kWidth), 0);
}

// ---- Goldens ----

QImage drawn(QWidget* content, const Theme& theme) {
    BlockHost host([](double) {}, content);
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    QCoreApplication::sendPostedEvents();
    host.resize(BlockHost::kWidth, int(host.measure()));
    QCoreApplication::sendPostedEvents();
    return lumaren::testing::onPanelBackdrop(host, theme.dark);
}

TEST_F(ModeListTest, GoldenLists) {
    auto c4k = controllerFor(kExt4k);
    auto builtin = controllerFor(kBuiltin);
    for (bool dark : {false, true}) {
        const Theme theme{dark};
        const std::string look = dark ? "dark" : "light";
        EXPECT_TRUE(
            GoldenImage::matches(drawn(new ResolutionListView(context(), c4k, theme), theme),
                                 "modes-4k-resolutions-" + look));
        EXPECT_TRUE(
            GoldenImage::matches(drawn(new RefreshListBlock(context(), builtin, theme), theme),
                                 "modes-builtin-refresh-" + look));
    }
}

// ---- Through the panel's block list ----

// The canvas as far as this test needs it: the hosted blocks, shown.
struct HostingCanvas final : PanelBlockCanvas {
    std::vector<HostedPanelBlock> blocks;
    HostedPanelBlock footer;
    void setBlocks(std::vector<HostedPanelBlock> b, HostedPanelBlock f) override {
        blocks = std::move(b);
        footer = std::move(f);
        // Every block made at once, open or not.
        for (auto& block : blocks) {
            block.ensureHost();
            block.host->setAttribute(Qt::WA_DontShowOnScreen);
            block.host->show();
        }
    }
    void snapToTargets() override {}
    bool reorderSections(const std::vector<std::string>&) override { return false; }
    void contentChanged(const std::string&, double) override {}
    void requestApply() override {}
    bool hasPanel() const override { return true; }
    void useFlightShadow() override {}
    void tintBands() override {}
    void retintViews(const Theme&) override {}
    HostedPanelBlock& block(const std::string& id) {
        for (auto& b : blocks)
            if (b.id == id) return b;
        throw std::runtime_error("no block " + id);
    }
};

// The block host inside a block's counted hosting view.
BlockHost* blockHost(const HostedPanelBlock& block) {
    auto* counted = dynamic_cast<CountedHostingView*>(block.host.get());
    return counted ? dynamic_cast<BlockHost*>(counted->content()) : nullptr;
}

TEST_F(ModeListTest, TheFourKsSectionOpenedByARequestSwitchesTheWorld) {
    PanelSectionState state;
    PanelViews views;
    registerModeController(views, *manager, services());
    registerModeListViews(views);
    HostingCanvas canvas;
    platform::NotificationCenter notifications{loop};
    PanelBlockBuilder builder({
        .context = context(),
        .state = state,
        .views = views,
        .canvas = canvas,
        .visibleDisplays = [this] { return manager->displays.get(); },
        .managerDisplayCount = [this] { return manager->displays->size(); },
        .showCombinedBrightness = {},
        .keepAwakeDisabled = {},
        .effectsAvailable = {},
        .closePanel = {},
        .settings = nullptr,
    });
    CanvasSubscriptions subscriptions({
        .loop = loop,
        .state = state,
        .canvas = canvas,
        .notifications = notifications,
        .effects = machine.screenEffects(),
        .settingsChanges = {},
        .displays = manager->displays,
        .pendingResolutionExpandUUID = manager->pendingResolutionExpandUUID,
        .rebuildBlocksIfNeeded = [&] { builder.rebuildBlocksIfNeeded(false); },
    });
    builder.rebuildBlocksIfNeeded(true);
    subscriptions.wire();
    const auto uuid = display(kExt4k)->displayUUID();
    EXPECT_FALSE(canvas.block("dres-head-" + uuid).open());

    manager->pendingResolutionExpandUUID = uuid;
    loop.advance(0.1);
    EXPECT_FALSE(manager->pendingResolutionExpandUUID.get());
    EXPECT_TRUE(canvas.block("dres-head-" + uuid).open());
    EXPECT_TRUE(canvas.block("dres-body-" + uuid).open());
    EXPECT_FALSE(canvas.block("dres-all-" + uuid).open());
    auto* head = blockHost(canvas.block("dres-head-" + uuid));
    ASSERT_TRUE(head);
    EXPECT_EQ(tree(head), (std::vector<std::string>{"button Resolution, expanded"}));

    // "Show all resolutions" (the slider block's line, bound to the same state).
    DisclosureSubRow showAll(context(), "Show all resolutions",
                             state.openBinding(&PanelSectionState::allResolutionsOpenIDs, kExt4k));
    showAll.resize(308, showAll.sizeHint().height());
    clickTrailing(&showAll);
    EXPECT_TRUE(canvas.block("dres-all-" + uuid).open());

    auto* all = blockHost(canvas.block("dres-all-" + uuid));
    ASSERT_TRUE(all);
    all->resize(BlockHost::kWidth, int(all->measure()));
    QCoreApplication::sendPostedEvents();
    auto* list = findView<ResolutionListView>(all);
    ASSERT_TRUE(list);
    auto* row = choice(list->row("2560x1440_true"));
    ASSERT_TRUE(row);
    clickTrailing(row);
    ASSERT_TRUE(advanceUntil([&] { return ws.currentMode(kExt4k)->width == 2560u; }));
    EXPECT_EQ(ws.currentMode(kExt4k)->height, 1440u);
    // The head row's caption follows.
    loop.advance(1);
    QCoreApplication::sendPostedEvents();
    auto* headBlock = findView<ResolutionHeadBlock>(head);
    ASSERT_TRUE(headBlock && headBlock->row());
    EXPECT_EQ(headBlock->row()->options().subtitle, "2560 × 1440");
}

}  // namespace
}  // namespace lumaren
