// Input switching over DDC/CI on the simulated machine: the input names and what a typed text
// means, the stored inputs, switching, this machine's input, the list reads and the write-back
// after a reconnect.
#include "ControlProtocol/DDCInputSource.hpp"
#include "LumarenApp/BrightnessTestSupport.hpp"
#include "LumarenApp/brightness/InputSwitchService.hpp"

using namespace lumaren;
using namespace lumaren::brightnesstest;

namespace {

using Stored = InputSwitchService::StoredInputs;
using SwitchError = InputSwitchService::SwitchError;

constexpr const char* k4K = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";

class RecordingToggle final : public DisplayToggleInputCalls {
public:
    std::vector<DisconnectedDisplay> records;
    tl::expected<void, ToggleError> outcome;
    std::vector<std::pair<std::string, bool>> calls;

    std::vector<DisconnectedDisplay> disconnected() override { return records; }
    platform::Task<tl::expected<void, ToggleError>> reconnect(std::string uuid,
                                                              bool byUser) override {
        calls.emplace_back(uuid, byUser);
        co_return outcome;
    }
};

struct Inputs : BrightnessFixture {
    RecordingToggle toggle;
    std::shared_ptr<InputSwitchService> inputs;
    std::shared_ptr<DisplayInfo> monitor;

    InputSwitchService& start(bool withToggle = false, bool demo = false) {
        if (!service) make();
        monitor = display(2);
        inputs = std::make_shared<InputSwitchService>(InputSwitchService::Dependencies{
            loop, *defaults, machine().windowServer(), *ddc, accessor, service.get(),
            withToggle ? &toggle : nullptr, &usage, demo});
        return *inputs;
    }
    void TearDown() override {
        inputs.reset();
        monitor.reset();
        BrightnessFixture::TearDown();
    }

    // Runs a task to its end on the virtual clock.
    template <class T>
    T run(platform::Task<T> task, double seconds = 1) {
        std::optional<T> out;
        [](platform::Task<T> t, std::optional<T>& o) -> platform::Task<void> {
            o = co_await std::move(t);
        }(std::move(task), out)
                                                            .detach(loop);
        loop.advance(seconds);
        EXPECT_TRUE(out.has_value());
        return *out;
    }
    void run(platform::Task<void> task, double seconds = 1) {
        std::move(task).detach(loop);
        loop.advance(seconds);
    }
};

}  // namespace

TEST(DDCInputSource, TurnsWhatAUserTypesIntoACode) {
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases{
        {"HDMI-1", 0x11},        {"hdmi 1", 0x11},         {"17", 0x11},
        {"0X1b", 0x1B},          {"USB C", 0x1B},          {"dp_2", 0x10},
        {"DP-1", 0x0F},          {"Display Port 2", 0x10}, {"usb_c", 0x1B},
        {"displayport1", 0x0F},  {"VGA 2", 0x02},          {"0x", std::nullopt},
        {"0x0", std::nullopt},   {"0", std::nullopt},      {"65535", 0xFFFF},
        {"0xFFFF", 0xFFFF},      {"65536", std::nullopt},  {"0x10000", std::nullopt},
        {"hdmi3", std::nullopt}, {"", std::nullopt},       {"-1", std::nullopt},
        {"+5", std::nullopt},    {"0x-1", std::nullopt},   {"1.5", std::nullopt},
        {" 17 ", 0x11},          {"1 7", std::nullopt},    {"--17", std::nullopt},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(DDCInputSource::value(text), code) << text;
    EXPECT_EQ(DDCInputSource::label(0x11), "HDMI 1");
    EXPECT_EQ(DDCInputSource::label(0x1B), "USB-C");
    EXPECT_EQ(DDCInputSource::label(0x30), "Input 0x30");
    EXPECT_EQ(DDCInputSource::aliases().size(), 11u);
}

TEST_F(Inputs, StoredInputsAreReadAsTheyCanBeUsed) {
    using nlohmann::json;
    struct Case {
        const char* name;
        json listed, macInput, marked;
        Stored expected;
    };
    const std::vector<Case> cases{
        {"codes outside 0…65535 are dropped",
         {{"A", {15, 70000, -1, 17}}, {"B", json::array()}},
         {{"A", 17}, {"B", 70000}, {"C", -3}},
         {"A", "B"},
         {{{"A", {15, 17}}, {"B", {}}}, {{"A", 17}}, {"A", "B"}}},
        {"one list that is not all integers spoils the lists",
         {{"A", {15}}, {"B", {17, 1.5}}},
         {{"A", 17}, {"B", "17"}},
         {"A", 3},
         {}},
        {"no list at all", {{"A", 15}}, json::array({17}), "A", {}},
        {"missing", nullptr, nullptr, nullptr, {}},
    };
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [key, value] : {std::pair{InputSwitchService::kListedKey, c.listed},
                                         std::pair{InputSwitchService::kMacInputKey, c.macInput},
                                         std::pair{InputSwitchService::kMarkedKey, c.marked}})
            if (value.is_null())
                defaults->removeObject(key);
            else
                defaults->setObject(key, value);
        EXPECT_EQ(InputSwitchService::loadStoredInputs(*defaults), c.expected);
    }

    // The demonstration mode reads none of it and never asks a monitor.
    auto& demo = start(false, true);
    const Stored fixed = InputSwitchService::demoInputs();
    EXPECT_EQ(demo.listed.get(), fixed.listed);
    EXPECT_EQ(demo.macInput.get(), (InputSwitchService::InputCodes{{"demo-61442", 0x0F}}));
    EXPECT_TRUE(demo.markedByUser->empty());
    run(demo.refreshInput(monitor));
    EXPECT_TRUE(inputTraffic().empty());
}

TEST_F(Inputs, OffersTheStoredListOrTheCommonFive) {
    defaults->setObject(
        InputSwitchService::kListedKey,
        {{k4K, nlohmann::json::array()}, {"37D8832A-2D66-4A4E-9C61-0C1F5B3E0003", {0x11, 0x0F}}});
    auto& s = start();
    const std::vector<std::uint16_t> common{0x0F, 0x10, 0x11, 0x12, 0x1B};
    EXPECT_EQ(s.options(*monitor), common);
    EXPECT_EQ(s.options(*display(3)), (std::vector<std::uint16_t>{0x11, 0x0F}));
    EXPECT_TRUE(s.isAvailable(*display(3)));
    EXPECT_FALSE(s.isAvailable(*display(1)));  // built in

    // No stored input, an empty list: only once DDC/CI is known to work.
    EXPECT_FALSE(s.isAvailable(*monitor));
    run(service->refreshBrightness(monitor, false));
    EXPECT_TRUE(s.isAvailable(*monitor));
}

TEST_F(Inputs, TheMonitorsOwnListIsOfferedOnceRead) {
    auto& s = start();
    const std::vector<std::uint16_t> common{0x0F, 0x10, 0x11, 0x12, 0x1B};
    EXPECT_EQ(s.options(*monitor), common);
    run(s.readListIfNeeded(monitor));
    EXPECT_EQ(s.options(*monitor), (std::vector<std::uint16_t>{0x0F, 0x11, 0x12, 0x1B}));
    EXPECT_EQ(s.listed->at(k4K), (std::vector<std::uint16_t>{0x0F, 0x11, 0x12, 0x1B}));
    // Kept for the process: the stored lists are not written.
    EXPECT_FALSE(defaults->dictionaryForKey(InputSwitchService::kListedKey));
    // Known now: a second call asks nothing.
    const auto exchanged = countEvents("i2c");
    run(s.readListIfNeeded(monitor));
    EXPECT_EQ(countEvents("i2c"), exchanged);

    // A monitor that reports no list: an empty entry, and the common five.
    ASSERT_TRUE(machine().setFault("ddc.noCapabilities@ext1080"));
    const auto fullHD = display(3);
    run(s.readListIfNeeded(fullHD));
    EXPECT_EQ(s.listed->at(fullHD->displayUUID()), std::vector<std::uint16_t>{});
    EXPECT_EQ(s.options(*fullHD), common);
    // The built-in panel has no monitor to ask.
    const auto before = countEvents("i2c");
    run(s.readListIfNeeded(display(1)));
    EXPECT_EQ(countEvents("i2c"), before);
    EXPECT_FALSE(s.listed->count(display(1)->displayUUID()));
}

TEST_F(Inputs, AListReadWithNoAnswerRecordsNothingAndIsTriedAgain) {
    auto& s = start();
    ASSERT_TRUE(machine().setFault("ddc.mute@ext4k", "count:3"));
    run(s.readListIfNeeded(monitor));
    EXPECT_FALSE(s.listed->count(k4K));
    EXPECT_TRUE(s.reading->empty());
    run(s.readListIfNeeded(monitor));
    EXPECT_EQ(s.options(*monitor), (std::vector<std::uint16_t>{0x0F, 0x11, 0x12, 0x1B}));
}

TEST_F(Inputs, SwitchingTheMonitorAway) {
    auto& s = start();
    // The 4K is on USB-C; HDMI 1 is another machine's: it leaves the layout 3 s later.
    EXPECT_EQ(run(s.switchInput(monitor, 0x11), 0.5), false);
    // Read back after the write: the monitor shows HDMI 1 now.
    EXPECT_EQ(inputTraffic(), (std::vector<std::string>{"get", "set 17", "get"}));
    EXPECT_EQ(s.macInput.get(), (InputSwitchService::InputCodes{{k4K, 0x1B}}));
    EXPECT_EQ(defaults->object(InputSwitchService::kMacInputKey), (nlohmann::json{{k4K, 0x1B}}));
    EXPECT_EQ(usage.actions().size(), 1u);
    EXPECT_EQ(usage.actions()[0].name, "input");
    EXPECT_TRUE(usage.actions()[0].success);
    loop.advance(2.4);
    EXPECT_EQ(countEvents("display.leave"), 0u);
    loop.advance(0.2);
    EXPECT_EQ(countEvents("display.leave"), 1u);
}

TEST_F(Inputs, SwitchingToTheInputItShowsWritesNothing) {
    auto& s = start();
    s.setMacInput(0x0F, k4K, true);
    EXPECT_EQ(run(s.switchInput(monitor, 0x1B)), false);
    EXPECT_EQ(inputTraffic(), std::vector<std::string>{"get"});
    // The read replaced the user's choice.
    EXPECT_EQ(s.macInput->at(k4K), 0x1B);
    EXPECT_TRUE(s.markedByUser->empty());
    ASSERT_EQ(usage.actions().size(), 1u);
    EXPECT_TRUE(usage.actions()[0].success);
}

TEST_F(Inputs, FailuresSayWhatWentWrong) {
    auto& s = start();
    // No reply and nothing stored: the app cannot tell where back is.
    ASSERT_TRUE(machine().setFault("ddc.null@ext4k"));
    EXPECT_EQ(run(s.switchInput(monitor, 0x11)), tl::unexpected(SwitchError::macInputUnknown));
    EXPECT_EQ(inputTraffic(), std::vector<std::string>(3, "get"));
    EXPECT_EQ(InputSwitchService::description(SwitchError::macInputUnknown),
              "Lumaren could not read which input this Mac is on. Choose it once in the menu.");

    // The user's choice stands in for the read; the monitor then takes no write.
    s.setMacInput(0x1B, k4K, true);
    ASSERT_TRUE(machine().setFault("ddc.mute@ext4k"));
    EXPECT_EQ(run(s.switchInput(monitor, 0x11)), tl::unexpected(SwitchError::writeFailed));
    EXPECT_EQ(s.macInput->at(k4K), 0x1B);
    EXPECT_EQ(s.markedByUser.get(), std::set<std::string>{k4K});
    EXPECT_EQ(InputSwitchService::description(SwitchError::writeFailed),
              "The monitor did not take the input change.");
    ASSERT_EQ(usage.actions().size(), 2u);
    EXPECT_FALSE(usage.actions()[0].success);
    EXPECT_FALSE(usage.actions()[1].success);
}

// A monitor acknowledges writes it may not carry out: the input is read back after the write.
TEST_F(Inputs, ASwitchIsReadBackFromTheMonitor) {
    auto& s = start();
    s.setMacInput(0x1B, k4K, true);
    // Acknowledged, then dropped: it still shows USB-C.
    ASSERT_TRUE(machine().setFault("ddc.dropWrites@ext4k"));
    EXPECT_EQ(run(s.switchInput(monitor, 0x11)), tl::unexpected(SwitchError::writeFailed));
    // The monitor never took the write: its traffic shows the read before and the read back.
    EXPECT_EQ(inputTraffic(), (std::vector<std::string>{"get", "get"}));
    machine().clearFault("ddc.dropWrites@ext4k");
    // Taken, but the monitor answers nothing for a while after it: nobody can tell.
    ASSERT_TRUE(machine().setFault("ddc.settle@ext4k=500"));
    EXPECT_EQ(run(s.switchInput(monitor, 0x11)), tl::unexpected(SwitchError::notConfirmed));
    EXPECT_EQ(InputSwitchService::description(SwitchError::notConfirmed),
              "The monitor did not tell which input it shows after the change. Check it before "
              "trying again.");
    ASSERT_EQ(usage.actions().size(), 2u);
    EXPECT_FALSE(usage.actions()[1].success);
}

// A monitor so slow that it has left the layout for the other machine's input before it can be
// read back: gone is the answer, and the switch says so.
TEST_F(Inputs, AMonitorThatLeftBeforeItCouldBeReadBackWasSwitched) {
    auto& s = start();
    s.setMacInput(0x1B, k4K, true);
    ASSERT_TRUE(machine().setFault("ddc.latency@ext4k=3500"));
    EXPECT_EQ(run(s.switchInput(monitor, 0x11), 10), true);
    EXPECT_FALSE(machine().windowServer().isOnline(2));
    EXPECT_EQ(machine().world().findKey("ext4k")->i2c->monitor->vcp.at(0x60).current, 0x11);
    EXPECT_EQ(s.macInput->at(k4K), 0x1B);
}

TEST_F(Inputs, ChoosingThisMachinesInput) {
    auto& s = start();
    s.setMacInput(0x11, k4K, true);
    const auto file = defaults->object(InputSwitchService::kMacInputKey);
    // Unchanged value and mark: the defaults are not written.
    defaults->removeObject(InputSwitchService::kMacInputKey);
    s.setMacInput(0x11, k4K, true);
    EXPECT_TRUE(defaults->object(InputSwitchService::kMacInputKey).is_null());
    s.setMacInput(0x11, k4K, false);
    EXPECT_EQ(defaults->object(InputSwitchService::kMacInputKey), file);
    EXPECT_EQ(defaults->stringArrayForKey(InputSwitchService::kMarkedKey),
              std::vector<std::string>{});
    s.clearMacInput(k4K);
    EXPECT_TRUE(s.macInput->empty());
    EXPECT_EQ(defaults->object(InputSwitchService::kMacInputKey), nlohmann::json::object());
}

TEST_F(Inputs, ConcurrentListReadsShareOneRun) {
    auto& s = start();
    std::vector<std::set<std::string>> seen;
    auto watching = s.reading.didChange.connect([&](const auto& now) { seen.push_back(now); });
    int finished = 0;
    auto read = [&]() -> platform::Task<void> {
        co_await s.readListIfNeeded(monitor);
        ++finished;
    };
    read().detach(loop);
    read().detach(loop);
    // The display is being read while its monitor answers, fragment by fragment.
    loop.advance(0.1);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(s.reading.get(), (std::set<std::string>{k4K}));
    loop.advance(1.0);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(seen, (std::vector<std::set<std::string>>{{k4K}, {}}));
    EXPECT_EQ(countEvents("i2c") / 2, 5u);  // one read: five fragments, each after the empty bus 0

    // A display with a stored list, even an empty one, is not read.
    defaults->setObject(InputSwitchService::kListedKey, {{k4K, nlohmann::json::array()}});
    auto& stored = start();
    auto again = stored.reading.didChange.connect([&](const auto& now) { seen.push_back(now); });
    run(stored.readListIfNeeded(monitor));
    EXPECT_EQ(seen.size(), 2u);
}

// The 4K is the only display: sent to HDMI 1 it stays in the layout, dark, and still reads
// HDMI 1. That is the input the app sent it to, not this machine's.
TEST_F(Inputs, AMonitorSentAwayThatStaysDoesNotMoveThisMachinesInput) {
    world.findKey("int")->plugged = false;
    world.findKey("ext1080")->plugged = false;
    auto& s = start();
    s.setMacInput(0x1B, k4K, true);
    EXPECT_EQ(run(s.switchInput(monitor, 0x11), 4), false);
    ASSERT_EQ(countEvents("display.dark"), 1u);
    ASSERT_EQ(countEvents("display.leave"), 0u);
    EXPECT_EQ(s.macInput->at(k4K), 0x1B);

    run(s.refreshInput(monitor));
    EXPECT_EQ(s.macInput->at(k4K), 0x1B);
    // Back to USB-C: the monitor reads HDMI 1, so the switch is written.
    EXPECT_EQ(run(s.switchInput(monitor, 0x1B)), false);
    EXPECT_EQ(inputTraffic(),
              (std::vector<std::string>{"get", "set 17", "get", "get", "get", "set 27", "get"}));
    EXPECT_EQ(s.macInput->at(k4K), 0x1B);

    // Away again; then someone picks DisplayPort 1 on the monitor: a read of another input is
    // recorded as before, and so is every read after it.
    EXPECT_EQ(run(s.switchInput(monitor, 0x11)), false);
    ASSERT_TRUE(machine().monitorInput("ext4k", 0x0F));
    run(s.refreshInput(monitor));
    EXPECT_EQ(s.macInput->at(k4K), 0x0F);
    ASSERT_TRUE(machine().monitorInput("ext4k", 0x11));
    run(s.refreshInput(monitor));
    EXPECT_EQ(s.macInput->at(k4K), 0x11);

    // Away from USB-C once more, then the display leaves the list and comes back: its reads
    // count again.
    s.setMacInput(0x1B, k4K, true);
    ASSERT_TRUE(machine().monitorInput("ext4k", 0x1B));
    EXPECT_EQ(run(s.switchInput(monitor, 0x12)), false);
    std::erase(accessor.displays, monitor);
    monitor = display(2);
    run(s.refreshInput(monitor));
    EXPECT_EQ(s.macInput->at(k4K), 0x12);
}

// The view that asked for the monitor's input may go before the answer comes (a page closed or
// rebuilt): what the monitor said is still this machine's input.
TEST_F(Inputs, AReadIsRecordedWhenItsAskerIsGone) {
    auto& s = start();
    {
        platform::TaskSet asker;
        asker.start(loop, s.refreshInput(monitor));
        loop.advance(0.01);  // the exchange is under way
    }
    loop.advance(1);
    ASSERT_TRUE(s.macInput->count(k4K));
    EXPECT_EQ(s.macInput->at(k4K), 0x1B);
}

TEST_F(Inputs, AReconnectWritesTheReturnInputBack) {
    // Without the toggle service every reconnect fails as unsupported.
    auto& none = start();
    EXPECT_EQ(run(none.reconnect(k4K)),
              tl::unexpected(ToggleError{ToggleError::Kind::unsupportedPlatform}));
    EXPECT_EQ(ToggleError{}.description(),
              "Physical display disconnect requires Apple Silicon (macOS 13+).");

    auto& s = start(true);
    toggle.records = {{.uuid = "other", .returnInput = 0x11}, {.uuid = k4K, .returnInput = 0x0F}};
    toggle.outcome = tl::unexpected(ToggleError{ToggleError::Kind::timedOut});
    EXPECT_EQ(run(s.reconnect(k4K)), tl::unexpected(ToggleError{ToggleError::Kind::timedOut}));
    EXPECT_TRUE(inputTraffic().empty());

    toggle.outcome = {};
    EXPECT_TRUE(run(s.reconnect(k4K)).has_value());
    EXPECT_EQ(inputTraffic(), std::vector<std::string>{"set 15"});
    EXPECT_EQ(toggle.calls, (std::vector<std::pair<std::string, bool>>{{k4K, true}, {k4K, true}}));

    // No input to give back, or the display is not online: nothing written, still a success.
    toggle.records = {{.uuid = k4K},
                      {.uuid = "37D8832A-0000-0000-0000-000000000009", .returnInput = 0x11}};
    EXPECT_TRUE(run(s.reconnect(k4K)).has_value());
    EXPECT_TRUE(run(s.reconnect("37D8832A-0000-0000-0000-000000000009")).has_value());
    EXPECT_EQ(inputTraffic(), std::vector<std::string>{"set 15"});
}
