// Folders, install channel, digests, the credential cipher, service addresses, text helpers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Support/TestSupport.hpp"
#include "VyCore/AppPaths.hpp"
#include "VyCore/CredCrypto.hpp"
#include "VyCore/Digest.hpp"
#include "VyCore/Endpoints.hpp"
#include "VyCore/InstallChannel.hpp"
#include "VyCore/Text.hpp"

using namespace vy;
using lumaren::testing::sandbox;
using lumaren::testing::writeFile;

// The argument sets resourcesDir and nothing else; the support root comes from the data home. The
// home folder is expected inside the test sandbox, so live paths don't reach the real user's files
// here.
TEST(AppPaths, LiveSupportRootIsInTheUserDataFolderWhateverTheResources) {
    const auto paths = AppPaths::live("/opt/Lumaren.app/Contents/Resources");
    const auto root = lumaren::platform::Paths::dataHome() / "Lumaren";
    EXPECT_EQ(paths.supportRoot, root);
    EXPECT_EQ(paths.channelFile(), root / "channel");
    EXPECT_EQ(paths.dataJSON(), root / "data" / "data.json");
    EXPECT_EQ(paths.logFile(), root / "support" / "lumaren.log");
    EXPECT_EQ(paths.feedbackOutbox(), root / "data" / "feedback_outbox");
    EXPECT_EQ(paths.resourcesDir, "/opt/Lumaren.app/Contents/Resources");
    EXPECT_EQ(paths.homeDir, sandbox() / "home");
    EXPECT_EQ(paths.desktopDir, sandbox() / "home" / "Desktop");

    // The five fields are given in declaration order, so reordering AppPaths changes what this
    // compares. All five folders lie under the one root passed in.
    const auto boxed = AppPaths::sandbox("/r");
    EXPECT_EQ(boxed,
              (AppPaths{"/r/support/Lumaren", "/r/tmp", "/r/Resources", "/r/Desktop", "/r/home"}));
}

TEST(InstallChannel, ParsesOnlyShortPlainNames) {
    struct Case {
        std::string content;
        std::string expected;
    };
    // The content is trimmed and put in lower case, then has to be 2 to 32 ASCII letters, digits,
    // "-" or "_"; anything else gives an empty name, not a shortened or repaired one. So 32
    // letters pass and 33 give "". The 256-byte limit applies to the file before trimming, which
    // is why spaces alone can push "ok" over it.
    const std::vector<Case> cases = {
        {"  Beta-2 \n", "beta-2"},
        {"stable_1", "stable_1"},
        {"a", ""},
        {std::string(33, 'a'), ""},
        {std::string(32, 'a'), std::string(32, 'a')},
        {"two words", ""},
        {"beta\xCE\xB1", ""},                  // a Greek letter
        {"be\xFFta", ""},                      // invalid UTF-8 becomes U+FFFD, which is refused
        {std::string(254, ' ') + "ok", "ok"},  // exactly 256 bytes is read
        {std::string(255, ' ') + "ok", ""},    // 257 bytes is refused unread
        {"", ""},
    };
    const auto file = sandbox() / "channel-case";
    for (const auto& c : cases) {
        writeFile(file, c.content);
        EXPECT_EQ(InstallChannel::parse(file), c.expected) << "content: " << c.content;
    }
    EXPECT_EQ(InstallChannel::parse(sandbox() / "no-such-file"), "");
    EXPECT_EQ(InstallChannel::parse(sandbox()), "");  // a folder

    const auto paths = AppPaths::sandbox(sandbox() / "box");
    writeFile(paths.channelFile(), "Nightly\n");
    EXPECT_EQ(InstallChannel::read(paths), "nightly");
}

TEST(Digest, MatchesPublishedVectorsInLowerCaseHex) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes are too many for one block: with the padding byte and the 8-byte length they make
    // 65, over the 64 of a block, so a second block is needed.
    EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // Each byte gives two digits, so 0 must come out as "00" and not vanish.
    EXPECT_EQ(hexEncode({0, 255, 16}), "00ff10");
    EXPECT_EQ(hexEncode({}), "");
    EXPECT_EQ(secureRandomBytes(4).size(), 4u);
    const auto uuid = randomUUIDString();
    EXPECT_EQ(uuid.size(), 36u);
    // After 8 digits, a hyphen, 4 digits and a hyphen, index 14 holds the version, and 4 marks a
    // random UUID.
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(uuid, randomUUIDString());
}

TEST(CredCrypto, SealsAndOpensAndRefusesEveryDamage) {
    // The seed joins its three parts with "|", and the key depends on the seed alone: the same
    // machine, user number and name must give the same key on a later run, or what was sealed
    // earlier could not be opened.
    const auto crypto = CredCrypto::fromSeed(CredCrypto::seed("UUID-1", 501, "ann"));
    EXPECT_EQ(crypto.key(), CredCrypto::fromSeed("UUID-1|501|ann").key());
    EXPECT_NE(crypto.key(), CredCrypto::fromSeed("UUID-2|501|ann").key());

    const CredCrypto::Bytes secret = {'p', 'w', '1'};
    // For these 3 bytes the sealed data is a 12-byte nonce, 3 bytes of cipher text and a 16-byte
    // tag, 31 in all, or 44 characters of Base64 after the "v2:".
    const std::string sealed = crypto.seal(secret);
    ASSERT_TRUE(sealed.starts_with("v2:"));
    EXPECT_EQ(crypto.open("  " + sealed + "\n"), secret);
    EXPECT_NE(crypto.seal(secret), sealed);  // a fresh nonce each time

    // A fixed nonce makes the result repeatable; an empty plaintext is nonce and tag alone.
    const CredCrypto::Bytes nonce(12, 7);
    EXPECT_EQ(crypto.seal(secret, nonce), crypto.seal(secret, nonce));
    const std::string empty = crypto.seal({}, nonce);
    ASSERT_EQ(empty.size(), 3u + 40u);  // Base64 of 28 bytes
    // An empty secret opens to empty bytes, which differs from the empty optional that a refusal
    // gives.
    EXPECT_EQ(crypto.open(empty), CredCrypto::Bytes{});
    // Sealing has no optional to return, so a nonce that isn't 12 bytes long gives an empty
    // string.
    EXPECT_EQ(crypto.seal(secret, CredCrypto::Bytes(8, 1)), "");

    std::string tampered = sealed;
    // Index 23 is the 21st Base64 character, which holds the top six bits of byte 15. Choosing
    // between "A" and "B" makes sure that the character really changes, whatever the random nonce
    // produced.
    tampered[23] = tampered[23] == 'A' ? 'B' : 'A';  // inside the sealed bytes
    EXPECT_FALSE(crypto.open(tampered));
    EXPECT_FALSE(crypto.open("v1:" + sealed.substr(3)));
    EXPECT_FALSE(crypto.open("v2:not base64!"));
    EXPECT_FALSE(crypto.open("v2:" + std::string(36, 'A')));  // 27 bytes: too short to open
    EXPECT_FALSE(CredCrypto::fromSeed("other").open(sealed));
}

TEST(Endpoints, BuildsThePathsAndRefusesUnusableBasesWithAReason) {
    // The trailing slash must not lead to a double one in the built paths.
    const auto e = Endpoints::make("https://service.example/");
    ASSERT_TRUE(e) << e.error().description();
    EXPECT_EQ(e->logs(), "https://service.example/lumaren/api/logs");
    EXPECT_EQ(e->feedback(), "https://service.example/lumaren/api/feedback");
    EXPECT_EQ(e->version(), "https://service.example/lumaren/api/version");
    EXPECT_TRUE(Endpoints::make("http://127.0.0.1:8080"));

    for (const char* bad :
         {"", "not a url", "http://service.example", "ftp://service.example",
          "https://user:pw@service.example", "https://service.example/?q=1", "https://"}) {
        const auto r = Endpoints::make(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().description().find("can't be used"), std::string::npos);
    }

    // A build ships with no address: with nothing set for the run there is none, and the
    // services are off, said once.
    unsetenv("LUMAREN_SERVICE_URL");
    EXPECT_EQ(Endpoints::defaultBase(), "");
    EXPECT_EQ(Endpoints::configuredBase(), "");
    EXPECT_FALSE(Endpoints::configured());
    auto said = lumaren::platform::Log::readBack(1);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("No web service address is configured (LUMAREN_SERVICE_URL sets one): "
                           "update checks, feedback and usage statistics are off"),
              std::string::npos)
        << said[0];

    setenv("LUMAREN_SERVICE_URL", "http://127.0.0.1:9/", 1);
    EXPECT_EQ(Endpoints::configuredBase(), "http://127.0.0.1:9/");
    ASSERT_TRUE(Endpoints::configured());
    EXPECT_EQ(Endpoints::configured()->version(), "http://127.0.0.1:9/lumaren/api/version");

    // An unusable setting turns the network services off with a log line; nothing aborts.
    setenv("LUMAREN_SERVICE_URL", "http://service.example", 1);
    EXPECT_FALSE(Endpoints::configured());
    const auto lines = lumaren::platform::Log::readBack(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"http://service.example\" can't be used: it must be an https "
                            "address; update checks, feedback and usage statistics are off"),
              std::string::npos)
        << lines[0];

    // The environment belongs to the whole process, so a value left set would reach the tests that
    // run after this one.
    unsetenv("LUMAREN_SERVICE_URL");
    EXPECT_EQ(Endpoints::configuredBase(), Endpoints::defaultBase());
}

// Plain http only ever to this machine: a host that merely begins like a loopback address is
// somewhere else. Accepted bases come back in one form, without the trailing slash.
TEST(Endpoints, PlainHttpOnlyToThisMachineAndOneFormForEachBase) {
    struct Case {
        const char* base;
        const char* normal;  // nullptr: refused
        const char* reason;
    };
    for (const auto& c : {
             Case{"HTTPS://Service.Example:8443/api//", "https://service.example:8443/api", ""},
             Case{"https://service.example/a%20b", "https://service.example/a%20b", ""},
             Case{"http://localhost:9", "http://localhost:9", ""},
             Case{"http://[::1]:9/", "http://[::1]:9", ""},
             Case{"http://127.1.2.3", "http://127.1.2.3", ""},
             Case{"http://127.evil.example", nullptr, "it must be an https address"},
             Case{"http://127.0.0.1.evil.example", nullptr, "it must be an https address"},
             Case{"http://localhost.evil.example", nullptr, "it must be an https address"},
             Case{"http://128.0.0.1", nullptr, "it must be an https address"},
             Case{"https://service.example:70000", nullptr, "it is not a web address"},
             Case{"https://service.example:", nullptr, "it is not a web address"},
             Case{"https://bad_host.example", nullptr, "it is not a web address"},
             Case{"https://service.example/a b", nullptr, "it is not a web address"},
             Case{"https://service.example/%zz", nullptr, "it is not a web address"},
             Case{"https://service.example#top", nullptr, "it must not carry a query or fragment"},
             Case{"https://@service.example", nullptr, "it must not carry a user name or password"},
             Case{"https://:443", nullptr, "it names no host"},
         }) {
        // Adds the address to each failure message in this round, since the checks below don't all
        // print it.
        SCOPED_TRACE(c.base);
        const auto e = Endpoints::make(c.base);
        if (c.normal) {
            ASSERT_TRUE(e) << e.error().description();
            EXPECT_EQ(e->base(), c.normal);
        } else {
            ASSERT_FALSE(e) << e->base();
            EXPECT_EQ(e.error().reason, c.reason);
        }
    }
}

// An unusable address from the environment is logged as text: a line feed or a terminal escape
// in it neither forges a log line nor acts when the log is shown.
TEST(Endpoints, AnUnusableAddressIsLoggedOnOneLineWithItsControlCharactersEscaped) {
    // 0x1b and 0x07 enclose a sequence that sets a terminal's title, and the line feed would start
    // a second log line with a date of its own.
    setenv("LUMAREN_SERVICE_URL", "http://h.example/\x1b]0;x\x07\n2026-01-01 forged", 1);
    EXPECT_FALSE(Endpoints::configured());
    // Cleared before the checks, because an ASSERT that fails leaves the test at once and would
    // leave the address set.
    unsetenv("LUMAREN_SERVICE_URL");
    // Asks for up to five lines and expects one, so a forged second line would be noticed. This
    // counts on the log holding nothing from earlier tests.
    const auto lines = lumaren::platform::Log::readBack(5);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("\"http://h.example/\\x1b]0;x\\x07\\n2026-01-01 forged\" can't be used: "
                      "it is not a web address"),
        std::string::npos)
        << lines[0];
}

TEST(Text, TruncatesByCharactersAfterTrimming) {
    // Spaces are trimmed before counting, leaving 7 characters. A limit of 5 keeps five and adds
    // the ellipsis on top, so the result has 6; a limit of 7 fits and adds none.
    EXPECT_EQ(truncated("   abcdefg\n", 5), "abcde\u2026");
    EXPECT_EQ(truncated("   abcdefg\n", 7), "abcdefg");
    // A character made of several code points counts once and is never split.
    EXPECT_EQ(truncated("e\u0301e\u0301e\u0301", 2), "e\u0301e\u0301\u2026");
    // "é" is the bytes C3 A9, so the last two bytes of the four are A9 and "b", and the stray A9
    // is skipped. The result may therefore be shorter than asked for.
    EXPECT_EQ(Text::lastBytes("a\u00e9b", 2), "b");  // the cut falls inside é: start after it
    EXPECT_EQ(Text::lastBytes("abc", 3), "abc");
}
