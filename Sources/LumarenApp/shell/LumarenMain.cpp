// The app's entry: the demonstration snapshot, or the app on Qt's event loop.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/shell/LaunchEnvironment.hpp"
#include "LumarenApp/shell/TerminationSignals.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/QtMainLoop.hpp"
#include "VyApp/Bundle.hpp"

using namespace lumaren;

namespace {

// With no display server the app runs on Qt's offscreen platform and is driven through
// lumarenctl and lumaren-sim. There the toolkit's one screen spans the simulated machine's whole
// desktop, whose displays lie anywhere in global space: Qt keeps a menu or a sheet on the screen
// it opens on, and its own screen would be 800 by 600 at the origin. (The screen keeps its
// top-left corner at any scale and shrinks from there: it reaches 8,388,608 points from the
// origin either way up to scale 4.)
void chooseOffscreenWithoutDisplay() {
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool offscreen = platform && std::string_view(platform) == "offscreen";
    if (!offscreen && (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM"))) return;
    std::string chosen = "offscreen";
    if (const auto resources = vy::Bundle::main().resourcesDir) {
        const auto screen = *resources / "offscreen-screen.json";
        std::error_code ec;
        if (std::filesystem::is_regular_file(screen, ec))
            chosen += ":configfile=" + screen.string();
    }
    setenv("QT_QPA_PLATFORM", chosen.c_str(), 1);
}

// Qt's own messages (its warnings about the session, fonts, the platform plugin) go into the
// app's log under a category of their own, not loose onto stderr.
void routeQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    static const platform::Log qtLog("qt");
    const auto text = message.toStdString();
    switch (type) {
        case QtDebugMsg:
            qtLog.debug(text);
            break;
        case QtInfoMsg:
            qtLog.info(text);
            break;
        case QtWarningMsg:
            qtLog.notice(text);
            break;
        case QtCriticalMsg:
            qtLog.error(text);
            break;
        case QtFatalMsg:
            qtLog.fault(text);
            break;
    }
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
    qInstallMessageHandler(routeQtMessages);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumaren"));
    QApplication::setQuitOnLastWindowClosed(false);
    platform::QtMainLoop loop;

    CompositionRoot root(loop, {.environment = environment,
                                .headless = isHeadless(),
                                .exitLoop = [](int status) { QCoreApplication::exit(status); },
                                .leaveProcess = {}});

    if (environment.wantsSnapshot()) {
        // One pass, without the event loop: the picture is written or not, and the process ends.
        root.services().startSharedServices();
        return root.renderDemoSnapshot(*environment.snapshot);
    }

    TerminationSignals signals(
        [&root](int signal) { root.appDelegate().terminateAfterSignal(signal); });
    // The layout of an open display session goes back before anything else of the way out.
    signals.addHook([&root](int) { root.restoreLayoutForExit(); });
    // The loop ending on its own (the session ends) tears down too, without a question.
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [&root] { root.appDelegate().eventLoopEnding(); });
    loop.post([&root] { root.appDelegate().applicationDidFinishLaunching(); });
    return QApplication::exec();
}
