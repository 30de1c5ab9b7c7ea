// The colour sampler: one open at a time, answered by lumaren-sim pick, its handler off the
// caller's thread, and the colour that does not convert.
#include <chrono>
#include <future>

#include "Platform/Sim/SimColorSampler.hpp"
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::DeviceRGB;
using platform::SampledColor;

namespace {

// The promise carries the answer from the handler's thread to the test's and takes a single value,
// so a test opens one sampler and calls answer() once.
struct ColorSamplerTest : MachineTest {
    struct Answer {
        std::optional<SampledColor> color;
        std::thread::id thread;
    };
    std::promise<Answer> answered;

    bool open() {
        // The handler captures the fixture by pointer, so a test that opens a sampler must take
        // the answer before it ends, or the handler could write to a destroyed promise.
        return machine.colorSampler().openSampler([this](std::optional<SampledColor> color) {
            answered.set_value({color, std::this_thread::get_id()});
        });
    }
    Answer answer() {
        auto future = answered.get_future();
        // The wait is bounded, so a handler that never runs fails the test after ten seconds
        // instead of hanging it. The empty answer returned then looks like a cancel; the recorded
        // failure tells them apart.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the handler never ran";
            return {};
        }
        return future.get();
    }
};

}  // namespace

TEST_F(ColorSamplerTest, APickAnswersTheOneOpenSamplerWithDeviceComponentsOffTheCallersThread) {
    ASSERT_TRUE(open());
    // While the first sampler is open a second is refused with false, and its handler fails the
    // test if it ever runs.
    EXPECT_FALSE(machine.colorSampler().openSampler([](auto) { ADD_FAILURE(); }));
    // The digits mix upper and lower case: 7F is 127, so red is 127 / 255, 00 gives 0 and fF gives
    // 255 / 255 = 1.
    auto result = machine.run({"pick", "#7F00fF"});
    EXPECT_EQ(result.status, 0) << result.error;
    const auto a = answer();
    ASSERT_TRUE(a.color && a.color->deviceRGB);
    EXPECT_EQ(*a.color->deviceRGB, (DeviceRGB{127 / 255.0, 0, 1}));
    EXPECT_NE(a.thread, std::this_thread::get_id());

    // Answered: none is open until the app opens another.
    EXPECT_EQ(machine.run({"pick", "#000000"}).status, 1);
    EXPECT_EQ(machine.events().ofKind("sampler.open").size(), 1u);
    const auto done = machine.events().ofKind("sampler.done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["color"], "#7F00fF");
    EXPECT_EQ(done[0]["converted"], true);
}

TEST_F(ColorSamplerTest, CancelAnswersWithNoColour) {
    ASSERT_TRUE(open());
    EXPECT_EQ(machine.run({"pick", "cancel"}).status, 0);
    const auto a = answer();
    EXPECT_FALSE(a.color);
    EXPECT_TRUE(machine.events().ofKind("sampler.done")[0]["color"].is_null());
}

TEST_F(ColorSamplerTest, AnUnconvertibleColourComesWithoutDeviceComponents) {
    ASSERT_TRUE(machine.setFault("sampler.unconvertible", "count:1"));
    ASSERT_TRUE(open());
    EXPECT_EQ(machine.run({"pick", "#102030"}).status, 0);
    const auto a = answer();
    ASSERT_TRUE(a.color);
    EXPECT_FALSE(a.color->deviceRGB);
    EXPECT_EQ(machine.events().ofKind("sampler.done")[0]["converted"], false);
    EXPECT_EQ(machine.events().ofKind("fault.hit").size(), 1u);
}

TEST_F(ColorSamplerTest, OnlyAColourOfSixHexDigitsOrCancelIsAnAnswer) {
    ASSERT_TRUE(open());
    // Status 2 marks a malformed answer, apart from the 1 given for a good colour with no sampler
    // open. The sampler must survive each refusal, so that the good pick below can still answer
    // it.
    for (const char* bad : {"#12345", "#1234567", "123456", "#12 456", "#GG0000", ""})
        EXPECT_EQ(machine.run({"pick", bad}).status, 2) << bad;
    EXPECT_EQ(machine.run({"pick"}).status, 2);
    EXPECT_TRUE(static_cast<sim::SimColorSampler&>(machine.colorSampler()).isOpen());
    EXPECT_EQ(machine.run({"pick", "#abcdef"}).status, 0);
    EXPECT_EQ(*answer().color->deviceRGB, (DeviceRGB{0xAB / 255.0, 0xCD / 255.0, 0xEF / 255.0}));
}
