#pragma once

// Pictures of the running app's windows through `lumaren-sim capture`, and a home seeded with
// virtual-display records, for the end-to-end tests that drive the panel and its windows.
#include <QImage>
#include <fstream>

#include "EndToEnd/AppProcess.hpp"
#include "Platform/Runtime/Base64.hpp"

namespace lumaren::testing::e2e {

// One of the app's windows (by name: panel, settings) as last drawn, through a fresh file of
// the test's sandbox; a null image when it can't be taken.
inline QImage captureWindow(const std::string& window, const std::string& stem) {
    static int taken = 0;
    const auto file = sandbox() / "tmp" / (stem + "-" + std::to_string(++taken) + ".png");
    sim({"capture", window, file.string()});
    return QImage(QString::fromStdString(file.string()));
}

// The window's picture once the app is at rest (a spinner has stopped, a desktop picture
// decoded off the main loop has landed, a spring has come to rest).
inline QImage steadyCapture(const std::string& window, const std::string& stem) {
    if (!settle(window)) return {};
    return captureWindow(window, stem);
}

// The test's home holds these virtual-display records (a JSON list) before the app starts.
inline void seedVirtualDisplayRecords(const std::string& records) {
    const auto defaults = sandbox() / "config" / "lumaren" / "defaults.json";
    fs::create_directories(defaults.parent_path());
    std::ofstream(defaults) << nlohmann::json{{"lumaren.VirtualDisplayConfigs",
                                               {{"$data", lumaren::platform::base64Encode(
                                                              {records.begin(), records.end()})}}}}
                                   .dump();
}

}  // namespace lumaren::testing::e2e
