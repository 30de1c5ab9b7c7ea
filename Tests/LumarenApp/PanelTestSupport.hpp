/*
 * Runs the real panel controller, window and canvas against simulated hardware, so that a test
 * drives them with clicks and virtual time and reads back what happened. PanelFixture owns
 * everything, and its make() has to run before anything that reaches for the controller. A click
 * goes from the machine through SimPanelItem's filter to togglePanel(), and a forced rebuild hands
 * FixtureContent's blocks to the canvas. The builder hosts those blocks against LateCanvas, which
 * looks the controller's canvas up at each call. Jobs wait on the loop until the test runs it,
 * mostly through settle() or advance().
 */
#pragma once

// The menu-bar panel on a simulated machine: the controller with its window and canvas, a
// status item standing in for the app's own on the sim's menu bar, and fixture blocks, on the
// manual loop's virtual time.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/osd/BrightnessHUDService.hpp"
#include "LumarenApp/osd/OSDBannerService.hpp"
#include "LumarenApp/shell/MenuPanel.hpp"
#include "LumarenApp/shell/PanelCanvas.hpp"
#include "LumarenApp/shell/PanelController.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/CountedHostingView.hpp"
#include "LumarenApp/views/panel/PanelBlockBuilder.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren::paneltest {

// A block's content: a caption over a band of its given natural height.
class FixtureBlockView final : public QWidget {
public:
    FixtureBlockView(QString caption, int height) : caption_(std::move(caption)), height_(height) {
        // Reads the member, since the parameter has just been moved from.
        setAccessibleName(caption_);
    }
    // The width is fixed at 308, the same width the snapshot test expects of stacked hosts; only
    // the height varies.
    QSize sizeHint() const override { return {308, height_}; }
    void setNaturalHeight(int height) {
        height_ = height;
        // Tells Qt that sizeHint() has a new answer; without it a surrounding layout would go on
        // using the old height.
        updateGeometry();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(70, 120, 220, 200));
        // The bar leaves 8 points free above and below: in a block of height 40 it runs from 8 to
        // 32.
        p.drawRoundedRect(QRectF(16, 8, 6, height_ - 16), 3, 3);
        p.setPen(QColor(128, 128, 128));
        p.setFont(Theme::font(13));
        p.drawText(QRectF(32, 0, 260, height_), Qt::AlignVCenter | Qt::AlignLeft, caption_);
    }

private:
    QString caption_;
    int height_;
};

// The pointers to the host and its view are plain ones that this struct never deletes; they serve
// a test that wants to look at or resize the content.
struct FixtureBlock {
    std::shared_ptr<PanelBlock> block;
    CountedHostingView* host = nullptr;
    FixtureBlockView* view = nullptr;
    // Shared with the block's open test, so setting *open in any copy of this struct changes what
    // the block answers the next time it is asked.
    std::shared_ptr<bool> open = std::make_shared<bool>(true);
};

// The block builder's canvas, for blocks hosted before the panel's canvas is there: what reaches
// it goes on to that canvas once it is.
class LateCanvas final : public PanelBlockCanvas {
public:
    // Takes a function rather than a pointer because the answer changes over the fixture's life:
    // null before the controller is built and null again once it is torn down.
    explicit LateCanvas(std::function<PanelCanvas*()> canvas) : canvas_(std::move(canvas)) {}

    // Nothing is queued. With no canvas the call is dropped, and the blocks and footer, taken by
    // value, end with it.
    void setBlocks(std::vector<HostedPanelBlock> blocks, HostedPanelBlock footer) override {
        if (auto* c = canvas_()) c->setBlocks(std::move(blocks), std::move(footer));
    }
    void snapToTargets() override {
        if (auto* c = canvas_()) c->snapToTargets();
    }
    // Without a canvas the answer is false, so the caller learns that no reordering took place.
    bool reorderSections(const std::vector<std::string>& uuids) override {
        auto* c = canvas_();
        return c && c->reorderSections(uuids);
    }
    void contentChanged(const std::string& id, double height) override {
        if (auto* c = canvas_()) c->contentChanged(id, height);
    }
    void requestApply() override {
        if (auto* c = canvas_()) c->requestApply();
    }
    // False in two cases: there is no canvas yet, or the canvas is there but its window has not
    // been built.
    bool hasPanel() const override {
        auto* c = canvas_();
        return c && c->hasPanel();
    }
    void useFlightShadow() override {
        if (auto* c = canvas_()) c->useFlightShadow();
    }
    void tintBands() override {
        if (auto* c = canvas_()) c->tintBands();
    }
    void retintViews(const Theme& theme) override {
        if (auto* c = canvas_()) c->retintViews(theme);
    }

private:
    std::function<PanelCanvas*()> canvas_;
};

// The manual loop, and the two ways a test moves it on.
struct OnManualLoop {
    // Sits in a base so that it is constructed before a fixture's own members and destroyed after
    // them; many of those keep a reference to it.
    platform::ManualMainLoop loop;

    // Lets background work, due jobs and Qt's posted events run without moving time.
    void settle() {
        loop.runUntilIdle();
        QCoreApplication::sendPostedEvents();
        // The second pass runs jobs that the Qt events just delivered have put on the loop.
        loop.runUntilIdle();
    }
    // Settles after the move, so the work that came due is finished on return. A test that must
    // see the state before that calls loop.advance() directly.
    void advance(double seconds) {
        loop.advance(seconds);
        settle();
    }
};

// The app's item on the sim's menu bar, as the panel sees it: a press on any of its twins
// toggles the panel (through a local filter, as the item's click interceptor does); the press
// point is the pointer's.
class SimPanelItem final : public PanelStatusItem {
public:
    SimPanelItem(sim::Machine& machine, platform::MainLoop& loop) : machine_(machine), loop_(loop) {
        id_ = machine_.statusItems().create(platform::StatusItemLength::square, "");
    }
    // The filter refers to both this item and the controller, so both must be alive whenever an
    // event is delivered.
    void arm(PanelController& controller) {
        // One bit per event kind, presses only. If releases were let in too, one click would
        // toggle twice and leave the panel as it was.
        const std::uint64_t mask =
            (1ull << platform::kEventLeftMouseDown) | (1ull << platform::kEventRightMouseDown);
        filter_ = machine_.input().addLocalFilter(
            mask, loop_,
            [this,
             &controller](const platform::InputEvent& e) -> std::optional<platform::InputEvent> {
                // The window is looked up for each event, not remembered from arming. Events for
                // other windows are handed on unchanged, while a press on the item is used up
                // here.
                const auto w = machine_.statusItems().window(id_);
                if (!w || e.window != w->number) return e;
                controller.togglePanel();
                return std::nullopt;
            });
    }
    std::optional<platform::Rect> itemWindowFrame() override {
        const auto w = machine_.statusItems().window(id_);
        return w ? std::optional(w->frame) : std::nullopt;
    }
    std::optional<platform::DisplayID> itemWindowScreen() override {
        const auto w = machine_.statusItems().window(id_);
        return w ? std::optional(w->screen) : std::nullopt;
    }
    platform::Point pressPoint() override { return machine_.input().location().screen; }
    // All four edges count as inside. An item with no window has no frame, and the answer is then
    // false.
    bool isPointerOverStatusItem() override {
        const auto f = itemWindowFrame();
        const auto p = pressPoint();
        return f && p.x >= f->minX() && p.x <= f->maxX() && p.y >= f->minY() && p.y <= f->maxY();
    }
    void refreshStatusItemLight() override { ++lights; }
    void relightWhenItemWindowMoves() override {}
    void startPressTap() override { tapRunning = true; }
    void stopPressTap() override { tapRunning = false; }
    // Here and in the three methods below, the item offers no expanded session and refuses a
    // request for one.
    bool hasExpandedInterfaceDelegate() override { return false; }
    bool hasExpandedSession() override { return false; }
    void cancelExpandedSession() override {}
    bool requestExpandedSession() override { return false; }

    int lights = 0;
    bool tapRunning = false;

private:
    // Held by reference, so the machine and the loop must outlive the item.
    sim::Machine& machine_;
    platform::MainLoop& loop_;
    platform::StatusItemID id_ = platform::kNoStatusItem;
    std::shared_ptr<platform::EventMonitor> filter_;
};

// The block list until it lands: a fixed set of blocks, with calls counted.
class FixtureContent final : public PanelContent {
public:
    explicit FixtureContent(PanelCanvas& canvas) : canvas_(canvas) {}
    std::vector<FixtureBlock> blocks;
    std::optional<FixtureBlock> footer;
    int rebuilds = 0, refreshes = 0, polls = 0, collapses = 0;

    // Each call is counted, but only a forced one touches the canvas. A change to blocks or footer
    // therefore shows only after the next forced rebuild.
    void rebuildBlocksIfNeeded(bool force) override {
        ++rebuilds;
        if (!force) return;
        PanelCanvas::Blocks list;
        for (const auto& b : blocks) list.push_back(b.block);
        // The canvas gets the same shared blocks the test holds, so their heights can be read
        // through either. A missing footer is passed as null.
        canvas_.setBlocks(list, footer ? footer->block : nullptr);
        canvas_.snapToTargets();
    }
    void wireCanvasSubscriptions() override {}
    void refreshExternalState() override { ++refreshes; }
    void pollExternalState() override { ++polls; }
    void collapseAll() override { ++collapses; }

private:
    PanelCanvas& canvas_;
};

struct PanelFixture : ::testing::Test, OnManualLoop {
    // Runs on the loop's clock, so advancing the loop moves the machine's time as well.
    std::unique_ptr<sim::Machine> machine = std::make_unique<sim::Machine>(loop.clock());
    // The settings file is named after the running test, which keeps one test's stored values out
    // of another's. It needs a current test, so the fixture can only be constructed by the test
    // framework.
    platform::UserDefaults defaults{
        lumaren::testing::sandbox() / "config" / "lumaren" /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json")};
    platform::NotificationCenter notifications{loop};
    ReconfigEvents reconfigEvents{loop};
    DisplayManagerAccessor accessor;
    std::unique_ptr<DisplayManager> displays;
    PanelOpenGuard guard;
    std::unique_ptr<OSDBannerService> banner;
    std::unique_ptr<BrightnessHUDService> hud;
    std::unique_ptr<SimPanelItem> item;
    std::unique_ptr<PanelController> controller;
    std::unique_ptr<FixtureContent> content;
    // Panel notifications in the order they came: opening and then closing leaves "open", "close".
    std::vector<std::string> posted;
    platform::Connection opened, closed;
    // Whether the screen composites windows; none: the platform's answer (offscreen: yes).
    std::function<bool()> compositing;
    // Whether a control request is coming; none: never.
    std::function<bool()> requestComing;
    PanelSectionState sectionState;
    PanelViews views;
    LateCanvas blockCanvas{[this] { return controller ? &controller->canvas() : nullptr; }};
    // Must stay below the three members it is given. Since it needs no controller, blocks can be
    // hosted before make().
    PanelBlockBuilder builder{{.state = sectionState, .views = views, .canvas = blockCanvas}};

    // Builds each service after those it is handed. Set compositing beforehand, because its value
    // is copied into the controller here; requestComing is looked up at each call and may be set
    // or replaced later. With withItem false the controller gets no status item.
    PanelController& make(platform::OSVersion os = {26, 2, 0}, bool withItem = true) {
        auto& m = *machine;
        displays = std::make_unique<DisplayManager>(
            DisplayManager::Dependencies{loop, m.windowServer(), m.screens(), m.registry(),
                                         m.nativeBrightness(), defaults, reconfigEvents, accessor});
        // The banner asks the HUD service whether to hold back, yet that service is built next and
        // needs the banner. Looking hud up at call time breaks the circle, and a null hud counts
        // as not suppressed.
        banner = std::make_unique<OSDBannerService>(OSDBannerService::Dependencies{
            .loop = loop,
            .screens = m.screens(),
            .look = {false, false},
            .windows = &m.windowList(),
            .suppressed = [this] { return hud && hud->suppressed; },
            .dark = [&m] { return m.screenEffects().dark(); },
            .makeWindow = {},
        });
        hud = std::make_unique<BrightnessHUDService>(BrightnessHUDService::Dependencies{
            .loop = loop,
            .defaults = defaults,
            .screens = m.screens(),
            .osd = &m.osd(),
            .banner = banner.get(),
            .bannerAvailable = true,
        });
        controller = std::make_unique<PanelController>(PanelController::Dependencies{
            .loop = loop,
            .notifications = notifications,
            .screens = m.screens(),
            .windows = m.windowList(),
            .input = m.input(),
            .spaces = &m.spaces(),
            .guard = guard,
            .displayManager = *displays,
            .look = SystemLook{os},
            .dark = [&m] { return m.screenEffects().dark(); },
            .displayUUID = [&m](platform::DisplayID d) -> std::optional<std::string> {
                const auto uuid = m.windowServer().uuid(d);
                return uuid ? std::optional(uuid->toString()) : std::nullopt;
            },
            .isVirtualDisplay = {},
            .refreshVolume = {},
            .onScreenDisplay = hud.get(),
            .banner = banner.get(),
            .panelOpened = {},
            .trayScreen = {},
            .compositing = compositing,
            .requestComing = [this] { return requestComing && requestComing(); },
        });
        // Comes after the controller because it draws on that controller's canvas. The controller
        // is given a plain pointer, and the fixture stays the owner.
        content = std::make_unique<FixtureContent>(controller->canvas());
        controller->setContent(content.get());
        if (withItem) {
            item = std::make_unique<SimPanelItem>(m, loop);
            item->arm(*controller);
            controller->setStatusItem(item.get());
        }
        opened = notifications.addObserver(PanelController::kPanelDidOpen,
                                           [this](const auto&) { posted.push_back("open"); });
        closed = notifications.addObserver(PanelController::kPanelDidClose,
                                           [this](const auto&) { posted.push_back("close"); });
        return *controller;
    }

    // A block whose content is a fixture view of its natural height, hosted as the block list
    // hosts every block of the app; its heights go to the panel's canvas once there is one.
    FixtureBlock fixtureBlock(const std::string& id, int height, bool open = true,
                              bool banded = false) {
        FixtureBlock f;
        f.view = new FixtureBlockView(QString::fromStdString(id), height);
        // release() gives up the owning pointer, because the block below is built from a plain
        // one.
        f.host = builder.hostPanelBlock(id, f.view).release();
        *f.open = open;
        // Captures the shared flag by value, so the open test stays valid after the returned
        // struct is gone.
        f.block = std::make_shared<PanelBlock>(id, f.host, [o = f.open] { return *o; });
        f.block->banded = banded;
        return f;
    }
    // Each click toggles, so a second call closes what the first opened. A failed assertion leaves
    // only this helper, before settling; the calling test carries on.
    void clickItem(const std::string& display = "1") {
        ASSERT_TRUE(machine->clickItem(display, "", false, 0, false));
        settle();
    }
    // A press elsewhere: another application's window, or the desktop.
    void pressAt(platform::Point global) {
        // Press and release both go in before the loop runs, so the panel handles them in one
        // settling.
        machine->mouseButton(global, true, false, 0, false);
        machine->mouseButton(global, false, false, 0, false);
        settle();
    }
    // Valid only once the window exists, for example after a warm-up or a first showing.
    MenuPanel& panel() { return *controller->panel(); }

    ~PanelFixture() override {
        // The controller goes first, while the content, callbacks and services it was given still
        // exist; left to member order, those declared after it would be destroyed before it.
        // Settling then runs jobs still on the loop while the machine is there.
        controller.reset();
        settle();
    }
};

}  // namespace lumaren::paneltest
