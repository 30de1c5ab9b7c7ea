/*
 * Tests how the frame parser cuts one line off the front of a buffer. The first two tests call it
 * directly, around the size limit and on small inputs. The last feeds whole streams through
 * readInChunks() in random pieces and expects the same outcome however they are split.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ControlProtocol/LumarenControlFrame.hpp"

using lumaren::control::LumarenControlFrame;
using Result = LumarenControlFrame::Result;

namespace {

const Result tooLarge = Result::failed("frame too large");
const Result noNewline = Result::failed("frame must end with newline");

}  // namespace

TEST(ControlFrame, Boundaries) {
    // The limit counts the line break: 8191 letters and the break make exactly 8192 bytes and
    // pass, while one letter more fails.
    const std::string line8191 = std::string(8191, 'a') + "\n";
    EXPECT_EQ(LumarenControlFrame::parse(line8191, 8192, false), Result::frame(line8191));
    EXPECT_EQ(LumarenControlFrame::parse(std::string(8192, 'a') + "\n", 8192, false), tooLarge);
    EXPECT_EQ(LumarenControlFrame::parse(std::string(8193, 'a') + "\n", 8192, false), tooLarge);
    // A full buffer fails at once: no later byte could make it short enough.
    EXPECT_EQ(LumarenControlFrame::parse(std::string(8192, 'a'), 8192, false), tooLarge);
    // One byte of room is left, and the line break could still fill it.
    EXPECT_EQ(LumarenControlFrame::parse(std::string(8191, 'a'), 8192, false), Result::needMore());
    // The size test goes before the end-of-stream test.
    EXPECT_EQ(LumarenControlFrame::parse(std::string(10, 'a'), 8, true), tooLarge);
}

TEST(ControlFrame, EdgeCases) {
    EXPECT_EQ(LumarenControlFrame::parse("\n", 8192, false), Result::frame("\n"));
    // Only the first line is returned, even when a second complete one is already in the buffer.
    EXPECT_EQ(LumarenControlFrame::parse("{\"a\":1}\n{\"b\":2}\n", 8192, false),
              Result::frame("{\"a\":1}\n"));
    // An empty buffer is an error only once the stream has ended.
    EXPECT_EQ(LumarenControlFrame::parse("", 8192, false), Result::needMore());
    EXPECT_EQ(LumarenControlFrame::parse("", 8192, true), noNewline);
    EXPECT_EQ(LumarenControlFrame::parse("{\"command\":\"list\"}", 8192, true), noNewline);
}

// A reader that feeds the stream in chunks and parses after every read, as both ends do.
Result readInChunks(const std::string& stream, std::size_t maximum, std::mt19937& random) {
    std::string buffer;
    std::size_t offset = 0;
    for (;;) {
        const std::size_t n = std::min(stream.size() - offset,
                                       std::uniform_int_distribution<std::size_t>(0, 1500)(random));
        buffer.append(stream, offset, n);
        offset += n;
        // A random chunk of zero bytes in mid-stream is not the end; that needs the whole stream
        // to have been handed over as well.
        const bool end = n == 0 && offset == stream.size();
        auto result = LumarenControlFrame::parse(buffer, maximum, end);
        if (result.kind != Result::Kind::needMore) return result;
    }
}

TEST(ControlFrame, AnyChunkingOfAStreamGivesTheSameResult) {
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random(7);
    // The second stream has a frame of exactly 8192 bytes with more text behind it, so a chunk may
    // or may not carry part of the tail. The third is one byte over the limit.
    const std::string streams[] = {
        "{\"command\":\"list\"}\n",    std::string(8191, 'x') + "\n" + "tail",
        std::string(8192, 'x') + "\n", std::string(9000, 'x'),
        "no newline at all",           "two\nlines\n",
    };
    for (const auto& stream : streams) {
        // The reference is itself read in random chunks, so the test compares splits with each
        // other, not with a stated result.
        const auto whole = readInChunks(stream, 8192, random);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(readInChunks(stream, 8192, random), whole);
    }
}
