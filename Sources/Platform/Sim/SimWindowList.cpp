#include "SimWindowList.hpp"

#include <unistd.h>

#include "MachineCore.hpp"

namespace lumaren::sim {

namespace {

// The pid the full-screen windows are said to belong to: some other regular app.
constexpr std::int64_t kOtherApp = 4242;

}  // namespace

std::vector<SimWindowList::Listed> SimWindowList::all() {
    std::lock_guard lock(mutex_);
    std::vector<Listed> out;
    for (auto& [number, w] : own_)
        out.push_back({{number, w.layer, w.bounds, ::getpid(),
                        platform::WindowOwnerPolicy::accessory, w.alpha},
                       w.title,
                       w.onScreen});
    for (auto& [display, window] : fullScreen_)
        out.push_back({{window.first, 0, window.second, kOtherApp,
                        platform::WindowOwnerPolicy::regular, 1.0},
                       "full screen on " + std::to_string(display),
                       true});
    return out;
}

std::vector<platform::WindowEntry> SimWindowList::onScreenWindows() {
    std::vector<platform::WindowEntry> out;
    for (auto& listed : all())
        if (listed.onScreen) out.push_back(listed.entry);
    return out;
}

std::uint32_t SimWindowList::registerWindow(std::string title, int layer,
                                            std::function<platform::WindowImage()> renderer) {
    std::lock_guard lock(mutex_);
    const auto number = next_++;
    own_[number] = Own{std::move(title), layer, {}, 0, false, std::move(renderer)};
    return number;
}

void SimWindowList::updateWindow(std::uint32_t number, const platform::Rect& bounds, double alpha,
                                 bool onScreen) {
    std::lock_guard lock(mutex_);
    auto it = own_.find(number);
    if (it == own_.end()) return;
    it->second.bounds = bounds;
    it->second.alpha = alpha;
    it->second.onScreen = onScreen;
}

void SimWindowList::unregisterWindow(std::uint32_t number) {
    std::function<platform::WindowImage()> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = own_.find(number);
        if (it == own_.end()) return;
        gone = std::move(it->second.renderer);
        own_.erase(it);
    }
}

bool SimWindowList::captureWindow(std::uint32_t number, platform::WindowImage& image) {
    std::function<platform::WindowImage()> renderer;
    {
        std::lock_guard lock(mutex_);
        auto it = own_.find(number);
        if (it == own_.end() || !it->second.renderer) return false;
        renderer = it->second.renderer;
    }
    image = renderer();
    return !image.png.empty();
}

bool SimWindowList::reduceTransparency() {
    std::lock_guard lock(mutex_);
    return reduced_;
}

platform::Connection SimWindowList::observeReduceTransparency(platform::MainLoop& loop,
                                                              std::function<void()> handler) {
    return reducedChanged_.connect(
        [&loop, handler = std::move(handler)] { loop.post(handler); });
}

void SimWindowList::setReduceTransparency(bool on) {
    {
        std::lock_guard lock(mutex_);
        if (reduced_ == on) return;
        reduced_ = on;
    }
    if (auto core = core_.lock()) core->events.record("accessibility.reduceTransparency", {{"on", on}});
    reducedChanged_.emit();
}

void SimWindowList::setFullScreen(platform::DisplayID display, const platform::Rect& bounds,
                                  bool on) {
    std::lock_guard lock(mutex_);
    if (on)
        fullScreen_[display] = {next_++, bounds};
    else
        fullScreen_.erase(display);
}

}  // namespace lumaren::sim
