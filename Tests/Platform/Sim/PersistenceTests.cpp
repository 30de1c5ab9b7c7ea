#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/MirrorDescriptor.hpp"
#include "Platform/Sim/SimTestSupport.hpp"
#include "Platform/Sim/VcpWrite.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using lumaren::testing::writeFile;
using platform::ConfigRef;
using platform::ConfigScope;

namespace {

// Counts the atomic writes of one file: each begins with a temporary file of its own name
// beside it (names that differ, so the kernel never merges two of the events).
class WriteCounter {
public:
    explicit WriteCounter(const std::filesystem::path& file)
        : prefix_("." + file.filename().string() + ".tmp-"),
          fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(fd_, file.parent_path().c_str(), IN_CREATE), 0);
    }
    ~WriteCounter() { close(fd_); }

    int count() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return count_;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string_view(event->name).starts_with(prefix_)) ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    const std::string prefix_;
    const int fd_;
    int count_ = 0;
};

// The unreadable worlds the machine moved aside in its folder.
std::vector<std::filesystem::path> worldsMovedAside(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("world.json.bad-"))
            out.push_back(entry.path());
    return out;
}

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(Persistence, AWorldIsSavedOnEveryChangeAndLoadsBack) {
    platform::ManualMainLoop loop;
    const auto files = sim::WorldFiles::resolve();
    nlohmann::json saved;
    {
        auto machine = openMachine(loop.clock());
        ASSERT_TRUE(machine);
        EXPECT_EQ(modeOf(files.folder), 0700u);
        EXPECT_EQ(modeOf(files.world), 0600u);
        // A fresh machine is the default world.
        EXPECT_EQ(machine->worldJson()["displays"],
                  sim::worldToJson(sim::defaultWorld())["displays"]);

        auto& ws = machine->windowServer();
        ASSERT_TRUE(transact(ws, ConfigScope::session, [&](ConfigRef c) {
            ws.configMode(c, 2, findMode(ws, 2, 2560, 1440, true, 60));
        }));
        ASSERT_TRUE(machine->plug("uw34"));
        ASSERT_TRUE(machine->setFault("ws.uuid@ext1080=absent"));
        ASSERT_TRUE(machine->sleep());
        saved = machine->worldJson();
        // Written as it changed, within the save window, not only at the end.
        loop.advance(sim::kWorldSaveWindow);
        EXPECT_EQ(nlohmann::json::parse(lumaren::testing::readFile(files.world)), saved);
    }
    auto machine = openMachine(loop.clock());
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->worldJson(), saved);
    auto& ws = machine->windowServer();
    EXPECT_EQ(ws.currentMode(2)->width, 2560u);
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2, 3, 4}));
    EXPECT_TRUE(ws.isAsleep(4));
    EXPECT_FALSE(ws.uuid(3).has_value());
}

TEST(Persistence, DurableChangesShareWritesAndGammaTablesNeverCauseOne) {
    platform::ManualMainLoop loop;
    auto machine = openMachine(loop.clock());
    ASSERT_TRUE(machine);
    const auto files = *machine->files();
    auto onDisk = [&] { return nlohmann::json::parse(lumaren::testing::readFile(files.world)); };
    WriteCounter writes(files.world);

    // A brightness drag over DDC/CI: its writes land within one save window.
    for (int value = 0; value <= 100; ++value)
        ASSERT_TRUE(writeVcp(*machine, 2, 0x10, static_cast<std::uint16_t>(value)));
    EXPECT_EQ(writes.count(), 0);
    loop.advance(sim::kWorldSaveWindow);
    EXPECT_GE(writes.count(), 1);
    EXPECT_LE(writes.count(), 2);
    EXPECT_EQ(vcpInWorld(onDisk(), "ext4k", "0x10"), 100);

    // A fade: gamma tables die with their owner, so they are shown but never written.
    const int before = writes.count();
    auto& ws = machine->windowServer();
    for (int step = 1; step <= 60; ++step) {
        const std::vector<float> level(1024, static_cast<float>(step) / 60);
        ASSERT_TRUE(ws.setGammaTable(1, level, level, level));
    }
    loop.advance(2 * sim::kWorldSaveWindow);
    EXPECT_EQ(writes.count(), before);
    EXPECT_TRUE(machine->worldJson()["displays"][0]["gamma"].contains("table"));
    EXPECT_FALSE(onDisk()["displays"][0]["gamma"].contains("table"));

    // Closing writes what the window still held, before the world lock goes.
    ASSERT_TRUE(writeVcp(*machine, 2, 0x12, 5));
    EXPECT_EQ(vcpInWorld(onDisk(), "ext4k", "0x12"), 75);
    machine.reset();
    EXPECT_EQ(writes.count(), before + 1);
    EXPECT_EQ(vcpInWorld(onDisk(), "ext4k", "0x12"), 5);
    EXPECT_FALSE(onDisk()["displays"][0]["gamma"].contains("table"));
}

namespace {

// `lumaren-sim wait` as a tool runs it, on its own thread, while this thread turns the loop.
// The app's part in it: each probe answered, at rest at once.
sim::Machine::CommandResult waitFromATool(platform::ManualMainLoop& loop, sim::Machine& machine) {
    auto& windows = machine.windowList();
    const auto rests =
        windows.observeRestProbes(loop, [&](std::uint64_t probe) { windows.reportRest(probe); });
    std::atomic<bool> answered{false};
    sim::Machine::CommandResult waited;
    std::thread tool([&] {
        waited = machine.run({"wait"});
        answered = true;
        loop.wake();
    });
    EXPECT_TRUE(loop.runUntil([&] { return answered.load(); }));
    tool.join();
    return waited;
}

}  // namespace

// A wait answers with what changed written to the world file then, not within the save window:
// no save is still under way (holding the file and its folder open) when whoever waited looks at
// the app next, and none follows for it.
TEST(Persistence, AWaitAnswersWithWhatChangedWrittenAndNoSaveStillToCome) {
    platform::ManualMainLoop loop;
    auto machine = openMachine(loop.clock());
    ASSERT_TRUE(machine);
    const auto files = *machine->files();
    WriteCounter writes(files.world);
    ASSERT_TRUE(writeVcp(*machine, 2, 0x10, 42));

    // Virtual time stands still: the save window does not run out meanwhile.
    const auto waited = waitFromATool(loop, *machine);
    EXPECT_EQ(waited.status, 0) << waited.error;
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(
        vcpInWorld(nlohmann::json::parse(lumaren::testing::readFile(files.world)), "ext4k", "0x10"),
        42);
    loop.advance(sim::kWorldSaveWindow);
    EXPECT_EQ(writes.count(), 1);
}

// A folder in the world file's place: no write can replace it, whoever the writer (root too), as
// on a full disk. A wait then says the world could not be written instead of answering over a
// file that still holds the old values; the next wait after the way is clear writes it.
TEST(Persistence, AWaitSaysSoWhenTheWorldCannotBeWritten) {
    platform::ManualMainLoop loop;
    auto machine = openMachine(loop.clock());
    ASSERT_TRUE(machine);
    const auto files = *machine->files();
    const auto wait = [&] { return waitFromATool(loop, *machine); };
    const auto onDisk = [&] {
        return vcpInWorld(nlohmann::json::parse(lumaren::testing::readFile(files.world)), "ext4k",
                          "0x12");
    };
    ASSERT_EQ(wait().status, 0);
    ASSERT_EQ(onDisk(), 75);
    std::filesystem::rename(files.world, files.folder / "kept.json");
    std::filesystem::create_directories(files.world / "in-the-way");
    ASSERT_TRUE(writeVcp(*machine, 2, 0x12, 33));
    const auto waited = wait();
    EXPECT_EQ(waited.status, 1);
    EXPECT_TRUE(
        waited.error.starts_with("the world could not be written to " + files.world.string()))
        << waited.error;

    std::filesystem::remove_all(files.world);
    std::filesystem::rename(files.folder / "kept.json", files.world);
    EXPECT_EQ(wait().status, 0);
    EXPECT_EQ(onDisk(), 33);
}

// With no app running, lumaren-sim edits the world file itself, and its edit lasts only once the
// file holds it: a file-size limit below the world's size fails the save, and the tool says so
// (status 1, the file and why) instead of what it did, whether its caller ignores the limit's
// signal or not, for a change made at once and for one that lands later; the file keeps what it
// held. Once the way is clear the same edit is kept.
TEST(Persistence, AnEditOfTheToolThatTheWorldFileCannotTakeFailsWithTheReason) {
    const auto files = sim::WorldFiles::resolve();
    ASSERT_EQ(runSimTool("fault list", "2>&1").status, 0);  // makes the world file
    const auto before = lumaren::testing::readFile(files.world);
    ASSERT_GT(before.size(), 40u * 1024);
    const struct Command {
        const char* arguments;
        const char* done;
    } commands[] = {{"plug uw34", "plugged"}, {"hdr ext4k on", "hdr of"}};
    for (const auto& command : commands)
        for (const std::string caller : {"", "trap '' XFSZ;"}) {
            SCOPED_TRACE(std::string(command.arguments) + ", caller: " + caller);
            // In blocks of 512 bytes or more, whichever the shell counts in.
            const auto run = runSimTool(command.arguments, "2>&1", caller + " ulimit -f 40;");
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("the world could not be written to " + files.world.string() +
                                      " (write: File too large)"),
                      std::string::npos)
                << run.output;
            EXPECT_EQ(run.output.find(command.done), std::string::npos) << run.output;
            EXPECT_EQ(lumaren::testing::readFile(files.world), before);
        }
    const auto plugged = runSimTool("plug uw34", "2>&1");
    EXPECT_EQ(plugged.status, 0) << plugged.output;
    EXPECT_NE(lumaren::testing::readFile(files.world).find("\"uw34\""), std::string::npos);
}

TEST(Persistence, AWorldFileThatIsNoFileIsMovedAsideWithoutWaitingOrReadingIt) {
    platform::ManualMainLoop loop;
    const auto folder = lumaren::testing::sandbox() / "worlds";
    std::filesystem::create_directories(folder);
    const struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        // Opening a FIFO for reading would wait for a writer that never comes.
        {"fifo", [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        // A device reads without end.
        {"zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        // Far bigger than any world: never read into memory.
        {"huge",
         [](const auto& p) {
             writeFile(p, "{");
             std::filesystem::resize_file(p, 64u << 20);
         }},
        {"folder", [](const auto& p) { std::filesystem::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / (std::string(c.name) + ".json");
        c.make(file);
        sim::Machine::Options options;
        options.serve = false;
        options.lockWait = 0;
        options.worldFile = file;
        auto machine = sim::Machine::open(loop.clock(), options);
        ASSERT_TRUE(machine) << machine.error().description();
        EXPECT_EQ((*machine)->windowServer().onlineDisplays().value().size(), 3u);
        EXPECT_EQ((*machine)->events().ofKind("world.movedAside").size(), 1u);
        machine->reset();
        // The default world took its place, and what was there is kept beside it.
        EXPECT_EQ(sim::worldFromJson(nlohmann::json::parse(lumaren::testing::readFile(file)))
                      .displays.size(),
                  3u);
        int aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(std::string(c.name) + ".json.bad-"))
                ++aside;
        EXPECT_EQ(aside, 1);
    }
}

TEST(Persistence, OpeningTheWorldSweepsWhatKilledWritersLeft) {
    platform::ManualMainLoop loop;
    const auto files = sim::WorldFiles::resolve();
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    // A writer that is gone, and one that still runs (this process).
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const auto dead = files.folder / (".world.json.tmp-" + std::to_string(gone) + "-Ab12Cd");
    const auto live = files.folder / (".world.json.tmp-" + std::to_string(getpid()) + "-Ef34Gh");
    writeFile(dead, "{\"half");
    writeFile(live, "{\"half");

    auto machine = openMachine(loop.clock());
    ASSERT_TRUE(machine);
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(live));
}

TEST(Persistence, AnUnreadableWorldIsMovedAsideAndTheDefaultServes) {
    platform::ManualMainLoop loop;
    const auto files = sim::WorldFiles::resolve();
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    lumaren::testing::writeFile(files.world, "{\"displays\": [ broken");
    auto machine = openMachine(loop.clock());
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->windowServer().onlineDisplays().value().size(), 3u);
    const auto aside = worldsMovedAside(files.folder);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(lumaren::testing::readFile(aside[0]), "{\"displays\": [ broken");
}

// The appearance a world file holds is read as it is, while another process may hold the world:
// without its lock, creating, changing or moving nothing.
TEST(Persistence, TheAppearanceIsPeekedWithoutTheLockAndChangesNothing) {
    const auto files = sim::WorldFiles::resolve();
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    // No file yet: the default world's light look, and still no file.
    EXPECT_EQ(sim::peekDarkAppearance(files.world), false);
    EXPECT_FALSE(std::filesystem::exists(files.world));
    auto world = sim::defaultWorld();
    world.effects.dark = true;
    const auto text = sim::worldToJson(world).dump();
    writeFile(files.world, text);
    auto lock = sim::WorldLock::acquire(files.lock(), 0);
    ASSERT_TRUE(lock);
    EXPECT_EQ(sim::peekDarkAppearance(files.world), true);
    EXPECT_EQ(lumaren::testing::readFile(files.world), text);
    // An unreadable file tells nothing, and stays where it is for the machine to move aside.
    writeFile(files.world, "{\"effects\": [ broken");
    EXPECT_EQ(sim::peekDarkAppearance(files.world), std::nullopt);
    EXPECT_EQ(lumaren::testing::readFile(files.world), "{\"effects\": [ broken");
}

// A mode of no size or a negative one (read as a huge one) used to load and be served.
TEST(Persistence, AWorldWithAModeOfASizeNoDisplayHasIsRefused) {
    struct Case {
        const char* what;
        nlohmann::json width, height, density;
        bool reads;
    };
    const Case cases[] = {
        {"no size", 0, 0, 1.0, false},          {"a negative size", -1920, -1080, 1.0, false},
        {"too wide", 100000, 1080, 1.0, false}, {"too many pixels", 9000, 1080, 2.0, false},
        {"no density", 1920, 1080, 0.0, false}, {"the largest", 16384, 8192, 1.0, true},
        {"a HiDPI one", 1920, 1080, 2.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto world = sim::worldToJson(sim::defaultWorld());
        auto& mode = world["displays"][1]["modes"]["table"][0];
        mode["width"] = c.width;
        mode["height"] = c.height;
        mode["density"] = c.density;
        if (c.reads) {
            EXPECT_EQ(sim::worldFromJson(world).displays[1].modes[0].width,
                      c.width.get<std::uint32_t>());
        } else {
            EXPECT_THROW(sim::worldFromJson(world), nlohmann::json::exception);
        }
    }
    // Opened, such a world is moved aside with a log line and the default world serves.
    platform::ManualMainLoop loop;
    const auto files = sim::WorldFiles::resolve();
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    const auto before = worldsMovedAside(files.folder).size();
    auto world = sim::worldToJson(sim::defaultWorld());
    world["displays"][1]["modes"]["table"][0]["width"] = 0;
    lumaren::testing::writeFile(files.world, world.dump());
    {
        auto machine = openMachine(loop.clock());
        ASSERT_TRUE(machine);
        EXPECT_EQ(machine->windowServer().onlineDisplays().value().size(), 3u);
    }
    const auto aside = worldsMovedAside(files.folder);
    EXPECT_EQ(aside.size(), before + 1);
    const auto lines = platform::Log::readBack(200);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("is unreadable") != std::string::npos &&
               l.find("a side must be 1 to 16384") != std::string::npos;
    }));
    // What it left goes with it.
    for (const auto& f : aside) std::filesystem::remove(f);
    std::filesystem::remove(files.world);
}

// A number far beyond any integer field (a hand edit, a fuzzer's input) is a bad value like any
// other: refused with its place named, so the file is moved aside, never cast out of range. So is
// one a field would take but could not write back as it read it, or that would overflow the
// layout's sums later: what loads writes out and loads back unchanged.
TEST(Persistence, AWorldWithAHugeNumberIsRefused) {
    const struct Case {
        const char* pointer;  // from the world's top; display 1 is the 4K
        const char* number;
    } cases[] = {
        {"/displays/1/modes/table/0/width", "1e60"},
        {"/displays/1/modes/table/0/id", "1e60"},
        {"/displays/1/number", "1e60"},
        {"/displays/1/i2c/monitor/vcp/0x10/current", "1e60"},
        {"/displays/1/i2c/monitor/vcp/0x10/current", "-1e60"},
        // Within ±2^31 but beyond the field's own type, as a float or as an integer.
        {"/displays/1/modes/table/0/refresh", "70000.5"},
        {"/displays/1/modes/table/0/refresh", "7e4"},
        {"/displays/1/number", "-1.0"},
        {"/displays/1/number", "-1"},
        {"/displays/1/i2c/monitor/vcp/0x10/type", "300.0"},
        {"/displays/1/i2c/monitor/vcp/0x10/current", "70000"},
        {"/displays/1/modes/table/0/id", "4294967296"},
        // Float fields given an integer beyond ±2^31: read, they would be written back as the
        // float that is refused.
        {"/displays/1/screen/menuBar", "3000000000"},
        {"/displays/1/screen/edrPotential", "-2147483649"},
        {"/desktop/dockSize", "3000000000"},
        {"/displays/1/identity/sizeMM/0", "3000000000"},
        {"/displays/1/registry/luminance/max", "18446744073709551615"},
        {"/displays/0/info/ReferencePeakSDRLuminance", "9007199254740993"},
        {"/displays/0/native/ambient/lux", "3000000000"},
        {"/input/pointer/0", "-3000000000"},
        {"/system/displaySleepAfter", "9223372036854775807"},
        {"/audio/devices/0/volume", "3000000000"},
        // 2147483647 is 2^31 as a float.
        {"/displays/1/gamma/table/red/0", "2147483647"},
        // Origins beyond reach, whose sums with shifts and sizes leave 32 bits.
        {"/displays/1/config/permanent/origin/0", "2147483647"},
        {"/displays/1/config/permanent/origin/1", "-2147483648"},
        {"/displays/1/config/permanent/origin/0", "100000001"},
        {"/displays/2/config/permanent/origin/1", "-100000001"},
        // A held key would repeat without end.
        {"/input/keyRepeatDelay", "-0.5"},
        {"/input/keyRepeatInterval", "-1"},
    };
    auto world = sim::worldToJson(sim::defaultWorld());
    ASSERT_EQ(world["displays"][1]["key"], "ext4k");
    world["displays"][1]["gamma"]["table"] = {
        {"owner", {{"pid", 1}, {"start", 1}}}, {"red", {0.5}}, {"green", {0.5}}, {"blue", {0.5}}};
    // The world as it stands loads.
    EXPECT_NO_THROW((void)sim::worldFromJson(world));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + " " + c.number);
        const nlohmann::json::json_pointer at(c.pointer);
        ASSERT_TRUE(world.contains(at));  // a value the world has, given another number
        auto edited = world;
        edited[at] = nlohmann::json::parse(c.number);
        try {
            (void)sim::worldFromJson(nlohmann::json::parse(edited.dump()));
            ADD_FAILURE() << "read";
        } catch (const nlohmann::json::exception& e) {
            EXPECT_NE(std::string(e.what()).find("is out of range"), std::string::npos) << e.what();
        }
    }
}

// A fault value carries numbers the machine waits, counts or fails with; one past its bound is a
// bad value like a huge number anywhere else, named with its switch and the bound.
TEST(Persistence, AWorldWithAFaultValuePastItsBoundIsRefused) {
    const struct Case {
        const char* name;
        const char* setting;  // JSON
        const char* error;
    } refused[] = {
        {"ws.rotate@ext4k", R"("fail:1e60")",
         R"(/faults/ws.rotate@ext4k: "fail:1e60" is out of range: ws.rotate takes )"
         R"(fail:<code from -2147483648 to 2147483647>)"},
        {"nb.get", R"("fail:-2147483649")", "nb.get takes fail:<code from"},
        {"ws.config.complete", R"("delay:inf")",
         R"(/faults/ws.config.complete: "delay:inf" is out of range: ws.config.complete takes )"
         R"(delay:<seconds from 0 to 30>)"},
        {"ws.config.complete", R"("delay:1e308")", "takes delay:<seconds from 0 to 30>"},
        {"ws.reconfig", R"("delay:30.5")", "takes delay:<seconds from 0 to 30>"},
        {"ddc.latency@2", R"("delay:-1")", "takes delay:<seconds from 0 to 30>"},
        {"ddc.stall@ext4k", R"({"value": "1e308", "count": 2})",
         R"(/faults/ddc.stall@ext4k: "1e308" is out of range: ddc.stall takes )"
         R"(<milliseconds from 0 to 30000>)"},
        {"ddc.settle", R"("nan")", "ddc.settle takes <milliseconds from 0 to 30000>"},
        {"ddc.latency", R"("-5")", "ddc.latency takes <milliseconds from 0 to 30000>"},
        {"ddc.flaky", R"("1.5")", "ddc.flaky takes <probability from 0 to 1>"},
        {"ddc.bus@ext4k", R"("1e60")", "ddc.bus takes <bus number up to 255>"},
        {"ws.gamma.capacity@int", R"("4294967295")",
         "ws.gamma.capacity takes <table capacity up to 65536>"},
        {"vd.number", R"("-1")", "vd.number takes <display number up to 4294967295>"},
        {"ws.modeTableRecord@int", R"("1e60")", "takes <record index up to 4294967295>"},
        {"ddc.mute", R"({"value": "on", "count": 0})",
         "/faults/ddc.mute/count: 0 is out of range: ddc.mute takes count:<n> from 1 to "
         "2147483647"},
        {"ddc.mute", R"({"value": "on", "count": -3})", "takes count:<n> from 1 to 2147483647"},
    };
    // At the bounds, and what is no number the machine reads (`fault list` points those out).
    const std::pair<const char*, const char*> loads[] = {
        {"ws.config.complete", R"({"value": "delay:30", "count": 2147483647})"},
        {"ddc.stall@ext4k", R"("30000")"},
        {"ws.rotate", R"("fail:-2147483648")"},
        {"ws.gamma.capacity@int", R"("65536")"},
        {"ddc.stall", R"("banana")"},
        {"made.up", R"("fail:1e60")"},
    };
    const auto world = sim::worldToJson(sim::defaultWorld());
    const auto withFault = [&](const char* name, const char* setting) {
        auto edited = world;
        edited["faults"][name] = nlohmann::json::parse(setting);
        return nlohmann::json::parse(edited.dump());
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.name) + " " + c.setting);
        try {
            (void)sim::worldFromJson(withFault(c.name, c.setting));
            ADD_FAILURE() << "read";
        } catch (const nlohmann::json::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    for (const auto& [name, setting] : loads) {
        SCOPED_TRACE(std::string(name) + " " + setting);
        EXPECT_EQ(sim::worldFromJson(withFault(name, setting)).faults.size(), 1u);
    }

    // As the machine opens its file: moved aside, and the default world serves without it.
    platform::ManualMainLoop loop;
    const auto files = sim::WorldFiles::resolve();
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    const auto text = withFault("ddc.stall@ext4k", R"("1e308")").dump();
    writeFile(files.world, text);
    auto machine = openMachine(loop.clock());
    ASSERT_TRUE(machine);
    EXPECT_TRUE(machine->faults().empty());
    const auto aside = worldsMovedAside(files.folder);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(lumaren::testing::readFile(aside[0]), text);
}

// What the machine keeps of a command, a configuration or a display it places itself is what a
// world may hold: the world it writes loads back unchanged.
TEST(Persistence, TheMachineKeepsOnlyWhatAWorldMayHold) {
    platform::ManualMainLoop loop;
    auto world = sim::defaultWorld();
    // A hand-made world with a display at the edge of reach.
    world.findKey("ext1080")->config.permanent.origin = sim::Origin{sim::kLargestOrigin, 0};
    sim::Machine machine(loop.clock(), world);
    auto& ws = machine.windowServer();
    EXPECT_EQ(machine.run({"ambient", "3000000000"}).status, 1);
    EXPECT_EQ(machine.run({"mouse", "down", "3000000000", "0"}).status, 2);
    auto config = ws.beginConfig().value();
    for (const auto& [x, y] : {std::pair{2147483647, 0}, {0, -sim::kLargestOrigin - 1}}) {
        const auto staged = ws.configOrigin(config, 2, x, y);
        EXPECT_EQ(staged ? 0 : staged.error().code, platform::WindowServerError::illegalArgument)
            << x << ", " << y;
    }
    ASSERT_TRUE(ws.cancelConfig(config));
    // Right of the rightmost is beyond reach: the new display stops at its edge.
    ASSERT_TRUE(machine.plug("1080"));
    const auto placed = sim::configuredOrigin(*machine.world().findKey("1080"));
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->x, sim::kLargestOrigin);
    const auto written = machine.worldJson();
    EXPECT_EQ(sim::worldToJson(sim::worldFromJson(written)), written);
}

TEST(Persistence, AnotherWorldFileAndTheLockAreHonoured) {
    platform::ManualMainLoop loop;
    const auto custom = lumaren::testing::sandbox() / "worlds" / "mine.json";
    setenv("LUMAREN_SIM_WORLD", custom.c_str(), 1);
    {
        auto machine = openMachine(loop.clock());
        ASSERT_TRUE(machine);
        EXPECT_TRUE(std::filesystem::exists(custom));
        // While one machine holds the world, a second is turned away.
        sim::Machine::Options options;
        options.serve = false;
        options.lockWait = 0;
        auto second = sim::Machine::open(loop.clock(), options);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, sim::MachineError::Kind::busy);
    }
    unsetenv("LUMAREN_SIM_WORLD");
    EXPECT_FALSE(std::filesystem::exists(sim::WorldFiles::stateFolder() / "world.json"));
}

TEST(Persistence, WhatADeadProcessOwnedIsDroppedWhenTheWorldOpens) {
    platform::ManualMainLoop loop;
    const auto files = sim::WorldFiles::resolve();
    // This process under a start time it never had: the owner is gone.
    const sim::ProcessIdentity dead{getpid(), 1};
    auto world = sim::defaultWorld();
    world.findKey("ext4k")->config.appOnly.push_back(
        {dead, {.mode = {}, .origin = sim::Origin{0, 500}, .mirror = {}}});
    world.findKey("ext1080")->gamma =
        sim::GammaState{dead, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {}};
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    lumaren::testing::writeFile(files.world, sim::worldToJson(world).dump());

    auto machine = openMachine(loop.clock());
    ASSERT_TRUE(machine);
    const auto now = machine->world();
    EXPECT_TRUE(now.findKey("ext4k")->config.appOnly.empty());
    EXPECT_FALSE(now.findKey("ext1080")->gamma.has_value());
    EXPECT_EQ(machine->windowServer().bounds(2).origin.y, 0);
    EXPECT_EQ(machine->events().ofKind("ws.scopeExpired").size(), 1u);
}

// Opening writes the world at once when there is no file yet or a dead process's things went;
// a world as it was left is not rewritten, neither at open nor later.
TEST(Persistence, OpeningWritesTheWorldOnlyWhenItIsNewOrSomethingWasDropped) {
    platform::ManualMainLoop loop;
    const auto files = sim::WorldFiles::resolve();
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    struct Case {
        const char* what;
        bool fileBefore;
        bool deadOwner;
        int writes;
    };
    for (const auto& c : {Case{"no world file yet", false, false, 1},
                          Case{"a world as it was left", true, false, 0},
                          Case{"an app-only layout of a dead process", true, true, 1}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(files.world);
        if (c.fileBefore) {
            auto world = sim::defaultWorld();
            if (c.deadOwner)
                world.findKey("ext4k")->config.appOnly.push_back(
                    {sim::ProcessIdentity{getpid(), 1},
                     {.mode = {}, .origin = sim::Origin{0, 500}, .mirror = {}}});
            writeFile(files.world, sim::worldToJson(world).dump());
        }
        WriteCounter writes(files.world);
        {
            auto machine = openMachine(loop.clock());
            ASSERT_TRUE(machine);
            EXPECT_EQ(writes.count(), c.writes);
            loop.advance(sim::kWorldSaveWindow);
            EXPECT_EQ(writes.count(), c.writes);
        }
        EXPECT_EQ(writes.count(), c.writes);
        EXPECT_TRUE(std::filesystem::exists(files.world));
    }
}

using Power = MachineTest;

TEST_F(Power, SleepAndWakeNotifyInOrderAndDisplaysFollow) {
    std::vector<std::pair<std::string, double>> seen;
    auto note = [&](const char* name) {
        return [&, name] { seen.emplace_back(name, loop.clock().monotonic()); };
    };
    auto& workspace = machine.workspace();
    using platform::WorkspaceEvent;
    auto a = workspace.observe(WorkspaceEvent::willSleep, loop, note("willSleep"));
    auto b = workspace.observe(WorkspaceEvent::didWake, loop, note("didWake"));
    auto c = workspace.observe(WorkspaceEvent::screensDidSleep, loop, note("screensDidSleep"));
    auto d = workspace.observe(WorkspaceEvent::screensDidWake, loop, note("screensDidWake"));

    ASSERT_TRUE(machine.sleep());
    EXPECT_FALSE(machine.sleep());
    settle();
    EXPECT_TRUE(ws.isAsleep(1));
    EXPECT_TRUE(ws.isOnline(1));
    EXPECT_TRUE(ws.activeDisplays().value().empty());
    EXPECT_EQ(machine.screens().screens().size(), 3u);  // asleep displays keep their screens
    loop.advance(10);
    ASSERT_TRUE(machine.wake());
    loop.advance(1);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, "screensDidSleep");
    EXPECT_EQ(seen[1].first, "willSleep");
    EXPECT_EQ(seen[2].first, "didWake");
    EXPECT_EQ(seen[3].first, "screensDidWake");
    EXPECT_DOUBLE_EQ(seen[3].second - seen[2].second, 0.5);
    EXPECT_EQ(ws.activeDisplays().value().size(), 3u);
}

TEST_F(Power, ExternalsCanLeaveAtSleepAndReturnLateInTheirPermanentMode) {
    const auto session = findMode(ws, 2, 2560, 1440, true, 60);
    ASSERT_TRUE(transact(ws, ConfigScope::session, [&](ConfigRef c) {
        ws.configMode(c, 3, findMode(ws, 3, 1280, 720, false, 60));
        ws.configMode(c, 2, session);
    }));
    const std::vector<float> dim(256, 0.5f);
    ASSERT_TRUE(ws.setGammaTable(1, dim, dim, dim));
    ASSERT_TRUE(machine.setFault("sleep.dropsExternals"));
    ASSERT_TRUE(machine.sleep());
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1}));
    ASSERT_TRUE(machine.wake({.late = {{"ext1080", 3.0}}, .modeReset = {"ext4k"}}));
    EXPECT_EQ(ws.gammaTable(1, 256)->red.back(), 1.0f);  // wake resets gamma
    loop.advance(0.99);
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1}));
    loop.advance(0.01);
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2}));
    // The external left the layout: its session mode went with it.
    EXPECT_EQ(ws.currentMode(2)->width, 1920u);
    loop.advance(2.0);
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2, 3}));
    EXPECT_EQ(machine.events().ofKind("display.leave").size(), 2u);
    EXPECT_EQ(machine.events().ofKind("display.return").size(), 2u);
}

// A virtual display released just before the process closes the machine leaves at once, as
// released, instead of lingering until the owner check of the next start.
TEST(Persistence, AReleaseAskedForBeforeClosingTakesEffect) {
    platform::ManualMainLoop loop;
    std::vector<nlohmann::json> released;
    {
        auto machine = openMachine(loop.clock());
        ASSERT_TRUE(machine);
        auto vd = machine->windowServer().createVirtualDisplay(simtest::mirrorDescriptor());
        ASSERT_TRUE(vd && vd->applySettings({true, {{3840, 2160, 60}}}));
        loop.advance(0.5);
        ASSERT_TRUE(machine->world().find(vd->displayID()));
        vd.reset();
        released = machine->events().ofKind("vd.release");
        EXPECT_TRUE(released.empty());
    }
    for (const auto& e : sim::SimEventLog::readFile(sim::WorldFiles::resolve().events()))
        if (e.value("kind", "") == "vd.release") released.push_back(e);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0]["reason"], "released");
    // Its owner still runs: only the release itself could have taken it out.
    auto machine = openMachine(loop.clock());
    ASSERT_TRUE(machine);
    for (const auto& d : machine->world().displays) EXPECT_FALSE(d.isVirtual());
}
