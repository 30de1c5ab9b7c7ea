// The app's entry: the demonstration snapshot, or the app on Qt's event loop.
#include <QApplication>
#include <cstdlib>

#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/shell/LaunchEnvironment.hpp"
#include "LumarenApp/shell/TerminationSignals.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/QtMainLoop.hpp"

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
