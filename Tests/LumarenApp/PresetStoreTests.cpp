/*
 * Drives a PresetService on presets.json in the fixture's folder, with recording fakes standing in
 * for displays, settings and saving. A test first prepares the folder and the fakes, then calls
 * make(), which builds the store and loads the file, and afterwards compares the published list,
 * the file on disk and the recorded saves, syncs and usage actions. The first tests cover loading:
 * unusable files are moved aside, damaged presets are dropped singly and repeated ids are
 * replaced. The later ones cover editing, capturing values from the displays, the active mark and
 * the report on whether a change reached the disk. Folder and fakes belong to the fixture, so a
 * test that loops over cases has to reset what a case leaves behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "LumarenApp/PresetTestSupport.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using namespace lumaren::presettest;
using Step = PresetApplyOutcome::Step;

namespace {

const std::string kIdA = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string kIdB = "BBBBBBBB-0000-4000-8000-000000000002";

// The order of the three displays is relied on below: fakes.list[0] is the built-in, [1] the 4K
// display and [2] the 1080 one.
struct PresetStoreTest : PresetStoreFixture {
    PresetStoreTest() : PresetStoreFixture("presets.json") {
        listDisplays({kBuiltin, kExt4k, kExt1080});
    }

    std::filesystem::path file() const { return folder / "presets.json"; }

    // Colour and shortcut stay absent, so a test that needs them sets them itself.
    static DisplayPreset preset(const std::string& id, std::string name,
                                std::vector<DisplayPresetEntry> entries = {}) {
        DisplayPreset p;
        p.id = id;
        p.name = std::move(name);
        p.icon = "star";
        p.displays = std::move(entries);
        return p;
    }
    // Names come in the order the actions were recorded, so a comparison also checks their
    // sequence and that nothing extra was reported.
    std::vector<std::string> actionNames() const {
        std::vector<std::string> out;
        for (const auto& a : usage.actions()) out.push_back(a.name);
        return out;
    }
    // The files beside presets.json that a moved-aside file left.
    std::vector<std::filesystem::path> asideFiles() const {
        // Directory iteration has no fixed order, so callers check that there is exactly one file
        // before using the first.
        std::vector<std::filesystem::path> out;
        for (const auto& f : std::filesystem::directory_iterator(folder))
            if (f.path().filename().string().rfind("presets.json.bad-", 0) == 0)
                out.push_back(f.path());
        return out;
    }
    // The member hides the helper of the same name, so the call has to be qualified; otherwise the
    // lookup would stop at this one-argument function.
    void writeFile(const std::string& text) { lumaren::testing::writeFile(file(), text); }
};

const std::string kGoodFile =
    R"([{"id":"AAAAAAAA-0000-4000-8000-000000000001","name":"A","icon":"i","displays":[]}])";
// Well-formed JSON and a proper list, but the one preset in it has an image adjustment without its
// fields. Nothing in the file can be loaded, although the file itself parses.
const std::string kBadFieldFile =
    R"([{"id":"AAAAAAAA-0000-4000-8000-000000000001","name":"A","icon":"i","displays":[)"
    R"({"id":"AAAAAAAA-0000-4000-8000-0000000000FF","displayUUID":"D","imageAdjustment":{}}]}])";

}  // namespace

// ---- The file ----

TEST_F(PresetStoreTest, AMissingFileGivesAnEmptyListAndWritesNothing) {
    make();
    EXPECT_TRUE(store->presets.get().empty());
    // Loading must not create the file. It appears with the first change, and persists() being
    // true says that such a change may be written.
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(fakes.saves, 0);
    EXPECT_TRUE(store->persists());
}

TEST_F(PresetStoreTest, AGoodFileLoadsAndEveryChangeRewritesIt) {
    writeFile(kGoodFile);
    make();
    ASSERT_EQ(store->presets.get().size(), 1u);
    EXPECT_EQ(store->presets.get()[0].name, "A");
    store->addPreset(preset(kIdB, "B"));
    // Read from disk and decoded again, so this proves that the file holds both the loaded preset
    // and the added one, not merely that a save was requested.
    const auto back = decodePresetsFile(lumaren::testing::readFile(file()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, store->presets.get());
    EXPECT_EQ(usage.actions().back().name, "preset_create");
    EXPECT_TRUE(usage.actions().back().success);
}

// A file that does not decode or can't be read is kept aside unchanged, not overwritten by the
// next save.
TEST_F(PresetStoreTest, AnUnusableFileIsMovedAsideUnchangedAndTheStoreStartsEmpty) {
    // prepare puts the unusable thing in place, and original is the text the moved file must still
    // hold. It is empty for the folder case, where there is no text to compare.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string original;
    };
    const std::vector<Case> cases = {
        {"not JSON", [&] { writeFile("[{"); }, "[{"},
        {"not a list", [&] { writeFile(R"({"presets":[]})"); }, R"({"presets":[]})"},
        {"a folder where the file should be", [&] { std::filesystem::create_directories(file()); },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case leaves a moved-aside file and a fresh presets.json behind. Without wiping the
        // folder, the next case would count two files aside.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.prepare();
        make();
        EXPECT_TRUE(store->presets.get().empty());
        // With the unusable file out of the way there is nothing left to protect, so saving stays
        // enabled.
        EXPECT_TRUE(store->persists());
        const auto aside = asideFiles();
        ASSERT_EQ(aside.size(), 1u);
        // The third case moves a directory, which can't be read back as text.
        if (!std::filesystem::is_directory(aside[0])) {
            EXPECT_EQ(lumaren::testing::readFile(aside[0]), c.original);
        }
        EXPECT_FALSE(std::filesystem::exists(file()));
        // The next change writes a fresh file beside the kept one.
        store->addPreset(preset(kIdB, "B"));
        EXPECT_TRUE(usage.actions().back().success);
        EXPECT_EQ(decodePresetsFile(lumaren::testing::readFile(file()))->size(), 1u);
        // Still one: saving after the move does not set another file aside.
        EXPECT_EQ(asideFiles().size(), 1u);
    }
}

// One preset that does not read used to take every other one with it.
TEST_F(PresetStoreTest, APresetThatDoesNotReadCostsItselfAlone) {
    std::string original = "[";
    for (int i = 1; i <= 12; ++i) {
        char id[40];
        // %012d pads the number to the twelve digits of a UUID's last group, so 4 becomes
        // 000000000004. The 24 characters before it make 36 in total, which fits the buffer with
        // its terminator.
        std::snprintf(id, sizeof id, "AAAAAAAA-0000-4000-8000-%012d", i);
        std::string entry = R"({"id":"AAAAAAAA-0000-4000-8000-0000000000FF","displayUUID":"D",)";
        // The fourth holds a number too large for a double, the ninth an incomplete adjustment.
        entry += i == 4   ? R"("arrangementX":1e999,"arrangementY":0})"
                 : i == 9 ? R"("imageAdjustment":{}})"
                          : R"("arrangementX":0,"arrangementY":0})";
        // The text is put together by hand because the encoder could not produce the broken
        // values, and because the moved file is compared with it byte for byte.
        original += std::string(i > 1 ? "," : "") + R"({"id":")" + id + R"(","name":"P)" +
                    std::to_string(i) + R"(","icon":"i","displays":[)" + entry + "]}";
    }
    original += "]";
    writeFile(original);
    make();
    std::vector<std::string> names;
    for (const auto& p : store->presets.get()) names.push_back(p.name);
    // The presets after P4 and P9 are still there and in their old order, so reading picks up
    // again after each failure.
    EXPECT_EQ(names, (std::vector<std::string>{"P1", "P2", "P3", "P5", "P6", "P7", "P8", "P10",
                                               "P11", "P12"}));
    EXPECT_TRUE(store->persists());
    // The file as it was is kept beside it, and the file holds the ten now.
    const auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(lumaren::testing::readFile(aside[0]), original);
    // No change was made since make(), so loading itself rewrote the file with the twelve presets
    // less the two left out.
    EXPECT_EQ(decodePresetsFile(lumaren::testing::readFile(file()))->size(), 10u);
    const auto lines = platform::Log::readBack(400);
    const auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& l) { return l.find(text) != std::string::npos; });
    };
    // The number is the preset's position in the original file and the name is the one stored
    // there, which lets a reader find it in the copy kept aside.
    EXPECT_TRUE(logged("preset 4 (\"P4\"): it holds a number too large to read; left out"));
    EXPECT_TRUE(logged("preset 9 (\"P9\"): \"imageAdjustment\""));
    // Kept once: the next start reads the ten and keeps no second copy.
    make();
    // This second store reads the rewritten file, finds nothing wrong with it and so has no reason
    // to move it.
    EXPECT_EQ(store->presets.get().size(), 10u);
    EXPECT_EQ(asideFiles().size(), 1u);
}

// A string that is not UTF-8, a lone surrogate, NaN or a value nested too deeply used to take
// every preset of the file with it.
TEST_F(PresetStoreTest, AValueJSONDoesNotAllowCostsItsPresetAlone) {
    // The text in entry also closes the entry's brace; the loop below adds just the end of the
    // display list and of the preset.
    struct Case {
        const char* what;
        std::string entry;  // the middle preset's one entry, after its id and display
        std::string why;
    };
    const Case cases[] = {
        {"an invalid UTF-8 byte", "\"displayUUID\":\"D\xE9\"}",
         "it holds a string that can't be read (ill-formed UTF-8 byte)"},
        {"a lone surrogate", R"("displayUUID":"D\ud800"})",
         "it holds a string that can't be read (surrogate U+D800..U+DBFF must be followed by "
         "U+DC00..U+DFFF)"},
        {"NaN", R"("displayUUID":"D","brightness":NaN})",
         "it holds a word that is no JSON value (NaN)"},
        {"a value nested 65 deep",
         R"("displayUUID":"D","color":)" + std::string(65, '[') + std::string(65, ']') + "}",
         "it holds a value nested more than 64 deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::string original = "[";
        for (int i = 1; i <= 3; ++i) {
            // Only the middle preset gets the case's entry. P1 shows that what was read before the
            // fault is kept, and P3 that the reader finds the start of the next preset after it.
            const std::string entry =
                R"({"id":"AAAAAAAA-0000-4000-8000-0000000000FF",)" +
                (i == 2 ? c.entry : std::string(R"("displayUUID":"D","brightness":0.5})"));
            original += std::string(i > 1 ? "," : "") +
                        R"({"id":"AAAAAAAA-0000-4000-8000-00000000000)" + std::to_string(i) +
                        R"(","name":"P)" + std::to_string(i) + R"(","icon":"i","displays":[)" +
                        entry + "]}";
        }
        original += "]";
        writeFile(original);
        make();
        std::vector<std::string> names;
        for (const auto& p : store->presets.get()) names.push_back(p.name);
        EXPECT_EQ(names, (std::vector<std::string>{"P1", "P3"}));
        // The file as it was is kept, byte for byte; the file holds the other two.
        const auto aside = asideFiles();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(lumaren::testing::readFile(aside[0]), original);
        const auto stored = decodePresetsFile(lumaren::testing::readFile(file()));
        ASSERT_TRUE(stored);
        // The rewritten file has to decode by itself, which shows that none of the offending text
        // was carried over into it.
        EXPECT_EQ(stored->size(), 2u);
        const auto lines = platform::Log::readBack(100);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
            // The search includes the reason, so a line logged for another case does not satisfy
            // this one.
            return l.find("preset 2 (\"P2\"): " + c.why + "; left out") != std::string::npos;
        }));
    }
}

// When the bad file can't be moved, nothing is written over it in this run.
TEST_F(PresetStoreTest, ABadFileThatCannotBeMovedIsNeverOverwritten) {
    writeFile(kBadFieldFile);
    // The root user is not held back by permission bits, so the move below would succeed for it.
    // The test stops here if the process can't be made to obey them.
    lumaren::testing::ObeyFilePermissions obey;
    ASSERT_TRUE(obey.ok());
    ::chmod(folder.c_str(), 0500);
    // Mode 0500 lets the owner list and enter the folder but not rename or create anything in it.
    // The file can thus be read and found bad, but not moved aside, at the moment the store loads.
    make();
    ::chmod(folder.c_str(), 0700);
    EXPECT_TRUE(store->presets.get().empty());
    // The folder is writable again by now, so it is the store's own decision from load time that
    // holds back the saves below, not the file system.
    EXPECT_FALSE(store->persists());
    store->addPreset(preset(kIdB, "B"));
    store->deletePreset(kIdB);
    // Zero means that no save was even attempted; a failed attempt would not be good enough, since
    // it could damage the file.
    EXPECT_EQ(fakes.saves, 0);
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"preset_create", "preset_delete"}));
    // The edits still happen in memory and are reported, but as unsuccessful, because they will
    // not survive a restart.
    for (const auto& a : usage.actions()) EXPECT_FALSE(a.success);
    EXPECT_EQ(lumaren::testing::readFile(file()), kBadFieldFile);
    EXPECT_TRUE(asideFiles().empty());
}

// The demonstration list never replaces the user's presets.
TEST_F(PresetStoreTest, DemonstrationModeReadsAndWritesNoFile) {
    writeFile(kGoodFile);
    // The file holds a valid preset named "A", so finding "Reading" instead shows that the file
    // was not consulted.
    make(/*demo=*/true);
    ASSERT_EQ(store->presets.get().size(), 1u);
    const auto reading = store->presets.get()[0];
    EXPECT_EQ(reading.name, "Reading");
    EXPECT_EQ(reading.icon, "book");
    EXPECT_TRUE(reading.displays.empty());
    EXPECT_FALSE(reading.colorName);
    EXPECT_FALSE(reading.shortcut);
    EXPECT_TRUE(normalizedUUID(reading.id));

    store->addPreset(preset(kIdB, "B"));
    store->editPreset(kIdB, "C", "star", std::nullopt, {});
    store->commitShortcut(KeyboardShortcut{1, 0x100, "S"}, kIdB);
    store->deletePreset(reading.id);
    // One demonstration preset, plus the added one, less the deleted "Reading" leaves one: edits
    // do take effect in memory.
    EXPECT_EQ(store->presets.get().size(), 1u);
    EXPECT_EQ(fakes.saves, 0);
    EXPECT_EQ(lumaren::testing::readFile(file()), kGoodFile);
    // Committing a shortcut records no usage action, so four calls give three names.
    EXPECT_EQ(actionNames(),
              (std::vector<std::string>{"preset_create", "preset_edit", "preset_delete"}));
    // Unlike the store that may not overwrite a bad file, this one reports success although
    // nothing is written.
    for (const auto& a : usage.actions()) EXPECT_TRUE(a.success) << a.name;
}

// After a copied or hand-edited file, each preset still has an id of its own.
TEST_F(PresetStoreTest, RepeatedIdsGetFreshOnesAtLoadAndOnAdd) {
    // The two ids differ only in case. They are compared after being brought to upper case, so the
    // second counts as a repeat; the first keeps its id.
    writeFile(
        R"([{"id":"AAAAAAAA-0000-4000-8000-000000000001","name":"A","icon":"i","displays":[]},)"
        R"({"id":"aaaaaaaa-0000-4000-8000-000000000001","name":"A2","icon":"i","displays":[]}])");
    make();
    ASSERT_EQ(store->presets.get().size(), 2u);
    const auto second = store->presets.get()[1].id;
    EXPECT_EQ(store->presets.get()[0].id, kIdA);
    EXPECT_NE(second, kIdA);
    EXPECT_TRUE(normalizedUUID(second));
    EXPECT_EQ(fakes.saves, 1) << "saved once so the new id stays";
    // The id on disk has to be the one in memory. If it were not saved, each start would hand out
    // another and a remembered id would stop matching.
    EXPECT_EQ(decodePresetsFile(lumaren::testing::readFile(file()))->at(1).id, second);

    // Deleting by the fresh id must hit the second preset alone, which a shared id could not
    // guarantee.
    store->deletePreset(second);
    ASSERT_EQ(store->presets.get().size(), 1u);
    EXPECT_EQ(store->presets.get()[0].name, "A");

    store->addPreset(preset(kIdA, "Copy"));
    ASSERT_EQ(store->presets.get().size(), 2u);
    // Adding does not refuse or overwrite on a taken id: the newcomer gets another one and keeps
    // its name.
    EXPECT_NE(store->presets.get()[1].id, kIdA);
    EXPECT_EQ(store->presets.get()[1].name, "Copy");
}

// ---- Operations ----

TEST_F(PresetStoreTest, OperationEdgeCases) {
    // saves, syncs and actions are what the one operation causes, not the setup before it. check
    // may be left empty when the counts say enough.
    struct Case {
        const char* what;
        std::function<void(PresetService&)> operation;
        int saves;
        int syncs;
        std::vector<std::string> actions;
        std::function<void(PresetService&)> check;
    };
    // Before each case, preset B holds keyB and the HiDPI toggle holds hidpiKey. The shortcut
    // cases then show from whom a newly committed key is taken.
    const KeyboardShortcut keyB{11, 0x100, "B"};
    const KeyboardShortcut hidpiKey{4, 0x900, "H"};
    const std::vector<Case> cases = {
        {"unknown id: delete",
         [](auto& s) { s.deletePreset("00000000-0000-4000-8000-000000000000"); },
         0,
         0,
         {},
         {}},
        {"unknown id: shortcut touches nothing else",
         [&](auto& s) { s.commitShortcut(keyB, "00000000-0000-4000-8000-000000000000"); },
         0,
         0,
         {},
         [&](auto& s) {
             // keyB is preset B's own shortcut. If the key were freed before the id is looked up,
             // B would lose it here although nobody receives it.
             EXPECT_EQ(s.presets.get()[1].shortcut, keyB);
             EXPECT_EQ(fakes.hidpi, hidpiKey);
         }},
        {"unknown id: edit",
         [](auto& s) { s.editPreset("00000000-0000-4000-8000-000000000000", "x", "y", {}, {}); },
         0,
         0,
         {},
         {}},
        {"unknown id: update and capture",
         [](auto& s) {
             // Both calls could otherwise move the active mark, so it is checked to still be on B.
             s.updatePreset("nope");
             s.setCapture("nope", PresetCapture::brightness, true);
         },
         0,
         0,
         {},
         [](auto& s) { EXPECT_EQ(s.activePresetID.get(), kIdB); }},
        {"the same key with another label is taken from the other preset",
         [&](auto& s) {
             s.commitShortcut(KeyboardShortcut{11, 0x100, "other"}, kIdA);
         },
         1,
         1,
         {},
         [&](auto& s) {
             // Shortcuts clash by key code and modifiers, not by label: 11 with 0x100 is B's key
             // even when labelled "other". Taking it from B and giving it to A goes into a single
             // save.
             EXPECT_EQ(s.presets.get()[0].shortcut, (KeyboardShortcut{11, 0x100, "other"}));
             EXPECT_FALSE(s.presets.get()[1].shortcut);
             EXPECT_EQ(fakes.hidpi, hidpiKey);
         }},
        {"other modifiers leave the other preset's shortcut",
         [&](auto& s) {
             s.commitShortcut(KeyboardShortcut{11, 0x200, "B"}, kIdA);
         },
         1,
         1,
         {},
         [&](auto& s) { EXPECT_EQ(s.presets.get()[1].shortcut, keyB); }},
        {"the HiDPI toggle's key clears that setting",
         [&](auto& s) {
             s.commitShortcut(KeyboardShortcut{4, 0x900, "x"}, kIdA);
         },
         1,
         1,
         {},
         [&](auto&) {
             // The committed key has the toggle's code and modifiers, 4 and 0x900, with a
             // different label. The setting is cleared through the neighbour exactly once.
             EXPECT_FALSE(fakes.hidpi);
             EXPECT_EQ(fakes.count("clearHiDPIShortcut"), 1u);
         }},
        {"no shortcut clears only that preset's",
         [&](auto& s) { s.commitShortcut(std::nullopt, kIdB); },
         1,
         1,
         {},
         [&](auto& s) {
             EXPECT_FALSE(s.presets.get()[1].shortcut);
             EXPECT_EQ(fakes.hidpi, hidpiKey);
         }},
        {"stealing a shortcut nobody has writes nothing but syncs",
         [&](auto& s) {
             s.stealShortcutFromPresets(KeyboardShortcut{99, 0, "x"});
         },
         0,
         1,
         {},
         {}},
        {"stealing one a preset has saves once",
         [&](auto& s) {
             s.stealShortcutFromPresets(KeyboardShortcut{11, 0x100, "z"});
         },
         1,
         1,
         {},
         [&](auto& s) { EXPECT_FALSE(s.presets.get()[1].shortcut); }},
        {"an edit keeping the captures saves once",
         [&](auto& s) { s.editPreset(kIdB, "B2", "moon", "red", {PresetCapture::brightness}); },
         1,
         1,
         {"preset_edit"},
         [&](auto& s) {
             EXPECT_EQ(s.presets.get()[1].name, "B2");
             EXPECT_EQ(s.presets.get()[1].colorName, "red");
             // Name, icon and colour don't affect what the preset does to the displays, so B stays
             // marked as active.
             EXPECT_EQ(s.activePresetID.get(), kIdB);
         }},
        {"an edit adding one capture and dropping another saves three times",
         [&](auto& s) { s.editPreset(kIdB, "B", "star", std::nullopt, {PresetCapture::hdr}); },
         3,
         3,
         {"preset_edit"},
         [&](auto& s) {
             // B starts with brightness alone and is asked to hold hdr alone. The edit itself,
             // adding hdr and dropping brightness each write once, which makes three. The mark
             // goes because the stored settings are no longer those that were applied.
             EXPECT_EQ(s.presets.get()[1].includedCaptures(), std::set{PresetCapture::hdr});
             EXPECT_FALSE(s.activePresetID.get());
         }},
        {"delete clears the active mark of that preset",
         [&](auto& s) { s.deletePreset(kIdB); },
         1,
         1,
         {"preset_delete"},
         [&](auto& s) {
             EXPECT_EQ(s.presets.get().size(), 1u);
             EXPECT_FALSE(s.activePresetID.get());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replacing the fakes resets the counters but also drops the folder, the displays and the
        // settings, so these have to be filled in again before make().
        fakes = RecordingPresetNeighbours{};
        fakes.folder = folder;
        for (auto id : {kBuiltin, kExt4k, kExt1080}) fakes.list.push_back(display(id));
        // Gives the case that adds the hdr capture a display to record it for.
        fakes.hdrEligible = {kExt4k};
        fakes.hidpi = hidpiKey;
        lumaren::testing::RecordingUsageEvents events;
        make(false, &events);
        // Assigning the property directly replaces whatever make() loaded from the previous case's
        // file. It does not count as a save, as the cases expecting 0 show.
        store->presets = std::vector<DisplayPreset>{preset(kIdA, "A"), preset(kIdB, "B")};
        auto b = entryFor(uuidOf(kExt4k));
        b.brightness = 0.4;
        store->presets.modify([&](auto& list) {
            list[1].displays = {b};
            list[1].shortcut = keyB;
        });
        store->activePresetID = kIdB;
        c.operation(*store);
        EXPECT_EQ(fakes.saves, c.saves);
        EXPECT_EQ(fakes.syncs, c.syncs);
        std::vector<std::string> names;
        for (const auto& a : events.actions()) names.push_back(a.name);
        EXPECT_EQ(names, c.actions);
        if (c.check) c.check(*store);
        // The store was given the address of events, which ends with this round, while the store
        // is a fixture member. It has to go first, and before the next round replaces the fakes.
        store.reset();
    }
}

TEST_F(PresetStoreTest, UpdateRecapturesWhatThePresetIncludes) {
    // Displays give brightness in percent and entries store a fraction: 130 becomes 1.3, so values
    // above 1 must not be clamped, and 70 becomes 0.7.
    fakes.list[0]->brightness.set(130);  // Extra Brightness on the built-in
    fakes.list[1]->brightness.set(70);
    fakes.list[2]->isOnline.set(false);
    make();
    // This entry's brightness is what makes the preset include that capture. Its display is not in
    // the list, so it also shows that the old entries are replaced instead of merged.
    auto old = entryFor("SOMETHING-ELSE");
    old.brightness = 0.1;
    store->presets = std::vector<DisplayPreset>{preset(kIdA, "A", {old})};
    store->updatePreset(kIdA);
    const auto& entries = store->presets.get()[0].displays;
    // The built-in and the 4K display; the offline 1080 one gets no entry.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].displayUUID, uuidOf(kBuiltin));
    EXPECT_EQ(entries[0].brightness, 1.3);
    EXPECT_EQ(entries[1].displayUUID, uuidOf(kExt4k));
    EXPECT_EQ(entries[1].brightness, 0.7);
    for (const auto& e : entries) EXPECT_NE(e.id, old.id);
    EXPECT_EQ(store->presets.get()[0].includedCaptures(), std::set{PresetCapture::brightness});
    // The preset now holds what the displays currently show, so it becomes the active one.
    EXPECT_EQ(store->activePresetID.get(), kIdA);
    EXPECT_TRUE(usage.actions().empty());
}

TEST_F(PresetStoreTest, CaptureRules) {
    auto& builtin = *fakes.list[0];
    // Without a current mode the capture falls back to the pixel size, with HiDPI false and no
    // refresh rate, as the checks on entries[0] show.
    builtin.currentDisplayMode.set(std::nullopt);
    builtin.pixelWidth.set(3024);
    builtin.pixelHeight.set(1964);
    GammaAdjustment paused;
    paused.contrast = 0.2;
    // Pausing is a passing state: the saved adjustment is captured with its contrast of 0.2 but
    // with isPaused set to false.
    paused.isPaused = true;
    fakes.savedAdjustments[uuidOf(kExt4k)] = paused;
    // The built-in has reference presets but none active: no colour, even with a profile.
    fakes.referencePresetLists[kBuiltin] = {{0, "Standard"}};
    fakes.currentProfiles[kBuiltin] = "/builtin.icc";
    fakes.currentProfiles[kExt4k] = "/4k.icc";
    // This display has an active reference preset, index 2, and the name "Photo" stored beside it
    // is looked up in this list. The 4K display has no such list, so its profile path is captured
    // instead.
    fakes.referencePresetLists[kExt1080] = {{0, "Standard"}, {2, "Photo"}};
    fakes.activeReferencePreset[kExt1080] = 2;
    fakes.hdrEligible = {kExt4k};
    make();
    const auto entries =
        store->captureEntries({PresetCapture::resolution, PresetCapture::imageAdjustment,
                               PresetCapture::color, PresetCapture::hdr});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].width, 3024);
    EXPECT_EQ(entries[0].height, 1964);
    EXPECT_EQ(entries[0].isHiDPI, false);
    EXPECT_FALSE(entries[0].refreshRate);
    // No adjustment is saved for the built-in, so it gets a neutral one. The preset can then also
    // undo an adjustment made later.
    EXPECT_EQ(entries[0].imageAdjustment, GammaAdjustment{});
    EXPECT_FALSE(entries[0].color);
    // Absent means that the display can't do HDR; entries[1].hdr below is false, meaning that it
    // can and that it is off.
    EXPECT_FALSE(entries[0].hdr);
    GammaAdjustment unpaused = paused;
    unpaused.isPaused = false;
    EXPECT_EQ(entries[1].imageAdjustment, unpaused);
    EXPECT_EQ(entries[1].color, PresetColor::profile("/4k.icc"));
    EXPECT_EQ(entries[1].hdr, false);
    EXPECT_EQ(entries[2].color, PresetColor::referencePreset(2, "Photo"));
    // Captures that were not asked for stay absent, even though the displays could supply the
    // values.
    EXPECT_FALSE(entries[2].brightness);
    EXPECT_FALSE(entries[2].connected);
    EXPECT_TRUE(store->anyHDRDisplay());
    // A paused adjustment counts here too: the one saved above is paused, and clearing the saved
    // ones turns the answer to false.
    EXPECT_TRUE(store->anyImageAdjustment());
    fakes.savedAdjustments.clear();
    EXPECT_FALSE(store->anyImageAdjustment());
}

TEST_F(PresetStoreTest, SetCaptureKeepsOfflineValuesAndRecordsConnections) {
    const std::string offVirtual = "0000EEEE-0001-0002-0003-000400000000";
    const std::string onVirtual = "0000EEEE-0005-0006-0007-000800000000";
    // The first display is off and has an entry, the second is running, and the third is off with
    // no entry in the preset.
    fakes.virtualConfigs = {
        {"C0000001-0002-4003-8004-000000000001", offVirtual},
        {"C0000005-0006-4007-8008-000000000002", onVirtual},
        {"C0000009-0000-4000-8000-000000000003", "0000EEEE-0009-0000-0000-000000000000"}};
    fakes.activeConfigs = {"C0000005-0006-4007-8008-000000000002"};
    fakes.disconnected = {"HELD-OFF", "HELD-OFF-NO-ENTRY"};
    fakes.list[1]->brightness.set(80);
    fakes.list[2]->isOnline.set(false);
    make();
    auto on = entryFor(uuidOf(kExt4k));
    on.brightness = 0.1;
    auto offline = entryFor(uuidOf(kExt1080));
    offline.brightness = 0.2;
    store->presets = std::vector<DisplayPreset>{preset(kIdA, "A", {on, offline})};
    store->activePresetID = kIdA;
    // An online display is read again, so 0.1 becomes 0.8. The offline one can't be read and keeps
    // its 0.2.
    store->setCapture(kIdA, PresetCapture::brightness, true);
    EXPECT_EQ(store->presets.get()[0].displays[0].brightness, 0.8);
    EXPECT_EQ(store->presets.get()[0].displays[1].brightness, 0.2);
    // Changing what a preset holds removes its active mark.
    EXPECT_FALSE(store->activePresetID.get());

    auto heldOff = entryFor("HELD-OFF");
    // Lower case and another tail on purpose: it must be recognised as offVirtual by its canonical
    // form.
    auto virtOff = entryFor("0000eeee-0001-0002-0003-0004ffffffff");
    auto virtOn = entryFor(onVirtual);  // running but not in the display list: no change
    auto unknown = entryFor("UNKNOWN");
    store->presets = std::vector<DisplayPreset>{
        preset(kIdA, "A", {on, heldOff, virtOff, virtOn, unknown, offline})};
    store->setCapture(kIdA, PresetCapture::connection, true);
    const auto& e = store->presets.get()[0].displays;
    // The six entries stay in place and two are appended: the held-off display and the third
    // virtual display, neither of which had one. The built-in is online without an entry and gets
    // none.
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[0].connected, true);
    EXPECT_EQ(e[1].connected, false);
    EXPECT_EQ(e[2].connected, false);
    // Neither an online display nor one that is off can be found for this UUID, so the connection
    // stays unrecorded instead of being guessed.
    EXPECT_FALSE(e[3].connected);
    EXPECT_FALSE(e[4].connected);
    EXPECT_FALSE(e[5].connected) << "an offline display is not held off";
    EXPECT_EQ(e[6].displayUUID, "HELD-OFF-NO-ENTRY");
    EXPECT_EQ(e[6].connected, false);
    EXPECT_EQ(e[7].displayUUID, "0000EEEE-0009-0000-0000-000000000000");
    EXPECT_EQ(e[7].connected, false);
    // An appended entry records the connection alone, even though the preset also includes
    // brightness.
    EXPECT_FALSE(e[7].brightness);

    // Dropping a capture clears it from offline entries too, unlike adding it, which leaves their
    // values alone.
    store->setCapture(kIdA, PresetCapture::brightness, false);
    for (const auto& x : store->presets.get()[0].displays) EXPECT_FALSE(x.brightness);
}

TEST_F(PresetStoreTest, OffEntries) {
    make();
    EXPECT_TRUE(store->offEntries({}).empty());
    const std::string shared = "0000EEEE-0001-0002-0003-000400000000";
    // shared stands both among the disconnected displays and in CFG-1, so it must be listed once.
    // P2 is left out because the entry passed in already covers it, and CFG-3 because it is
    // running.
    fakes.disconnected = {"P1", shared, "P2"};
    fakes.virtualConfigs = {{"CFG-1", shared},
                            {"CFG-2", "0000EEEE-0002-0000-0000-000000000000"},
                            {"CFG-3", "0000EEEE-0003-0000-0000-000000000000"}};
    fakes.activeConfigs = {"CFG-3"};
    auto covered = entryFor("P2");
    const auto first = store->offEntries({covered});
    std::vector<std::string> uuids;
    for (const auto& e : first) {
        uuids.push_back(e.displayUUID);
        EXPECT_EQ(e.connected, false);
        EXPECT_FALSE(e.width || e.brightness || e.color);
    }
    // Disconnected displays come first in their own order, followed by the virtual displays that
    // are not running.
    EXPECT_EQ(uuids,
              (std::vector<std::string>{"P1", shared, "0000EEEE-0002-0000-0000-000000000000"}));
    const auto second = store->offEntries({covered});
    std::set<std::string> ids;
    for (const auto& e : first) ids.insert(e.id);
    for (const auto& e : second) ids.insert(e.id);
    // Two calls with three entries each must give six different ids; a repeat within or between
    // calls would make the set smaller.
    EXPECT_EQ(ids.size(), 6u) << "fresh, distinct ids on every call";
}

TEST_F(PresetStoreTest, AManualChangeClearsTheActiveMarkOnlyOutsideARun) {
    make();
    store->noteManualChange();
    EXPECT_FALSE(store->activePresetID.get());
    int published = 0;
    auto connection = store->activePresetID.didChange.connect([&](auto&) { ++published; });
    store->noteManualChange();
    EXPECT_EQ(published, 0) << "nothing is published when the mark was already absent";
    store->activePresetID = kIdA;
    // While a preset is being applied, the store itself causes display changes. Taking those for
    // manual ones would clear the mark of the very preset being applied.
    store->isApplying = true;
    store->noteManualChange();
    EXPECT_EQ(store->activePresetID.get(), kIdA);
    store->isApplying = false;
    store->noteManualChange();
    EXPECT_FALSE(store->activePresetID.get());
}

// After the editing calls the preset form makes, the store tells whether the preset is on disk.
TEST_F(PresetStoreTest, EditingCallsReportWhetherTheFileWasWritten) {
    make();
    // The callback writes to a local variable, so the loop is run until idle to have the answer in
    // before this function returns.
    const auto saved = [&] {
        std::optional<bool> outcome;
        store->whenSaved([&](bool written) { outcome = written; });
        loop.runUntilIdle();
        EXPECT_TRUE(outcome);
        return outcome.value_or(false);
    };
    // The failing round uses another id so that preset A, already saved, is left for the edit
    // further down.
    for (bool writes : {true, false}) {
        SCOPED_TRACE(writes ? "writable" : "unwritable");
        fakes.saveSucceeds = writes;
        const auto id = writes ? kIdA : kIdB;
        const auto added = store->addPreset(preset(id, "P", {entryFor(uuidOf(kBuiltin))}));
        // found says that the id was matched and the change made in memory. It stays true in the
        // failing round; whether the file was written is known only from whenSaved.
        EXPECT_TRUE(added.found);
        EXPECT_EQ(added.id, id);
        EXPECT_EQ(saved(), writes);
        const auto edited = store->editPreset(id, "Q", "star", "red", {PresetCapture::brightness});
        EXPECT_TRUE(edited.found);
        EXPECT_EQ(saved(), writes);
        EXPECT_TRUE(store->setCapture(id, PresetCapture::brightness, false).found);
        EXPECT_EQ(saved(), writes);
        EXPECT_TRUE(store->updatePreset(id).found);
        EXPECT_EQ(saved(), writes);
        EXPECT_TRUE(store->commitShortcut(std::nullopt, id).found);
        EXPECT_EQ(saved(), writes);
    }
    // Every write holds the whole list: the last one decides, so a failing capture write fails
    // the edit though its own write went through.
    fakes.saveSucceeds = true;
    int calls = 0;
    // Runs on each change of the list: the first leaves saving on (1 < 2), the second and later
    // ones turn it off. The edit's own write thus succeeds and the writes for the two added
    // captures fail.
    auto flaky = store->presets.didChange.connect([&](auto&) { fakes.saveSucceeds = ++calls < 2; });
    const auto edited = store->editPreset(kIdA, "R", "star", std::nullopt,
                                          {PresetCapture::brightness, PresetCapture::resolution});
    EXPECT_TRUE(edited.found);
    EXPECT_FALSE(saved());
    // Without this the handler would go on overruling saveSucceeds on the next change.
    flaky.disconnect();
    fakes.saveSucceeds = true;
    // An unknown id finds nothing and writes nothing.
    const int saves = fakes.saves;
    const auto none = store->editPreset("CCCCCCCC-0000-4000-8000-000000000003", "x", "y", {}, {});
    EXPECT_FALSE(none.found);
    EXPECT_FALSE(store->updatePreset("nope").found);
    EXPECT_FALSE(store->commitShortcut(std::nullopt, "nope").found);
    EXPECT_EQ(fakes.saves, saves);
    // A repeated id on adding is replaced, and the result names the new one.
    const auto copy = store->addPreset(preset(kIdA, "Copy"));
    EXPECT_NE(copy.id, kIdA);
    // A caller that goes on using the id it passed in would address the older preset, so it has to
    // take the one from the result.
    EXPECT_EQ(store->presets.get().back().id, copy.id);
}
