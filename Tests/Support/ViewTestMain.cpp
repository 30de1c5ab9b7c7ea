// The main of every view test binary: the private home of every test main, plus one Qt
// application set up so that drawings are the same on every machine: offscreen, the Fusion
// style, device pixel ratio 1 and DejaVu Sans. A symbol drawn without an icon fails the test
// that drew it. A test that needs another screen or scale runs the binary again with them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <QApplication>
#include <QFont>
#include <QStyleFactory>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Support/TestSupport.hpp"

namespace {

QtMessageHandler qtDefault = nullptr;

void failOnMissingSymbols(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category && std::strcmp(context.category, "lumaren.symbols") == 0)
        ADD_FAILURE() << text.toStdString();
    if (qtDefault) qtDefault(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
    qtDefault = qInstallMessageHandler(failOnMissingSymbols);
    // A test that needs a person's screen runs the binary again on one: the offscreen platform's
    // configuration file (its screens, in pixels) and a scale.
    const char* screen = std::getenv("LUMAREN_VIEW_SCREEN");
    const std::string platform =
        screen && *screen ? std::string("offscreen:configfile=") + screen : "offscreen";
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    const char* scale = std::getenv("LUMAREN_VIEW_SCALE");
    setenv("QT_SCALE_FACTOR", scale && *scale ? scale : "1", 1);
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    unsetenv("QT_ENABLE_HIGHDPI_SCALING");
    QApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    return lumaren::testing::runAllTests(argc, argv);
}
