// The app's entry: the demonstration snapshot, or the app on Qt's event loop.
#include <QApplication>
#include <cstdlib>

#include "CompositionRoot.hpp"
#include "LaunchEnvironment.hpp"
#include "Log.hpp"
#include "QtMainLoop.hpp"
#include "TerminationSignals.hpp"

using namespace lumaren;

namespace {

// With no display server the app runs on Qt's offscreen platform and is driven through
// lumarenctl.
void chooseOffscreenWithoutDisplay() {
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool isHeadless() {
    const auto name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so every thread inherits the blocked set.
    TerminationSignals::block();
    const auto environment = LaunchEnvironment::current();
    chooseOffscreenWithoutDisplay();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumaren"));
    QApplication::setQuitOnLastWindowClosed(false);
    platform::QtMainLoop loop;

    CompositionRoot root(loop, {.environment = environment,
                                .headless = isHeadless(),
                                .exitLoop = [](int status) { QCoreApplication::exit(status); },
                                .leaveProcess = {}});

    if (environment.wantsSnapshot()) {
        root.services().startSharedServices();
        platform::Log("app").error(
            "The demonstration snapshot is not available in this build; no "
            "image was written to ",
            *environment.snapshot);
        return 2;
    }

    TerminationSignals signals(
        [&root](int signal) { root.appDelegate().terminateAfterSignal(signal); });
    // The layout of an open display session goes back before anything else of the way out.
    signals.addHook([&root](int) { root.restoreLayoutForExit(); });
    loop.post([&root] { root.appDelegate().applicationDidFinishLaunching(); });
    return QApplication::exec();
}
