// The brightness views inside the app's own services on the default world: a brightness set
// through the control server's in-process entry shows in the 4K's row and the combined slider.
#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "ControlProtocol/LumarenControlRequest.hpp"
#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/control/LumarenControlServer.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/brightness/BrightnessViews.hpp"
#include "LumarenApp/views/brightness/CombinedBrightnessView.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using nlohmann::json;

namespace {

// Both parameters are taken by value, so the coroutine frame owns the task and a share of the
// flag. The flag stays valid even if the caller stops waiting first.
platform::Task<void> answerInto(platform::Task<control::LumarenControlResponse> task,
                                std::shared_ptr<std::optional<bool>> ok) {
    *ok = (co_await std::move(task)).ok;
}

struct AppViews : roottest::RootFixture {
    void SetUp() override {
        root = roottest::openRoot(loop, sim::defaultWorld(), "brightness-views.json");
        ASSERT_TRUE(root);
        root->controlServer();
        loop.advance(5);
    }
    bool send(const json& request) {
        // The request goes through its text form, so the test covers decoding as well as handling.
        auto decoded = control::LumarenControlRequest::decode(request.dump());
        EXPECT_TRUE(decoded.has_value());
        // EXPECT_TRUE records a failure but carries on, so this return keeps the empty result from
        // being dereferenced below.
        if (!decoded) return false;
        // Empty means not answered yet, which the loop below tells apart from an answer of false.
        auto ok = std::make_shared<std::optional<bool>>();
        answerInto(root->controlServer().handle(*decoded), ok).detach(loop);
        // Runs virtual time in 10 ms steps until the answer arrives, for at most 3000 steps, or 30
        // s. No answer by then counts as false.
        for (int i = 0; i < 3000 && !ok->has_value(); ++i) loop.advance(0.01);
        return ok->value_or(false);
    }
};

TEST_F(AppViews, ABrightnessSetMovesTheRowAndTheCombinedSlider) {
    auto& m = *root->machine();
    // The views get the root's own services, so they watch the same state that the control server
    // changes.
    auto factory = std::make_shared<BrightnessViewFactory>(BrightnessViewServices{
        root->brightnessService(), root->settings(), root->notifications(), m.screens(),
        root->defaults(), SystemLook::from(m.systemInfo()), &root->brightnessBoost(),
        &root->autoBrightness(), &root->displayManager().displays, nullptr});
    RowContext context{&loop, &root->panelOpenGuard(), {}};
    auto monitor = display(2);
    ASSERT_TRUE(monitor);
    std::unique_ptr<BrightnessSliderView> row(factory->sliderRow(context, monitor, {true, false}));
    std::unique_ptr<QWidget> combinedWidget(
        factory->combined(context, root->displayManager().displays.get()));
    // A borrowed pointer: combinedWidget keeps ownership.
    auto* combined = dynamic_cast<CombinedBrightnessView*>(combinedWidget.get());
    ASSERT_TRUE(combined);
    row->resize(308, 32);
    combined->resize(308, 32);
    EXPECT_EQ(row->slider()->value(), 70);
    const double before = combined->slider()->value();

    EXPECT_TRUE(send({{"command", "setBrightness"}, {"display", 2}, {"brightness", 40}}));
    // send() returns as soon as the answer is in, so the views get another second of virtual time
    // before they are read.
    loop.advance(1);
    EXPECT_EQ(monitor->brightness.get(), 40);
    EXPECT_EQ(row->slider()->value(), 40);
    EXPECT_NE(combined->slider()->value(), before);
    // The slider must match its model's average, and one display going from 70 to 40 must pull it
    // below the earlier reading.
    EXPECT_NEAR(combined->slider()->value(), combined->model().averageBrightness(), 1e-9);
    EXPECT_LT(combined->slider()->value(), before);
}

}  // namespace
