// The panel's canvas as the block list's canvas, its snapshot view, and the root's panel: the
// block list built from the root's views registry into the real panel, the outside-change reads
// while it is open, the settings openers and the display-mode controllers' focus.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <cmath>
#include <cstring>

#include "ControlProtocol/LumarenControlSocket.hpp"
#include "LumarenApp/PanelTestSupport.hpp"
#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/control/LumarenControlServer.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "VyApp/AlertPresenter.hpp"

namespace lumaren {
namespace {

using namespace paneltest;

struct CanvasAsBlockCanvas : PanelFixture {
    void SetUp() override { make(); }
    PanelBlockCanvas& blockCanvas() { return controller->canvas(); }
    HostedPanelBlock hosted(const std::string& id, int height, std::function<bool()> open = {},
                            bool banded = false) {
        HostedPanelBlock b;
        b.id = id;
        b.host =
            builder.hostPanelBlock(id, new FixtureBlockView(QString::fromStdString(id), height));
        b.isOpen = std::move(open);
        b.banded = banded;
        return b;
    }
};

TEST_F(CanvasAsBlockCanvas, HostedBlocksKeepTheirIdsFlagsAndOpenTests) {
    EXPECT_FALSE(blockCanvas().hasPanel());
    bool open = false;
    std::vector<HostedPanelBlock> blocks;
    blocks.push_back(hosted("always", 40));
    blocks.push_back(hosted(
        "closed", 30, [&open] { return open; }, true));
    blockCanvas().setBlocks(std::move(blocks), hosted("footer", 44));
    blockCanvas().snapToTargets();

    const auto& made = controller->canvas().blocks();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->id, "always");
    EXPECT_DOUBLE_EQ(made[0]->targetHeight(), 40) << "no open test: always open";
    EXPECT_FALSE(made[0]->banded);
    EXPECT_EQ(made[1]->id, "closed");
    EXPECT_TRUE(made[1]->banded);
    EXPECT_DOUBLE_EQ(made[1]->targetHeight(), 0);
    open = true;
    EXPECT_DOUBLE_EQ(made[1]->targetHeight(), 30);
    EXPECT_EQ(controller->canvas().footer()->id, "footer");

    controller->warmPanel();
    settle();
    EXPECT_TRUE(blockCanvas().hasPanel());
}

// Every open block with content, then the footer, at full height from 8 points down.
TEST_F(CanvasAsBlockCanvas, TheSnapshotViewStacksTheOpenBlocksAndTheFooter) {
    std::vector<HostedPanelBlock> blocks;
    blocks.push_back(hosted("a", 40));
    blocks.push_back(hosted("closed", 30, [] { return false; }));
    blocks.push_back(hosted("empty", 0));
    blocks.push_back(hosted("b", 25));
    blockCanvas().setBlocks(std::move(blocks), hosted("footer", 44));
    QWidget* view = controller->canvas().expandedSnapshotView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(308, 16 + 40 + 25 + 44));
    std::vector<std::pair<QString, QRect>> placed;
    for (auto* host : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        placed.emplace_back(host->objectName(), host->geometry());
    std::sort(placed.begin(), placed.end(),
              [](const auto& x, const auto& y) { return x.second.y() < y.second.y(); });
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0], std::make_pair(QString("a"), QRect(0, 8, 308, 40)));
    EXPECT_EQ(placed[1], std::make_pair(QString("b"), QRect(0, 48, 308, 25)));
    EXPECT_EQ(placed[2], std::make_pair(QString("footer"), QRect(0, 73, 308, 44)));
}

// ---- The root's panel ----

using roottest::QuietAlerts;

// The root with its panel views, before the display services start.
struct RootBeforeStart : ::testing::Test, OnManualLoop {
    std::unique_ptr<CompositionRoot> root;
    std::function<void(std::optional<std::string>)> openSettings;
    std::vector<std::string> headers;

    void SetUp() override {
        root = std::make_unique<CompositionRoot>(
            loop, CompositionRoot::Options{.environment = {},
                                           .headless = true,
                                           .exitLoop = [](int) {},
                                           .leaveProcess = [](int) {},
                                           .alerts = std::make_shared<QuietAlerts>()});
        ASSERT_TRUE(root->openPlatform());
        // In place of the app's own, before the panel is first built.
        root->registerPanelViews();
        root->panelViews().registerView("PanelFooterBlock", [this](const PanelViewArgs& args) {
            openSettings = args.openSettings;
            return new FixtureBlockView("footer", 44);
        });
        root->panelViews().registerView("DisplayHeaderBlock", [this](const PanelViewArgs& args) {
            headers.push_back(args.display ? args.display->displayUUID() : "");
            return new FixtureBlockView("header", 30);
        });
    }
    void TearDown() override {
        root->exit(0);
        root.reset();
        platform::Activity::waitQuiescent();
    }
    PanelController& panel() { return *root->panelController(); }
    std::shared_ptr<DisplayInfo> display(platform::DisplayID id) {
        for (const auto& d : root->displayManager().displays.get())
            if (d->displayID == id) return d;
        return nullptr;
    }
};

struct RootPanel : RootBeforeStart {
    void SetUp() override {
        RootBeforeStart::SetUp();
        root->appDelegate().startDisplayServices();
        advance(5);
    }
};

TEST_F(RootPanel, TheWarmedPanelHoldsTheBlockListOfTheVisibleDisplays) {
    ASSERT_NE(root->panelController(), nullptr);
    ASSERT_NE(root->panelContent(), nullptr);
    ASSERT_TRUE(panel().isWarmed());
    const auto visible = panel().visibleDisplays();
    ASSERT_FALSE(visible.empty());
    std::vector<std::string> uuids;
    for (const auto& d : visible) uuids.push_back(d->displayUUID());
    EXPECT_EQ(headers, uuids) << "one header per visible display, in the panel's order";

    const auto& blocks = panel().canvas().blocks();
    ASSERT_FALSE(blocks.empty());
    const auto endsWith = [](const std::string& s, const std::string& tail) {
        return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_TRUE(endsWith(blocks.front()->id, "-" + uuids.front())) << blocks.front()->id;
    std::vector<std::string> ids;
    for (const auto& b : blocks) ids.push_back(b->id);
    for (const char* global : {"presets", "toolshead", "settingshead"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), global), ids.end()) << global;
    EXPECT_EQ(panel().canvas().footer()->id, "footer");
    EXPECT_DOUBLE_EQ(panel().canvas().footer()->contentHeight, 44);
    EXPECT_EQ(root->panelContent()->state().firstDisplayUUID.get(), uuids.front());
    EXPECT_TRUE(root->panelContent()->subscriptions().wired());

    // An unchanged display list on showing builds nothing new.
    const auto made = root->panelContent()->builder().hostsMade();
    panel().showPanel();
    settle();
    EXPECT_EQ(root->panelContent()->builder().hostsMade(), made);
}

// A change made with the monitor's own buttons shows while the panel is open; once closed the
// panel reads nothing.
TEST_F(RootPanel, TheOpenPanelReadsOutsideChangesAndTheClosedOneDoesNot) {
    const platform::DisplayID kExt4k = 2;
    ASSERT_NE(display(kExt4k), nullptr);
    panel().showPanel();
    advance(0.5);
    ASSERT_TRUE(panel().isPolling());
    ASSERT_TRUE(root->machine()->monitorSet("2", 0x10, 30));
    for (int i = 0; i < 8; ++i) advance(1);
    EXPECT_DOUBLE_EQ(display(kExt4k)->brightness.get(), 30);

    panel().closePanel(false);
    settle();
    EXPECT_FALSE(panel().isPolling());
    ASSERT_TRUE(root->machine()->monitorSet("2", 0x10, 55));
    for (int i = 0; i < 10; ++i) advance(1);
    EXPECT_DOUBLE_EQ(display(kExt4k)->brightness.get(), 30);
}

// Each opening asks a monitor without speakers for its volume again. Openings that come while
// that question is out wait for its answer: however often the item is clicked, the monitor has
// one volume read to answer, and what is asked of it next is not kept behind a pile of them.
TEST_F(RootPanel, OpeningsOfThePanelQueueOneVolumeReadOfAMonitorWithoutSpeakers) {
    const platform::DisplayID kExt1080 = 3;
    ASSERT_NE(display(kExt1080), nullptr);
    ASSERT_FALSE(display(kExt1080)->volumeSupported.get());
    auto& m = *root->machine();
    const auto volumeReads = [&] {
        int n = 0;
        for (const auto& e : m.events().ofKind("ddc.vcp"))
            if (e["display"] == kExt1080 && e["code"] == 0x62) ++n;
        return n;
    };
    const int before = volumeReads();
    int openings = 0;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(m.clickItem("1", "", false, 0, false));
        settle();
        openings += panel().isPanelShown();
    }
    ASSERT_EQ(openings, 20);
    advance(1);
    EXPECT_EQ(volumeReads() - before, 1) << "openings within one read's time";
}

TEST_F(RootPanel, ASettingsOpenerClosesThePanel) {
    panel().showPanel();
    settle();
    ASSERT_TRUE(panel().isPanelShown());
    ASSERT_TRUE(openSettings);
    openSettings(std::string("general"));
    settle();
    EXPECT_FALSE(panel().isPanelShown());
    // The settings window came forward, as lumaren-sim sees it, and the app is a regular one.
    auto& m = *root->machine();
    const auto windows = m.run({"windows"}).output;
    EXPECT_NE(windows.find("Lumaren settings"), std::string::npos) << windows;
    const auto shown = nlohmann::json::parse(m.run({"show"}).output);
    EXPECT_EQ(shown["live"]["activationPolicy"], "regular");
}

TEST_F(RootPanel, TheModeControllersFocusThePanel) {
    panel().showPanel();
    settle();
    panel().panel()->resignKey();
    ASSERT_FALSE(panel().panel()->isKeyWindow());
    const auto services = root->displayModeServices();
    ASSERT_TRUE(services.focusPanel);
    services.focusPanel();
    EXPECT_TRUE(panel().panel()->isKeyWindow());
}

// The warm-up builds the panel a piece per turn of the main loop (here one block a piece): a
// request that comes meanwhile (any job posted to the loop) runs between two pieces, not after
// the whole build.
TEST_F(RootBeforeStart, TheWarmUpLeavesTheMainLoopBetweenItsPieces) {
    root->appDelegate().startDisplayServices();
    panel().setWarmSlice(0);
    ASSERT_FALSE(panel().isWarmed());
    int turnsWhileWarming = 0;
    std::optional<bool> warmedWhenAnswered;
    loop.post([&] { warmedWhenAnswered = panel().isWarmed(); });
    std::function<void()> turn = [&] {
        if (panel().isWarmed()) return;
        ++turnsWhileWarming;
        loop.post(turn);
    };
    loop.post(turn);
    settle();
    ASSERT_TRUE(warmedWhenAnswered.has_value());
    EXPECT_FALSE(*warmedWhenAnswered) << "the job waited for the whole warm-up";
    EXPECT_GT(turnsWhileWarming, 5);
    EXPECT_TRUE(panel().isWarmed());
    EXPECT_FALSE(panel().isWarming());
    EXPECT_EQ(panel().panel()->alpha(), 0);
    EXPECT_TRUE(panel().panel()->isOrderedIn());
    EXPECT_FALSE(panel().canvas().blocks().empty());
    EXPECT_TRUE(root->panelContent()->subscriptions().wired());
}

// The quiet update check starts with the start's last step: the panel's views, made with the
// status items before it, reach the update service only when they are used.
TEST_F(RootBeforeStart, TheUpdateCheckStartsWithTheLastStartStepNotWithThePanel) {
    ASSERT_TRUE(root->panelController());
    EXPECT_FALSE(root->updateServiceIfCreated());
    root->appDelegate().startDisplayServices();
    EXPECT_TRUE(root->updateServiceIfCreated());
    settle();
    EXPECT_TRUE(panel().isWarmed());
}

// The start, the panel's warm-up included, reads no desktop picture: each is read when a view
// that shows it is first shown.
TEST_F(RootBeforeStart, NoDesktopPictureIsReadBeforeAViewShowsIt) {
    std::atomic<int> decodes = 0;
    root->desktopWallpaper().onDecode = [&] { ++decodes; };
    root->appDelegate().startDisplayServices();
    settle();
    ASSERT_TRUE(panel().isWarmed());
    ASSERT_TRUE(platform::Activity::waitQuiescent());
    EXPECT_EQ(decodes, 0);
    for (const auto& d : root->displayManager().displays.get())
        EXPECT_FALSE(root->desktopWallpaper().cached(d->displayID)) << d->displayID;
}

// A control request on its way in goes before the warm-up's next piece: while the request is
// read the pieces wait, and its answer needs no piece to run first. A client that connects and
// writes nothing holds the warm-up up for a bounded time only.
struct RootRequestDuringWarmUp : RootBeforeStart {
    std::optional<std::string> path;
    void SetUp() override {
        RootBeforeStart::SetUp();
        // The socket's path is worked out once per process, in the home of the test that first
        // asked: its folder is made again for this test.
        const auto socket = control::LumarenControlSocket::path();
        ASSERT_TRUE(socket);
        path = *socket;
        const auto folder = std::filesystem::path(*path).parent_path();
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        root->appDelegate().startDisplayServices();
        panel().setWarmSlice(0);
        ASSERT_TRUE(root->controlServer().isListening());
    }
    // A client connected and accepted, its request not written yet.
    int connectClient() {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(root->controlServer().awaitOpenConnections(1, 20));
        return fd;
    }
};

TEST_F(RootRequestDuringWarmUp, TheRequestIsAnsweredBeforeTheNextPiece) {
    auto& server = root->controlServer();
    const int client = connectClient();
    loop.advance(PanelController::kRequestWait / 2);
    const auto untouched = [&] { return !panel().isWarming() && !panel().isWarmed(); };
    EXPECT_TRUE(untouched()) << "a piece ran while the request was being read";
    const std::string line = "{\"command\":\"list\"}\n";
    ASSERT_EQ(send(client, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
    // Only what is due now, until it is answered: the next piece is due a moment later.
    ASSERT_TRUE(loop.runUntil([&] { return !server.requestComing(); }));
    pollfd answer{client, POLLIN, 0};
    ASSERT_EQ(poll(&answer, 1, 20000), 1);
    char reply[256];
    EXPECT_GT(recv(client, reply, sizeof reply, 0), 0);
    EXPECT_TRUE(untouched()) << "a piece ran before the answer";
    close(client);
    advance(PanelController::kRequestPoll);
    EXPECT_TRUE(panel().isWarmed());
}

TEST_F(RootRequestDuringWarmUp, AClientThatWritesNothingHoldsTheWarmUpUpOnlySoLong) {
    const int silent = connectClient();
    advance(PanelController::kRequestWait / 2);
    EXPECT_FALSE(panel().isWarming() || panel().isWarmed());
    advance(PanelController::kRequestWait);
    EXPECT_TRUE(panel().isWarmed());
    close(silent);
}

// A request that is on the loop and not answered yet goes before the warm-up's next piece as
// well: whether it waits behind a piece posted before it or on something of its own (here a
// reply the test holds), no piece runs while it waits, for the warm-up's longest wait at most.
struct WarmUpBesideAPostedRequest : PanelFixture {
    std::shared_ptr<LumarenControlServer> server;
    bool replyBegun = false;
    std::function<void(bool)> release;
    int client = -1;

    void SetUp() override {
        const auto path = (lumaren::testing::sandbox() / "control.sock").string();
        server = LumarenControlServer::create(
            loop, [this](std::string) { return heldReply(); }, path);
        ASSERT_TRUE(server->start());
        requestComing = [this] { return server && server->requestComing(); };
        make();
        content->blocks = {fixtureBlock("a", 40), fixtureBlock("b", 60)};
        controller->setWarmSlice(0);
        client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string line = "{\"command\":\"list\"}\n";
        ASSERT_EQ(send(client, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
        // On the loop, its reply begun and waiting; the warm-up is not under way yet.
        ASSERT_TRUE(loop.runUntil([&] { return replyBegun && release; }));
        controller->warmPanelNextTurn();
    }
    void TearDown() override {
        if (client >= 0) close(client);
        server.reset();
    }
    platform::Task<std::string> heldReply() {
        replyBegun = true;
        auto released = platform::withCallback<bool>(
            [this](std::function<void(bool)> done) { release = std::move(done); });
        (void)co_await released;
        co_return std::string("{\"ok\":true}\n");
    }
    bool untouched() const { return !controller->isWarming() && !controller->isWarmed(); }
};

TEST_F(WarmUpBesideAPostedRequest, NoPieceRunsUntilItIsAnswered) {
    settle();
    EXPECT_TRUE(untouched()) << "a piece ran while the request waited on the loop";
    release(true);
    settle();
    EXPECT_FALSE(server->requestComing());
    pollfd answer{client, POLLIN, 0};
    ASSERT_EQ(poll(&answer, 1, 20000), 1);
    EXPECT_TRUE(untouched());
    advance(PanelController::kRequestPoll);
    EXPECT_TRUE(controller->isWarmed());
}

TEST_F(WarmUpBesideAPostedRequest, ARequestThatWaitsLongHoldsTheWarmUpUpOnlySoLong) {
    advance(PanelController::kRequestWait / 2);
    EXPECT_TRUE(untouched());
    advance(PanelController::kRequestWait);
    EXPECT_TRUE(controller->isWarmed());
    release(true);
    settle();
    EXPECT_FALSE(server->requestComing());
}

// A click that comes while the warm-up is under way finishes the build at once and shows the
// panel.
TEST_F(RootBeforeStart, AShowDuringTheWarmUpFinishesTheBuildAtOnce) {
    root->appDelegate().startDisplayServices();
    panel().setWarmSlice(0);
    std::optional<bool> warmingBefore;
    loop.post([&] {
        warmingBefore = panel().isWarming();
        panel().showPanel();
        EXPECT_TRUE(panel().isWarmed());
        EXPECT_TRUE(panel().isPanelShown());
        EXPECT_FALSE(panel().canvas().blocks().empty());
        EXPECT_EQ(headers.size(), panel().visibleDisplays().size());
    });
    settle();
    ASSERT_TRUE(warmingBefore.has_value());
    EXPECT_TRUE(*warmingBefore) << "the show came after the whole warm-up";
    EXPECT_TRUE(panel().isPanelShown());
    EXPECT_EQ(headers.size(), panel().visibleDisplays().size()) << "the blocks were built once";
}

// Only what is open gets its view when the list is built: a collapsed display's detail blocks
// get theirs when the display is expanded, and keep them.
TEST_F(RootPanel, ClosedBlocksGetTheirViewsWhenTheyFirstOpen) {
    const auto& blocks = panel().canvas().blocks();
    const auto visible = panel().visibleDisplays();
    ASSERT_FALSE(visible.empty());
    const auto uuid = visible.front()->displayUUID();
    const auto ofDisplay = [&](bool withViews) {
        std::size_t n = 0;
        for (const auto& b : blocks)
            if (b->id.ends_with("-" + uuid) && b->hasHost() == withViews) ++n;
        return n;
    };
    EXPECT_EQ(ofDisplay(true), 1u) << "the header alone";
    const auto made = root->panelContent()->builder().hostsMade();
    EXPECT_LT(made, blocks.size()) << "every block was made";

    root->panelContent()->state().expandedDisplayIDs = {visible.front()->displayID};
    settle();
    // Now open: the display's head rows and groups; its lists stay closed and unmade.
    std::size_t open = 0;
    for (const auto& b : blocks) {
        if (!b->id.ends_with("-" + uuid)) continue;
        EXPECT_EQ(b->hasHost(), b->isOpen()) << b->id;
        if (b->isOpen()) {
            ++open;
            EXPECT_DOUBLE_EQ(b->current, b->contentHeight) << b->id;
        }
    }
    EXPECT_GT(open, 5u);
    EXPECT_EQ(root->panelContent()->builder().hostsMade(), made + open - 1);

    root->panelContent()->state().collapseAll();
    settle();
    EXPECT_EQ(ofDisplay(true), open) << "made once, kept";
}

// The app's own hosts, as the block list makes them: in a flight each block that keeps its
// height (and is not one that lays out meanwhile) has its host muted, the footer too; when the
// flight settles every host lays out again.
TEST_F(RootPanel, AFlightMutesTheHostsOfTheBlocksThatKeepTheirHeight) {
    panel().showPanel();
    advance(0.5);
    auto& canvas = panel().canvas();
    const auto counted = [](const std::shared_ptr<PanelBlock>& b) {
        return dynamic_cast<CountedHostingView*>(b->host());
    };
    ASSERT_TRUE(counted(canvas.footer()));
    const auto first = panel().visibleDisplays().front();
    root->panelContent()->state().expandedDisplayIDs = {first->displayID};
    settle();
    ASSERT_TRUE(canvas.spring().active());
    EXPECT_TRUE(counted(canvas.footer())->muteLayout());
    std::size_t muted = 0, live = 0;
    for (const auto& b : canvas.blocks()) {
        if (!b->hasHost()) continue;
        auto* host = counted(b);
        ASSERT_TRUE(host) << b->id;
        // No value of the spring is applied yet: every block is at its flight's start.
        const bool keeps = b->current == b->targetHeight();
        EXPECT_EQ(host->muteLayout(), keeps && !b->liveInFlight) << b->id;
        muted += host->muteLayout();
        live += !host->muteLayout();
    }
    EXPECT_GT(muted, 5u);
    EXPECT_GT(live, 5u) << "the expanded display's header and opening blocks";

    for (int i = 0; i < 300 && canvas.spring().active(); ++i) advance(1.0 / 60);
    ASSERT_FALSE(canvas.spring().active());
    EXPECT_FALSE(counted(canvas.footer())->muteLayout());
    for (const auto& b : canvas.blocks())
        if (b->hasHost()) {
            EXPECT_FALSE(counted(b)->muteLayout()) << b->id;
        }
}

}  // namespace
}  // namespace lumaren
