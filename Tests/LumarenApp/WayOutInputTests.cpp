// Nothing new begins once the app's way out has begun, on every route (a termination signal, the
// panel's Quit row, the settings window's reset): a press of the menu-bar item, a click or a key
// in a window of the app, a hot key, the open panel's poll of the monitors and the restore after
// a wake come while the way out waits for a request it still answers, and set nothing off. The
// composition root with its real views on the simulated machine, on virtual time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <cstring>
#include <set>
#include <thread>

#include "ControlProtocol/LumarenControlSocket.hpp"
#include "LumarenApp/PanelTestSupport.hpp"
#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/shell/WakeRestore.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Sim/SimWindowList.hpp"

namespace lumaren {
namespace {

enum class Route { signal, quitRow, settingsReset };
enum class Source { itemPress, windowClick, windowKey, hotKey, panelPoll, wakeRestore };

struct Case {
    Route route;
    Source source;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* routes[] = {"Signal", "QuitRow", "SettingsReset"};
    static const char* sources[] = {"ItemPress", "WindowClick", "WindowKey",
                                    "HotKey",    "PanelPoll",   "WakeRestore"};
    return std::string(routes[static_cast<int>(info.param.route)]) + "_" +
           sources[static_cast<int>(info.param.source)];
}

// Counts the presses and keys that reach a widget of the app, with the loop's time of each.
class InputSeen final : public QObject {
public:
    explicit InputSeen(platform::Clock& clock) : clock_(clock) { qApp->installEventFilter(this); }
    ~InputSeen() override { qApp->removeEventFilter(this); }
    std::vector<double> at;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (watched->isWidgetType() &&
            (type == QEvent::MouseButtonPress || type == QEvent::KeyPress))
            at.push_back(clock_.monotonic());
        return false;
    }

private:
    platform::Clock& clock_;
};

class WayOutInput : public ::testing::TestWithParam<Case>, protected paneltest::OnManualLoop {
protected:
    std::unique_ptr<CompositionRoot> root;
    std::vector<int> exits;

    void SetUp() override {
        // The socket's path is worked out once per process, in the home of the test that first
        // asked: its folder is made again for this test.
        const auto socket = control::LumarenControlSocket::path();
        ASSERT_TRUE(socket);
        socketPath = *socket;
        const auto folder = std::filesystem::path(socketPath).parent_path();
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        root = std::make_unique<CompositionRoot>(
            loop, CompositionRoot::Options{.environment = {},
                                           .headless = true,
                                           .exitLoop = [this](int s) { exits.push_back(s); },
                                           .leaveProcess =
                                               [this](int) {
                                                   machine().clearFault("all");
                                                   platform::BackgroundWork::drain(loop.clock(),
                                                                                   60);
                                               },
                                           .alerts = nullptr});
        ASSERT_TRUE(root->openPlatform());
        root->appDelegate().startDisplayServices();
        advance(5);
    }
    void TearDown() override {
        if (client.joinable()) client.join();
        root.reset();
        platform::Activity::waitQuiescent();
    }

    sim::Machine& machine() { return *root->machine(); }
    sim::SimWindowList& list() { return static_cast<sim::SimWindowList&>(machine().windowList()); }
    std::uint64_t lastSeq() {
        const auto all = machine().events().since();
        return all.empty() ? 0 : all.back().value("seq", std::uint64_t{0});
    }

    // The middle of a named element of the app's window with that title, in global points.
    std::optional<platform::Point> element(const std::string& window, const std::string& name) {
        settle();
        const auto listed = roottest::listedWindow(machine(), window);
        return listed ? listed->middleOf(name) : std::nullopt;
    }
    void button(platform::Point at, bool down) {
        machine().mouseButton(at, down, false, 0, false);
        settle();
    }

    // A request whose monitor read stalls for 1.2 s: the way out turns the loop until it has
    // answered, and what comes meanwhile finds the loop turning.
    void startRequestInFlight() {
        const auto since = lastSeq();
        ASSERT_TRUE(machine().setFault("ddc.stall@ext4k=1200", "count:1"));
        client = std::thread([this] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const std::string line = R"({"command":"listInputs","display":2})"
                                         "\n";
                (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
                char chunk[1024];
                for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, n);
            }
            close(fd);
        });
        const auto seen = [&](const char* kind) {
            for (const auto& e : machine().events().since(since))
                if (e.value("kind", "") == kind) return true;
            return false;
        };
        // Its first exchange with the monitor has begun.
        ASSERT_TRUE(loop.runUntil([&] { return seen("i2c") || seen("fault.hit"); }));
        // The exchanges before the stall take their time on the bus.
        for (int i = 0; i < 1000 && !seen("fault.hit"); ++i) loop.advance(0.001);
        ASSERT_TRUE(seen("fault.hit"));
    }

    std::string socketPath;
    std::thread client;
    std::string reply;
};

TEST_P(WayOutInput, NothingNewBegins) {
    const auto [route, source] = GetParam();
    auto& m = machine();
    auto ask = [&](const nlohmann::json& request) {
        return roottest::askRoot(*root, loop, request).value("ok", false);
    };
    if (source == Source::hotKey) {
        root->settings().brightnessUpShortcut = KeyboardShortcut{126, 0x1000, "\u2191"};
        root->hotkeys().syncRegistrations();
    }
    // What the restore after a wake puts back: an image adjustment of the 1080's.
    if (source == Source::wakeRestore) {
        ASSERT_TRUE(
            ask({{"command", "setImage"}, {"display", 3}, {"setting", "gain"}, {"value", -30}}));
    }

    // Where the quit comes from.
    if (route == Route::settingsReset) {
        root->settingsWindow().show(std::string("advanced"));
        advance(0.3);
        const auto reset = element("settings", "Reset Settings…");
        ASSERT_TRUE(reset);
        button(*reset, true);
        button(*reset, false);
        advance(0.3);
    } else {
        ASSERT_TRUE(m.clickItem("1", ""));
        advance(0.5);
        ASSERT_TRUE(root->panelController()->isPanelShown());
    }
    double wokeAt = 0;
    if (source == Source::wakeRestore) {
        ASSERT_TRUE(m.sleep());
        advance(1);
        ASSERT_TRUE(m.wake());
        wokeAt = loop.clock().monotonic();
        // The restore's first pass is 2.5 s after the wake: it comes as the way out has begun.
        advance(WakeRestore::kRefreshDelay + WakeRestore::kSettleDelay - 0.1);
    }
    std::optional<platform::Point> quitAt;
    if (route == Route::quitRow) quitAt = element("panel", "Quit Lumaren");
    if (route == Route::settingsReset) quitAt = element("sheet", "Reset Settings");
    if (route != Route::signal) {
        ASSERT_TRUE(quitAt);
        button(*quitAt, true);
    }
    const bool panelShown = root->panelController()->isPanelShown();

    startRequestInFlight();
    const double quit = loop.clock().monotonic();
    const auto since = lastSeq();
    InputSeen seen(loop.clock());
    std::vector<double> panelChanges;
    std::vector<platform::Connection> panelObservers;
    for (const char* name : {PanelController::kPanelDidOpen, PanelController::kPanelDidClose})
        panelObservers.push_back(
            root->notifications().addObserver(name, [&](const platform::Notification&) {
                panelChanges.push_back(loop.clock().monotonic());
            }));
    // A person acts a moment into the way out, from a thread of their own.
    std::function<void()> act;
    switch (source) {
        case Source::itemPress:
            act = [&m] { (void)m.clickItem("1", ""); };
            break;
        case Source::windowClick:
            act = [this, &m] {
                const auto key = list().keyWindow();
                for (const auto& w : list().all())
                    if (w.entry.number == key) {
                        const platform::Point at{
                            w.entry.bounds.origin.x + w.entry.bounds.size.width / 2,
                            w.entry.bounds.origin.y + w.entry.bounds.size.height / 2};
                        m.mouseButton(at, true, false, 0, false);
                        m.mouseButton(at, false, false, 0, false);
                    }
            };
            break;
        case Source::windowKey:
            act = [&m] { (void)m.run({"key", "48"}); };
            break;
        case Source::hotKey:
            act = [&m] { (void)m.run({"key", "control+126"}); };
            break;
        case Source::panelPoll:
        case Source::wakeRestore:
            break;  // already under way
    }
    if (act) {
        auto& clock = loop.clock();
        const double at = quit + 0.1;
        platform::runInBackground([&clock, at, act] {
            clock.waitUntil(at, [] { return false; });
            act();
        });
    }

    switch (route) {
        case Route::signal:
            root->appDelegate().terminateAfterSignal(SIGTERM);
            break;
        case Route::quitRow:
        case Route::settingsReset:
            button(*quitAt, false);
            break;
    }
    ASSERT_EQ(exits, std::vector<int>{route == Route::signal ? 128 + SIGTERM : 0});
    client.join();
    EXPECT_TRUE(nlohmann::json::parse(reply, nullptr, false).value("ok", false)) << reply;
    if (source == Source::wakeRestore) {
        EXPECT_GT(loop.clock().monotonic(),
                  wokeAt + WakeRestore::kRefreshDelay + WakeRestore::kSettleDelay)
            << "the way out ended before the restore's pass was due";
    }

    // What began after the way out had.
    const double later = quit + 0.05;
    std::set<std::string> begun;
    for (const double t : seen.at)
        if (t > later) begun.insert("a window of the app took a press or a key");
    for (const double t : panelChanges)
        if (t > later) begun.insert("the panel opened or closed");
    EXPECT_EQ(root->panelController()->isPanelShown(), panelShown);
    for (const auto& e : m.events().since(since)) {
        const auto kind = e.value("kind", "");
        const auto display = e.value("display", 0);
        if (kind == "brightness.native" || (kind == "ddc.vcp" && e.value("op", "") == "set"))
            begun.insert("a brightness was set");
        if (kind == "ddc.vcp" && display == 3) begun.insert("the 1080 was read or written");
        if (kind == "ws.gamma" && display == 3 && e.contains("last") &&
            e["last"] != nlohmann::json::array({1.0, 1.0, 1.0}))
            begun.insert("an image adjustment was written");
    }
    EXPECT_EQ(begun, std::set<std::string>{});
}

std::vector<Case> allCases() {
    std::vector<Case> out;
    for (const auto route : {Route::signal, Route::quitRow, Route::settingsReset})
        for (const auto source : {Source::itemPress, Source::windowClick, Source::windowKey,
                                  Source::hotKey, Source::panelPoll, Source::wakeRestore})
            // The settings window takes the reset's press: the panel is not open to poll.
            if (route != Route::settingsReset || source != Source::panelPoll)
                out.push_back({route, source});
    return out;
}

INSTANTIATE_TEST_SUITE_P(RoutesAndSources, WayOutInput, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
}  // namespace lumaren
