/*
 * Checks a drawing against a stored PNG or against a second drawing, pixel by pixel within a
 * tolerance. A widget is first grabbed into an image; the image is then brought to ARGB32 and
 * either written as the new golden, when updating is switched on, or handed to compare() with the
 * stored one. The name passed to compare() decides whether a mismatch leaves pictures behind:
 * without one, it only returns the failure text.
 */
#include "Support/GoldenImage.hpp"

#include <QDir>
#include <QPixmap>
#include <cstdlib>
#include <optional>
#include <sstream>

#ifndef LUMAREN_GOLDEN_DIR
#error "view test binaries are built with LUMAREN_GOLDEN_DIR"
#endif
#ifndef LUMAREN_GOLDEN_FAILURES
#error "view test binaries are built with LUMAREN_GOLDEN_FAILURES"
#endif

namespace lumaren::testing {

namespace {

QString goldenPath(const std::string& name) {
    return QStringLiteral(LUMAREN_GOLDEN_DIR) + QLatin1Char('/') + QString::fromStdString(name) +
           QStringLiteral(".png");
}

// Makes the folder first, since QImage::save doesn't create missing folders. The suffix keeps the
// drawing and its difference picture apart.
QString failurePath(const std::string& name, const char* suffix) {
    QDir().mkpath(QStringLiteral(LUMAREN_GOLDEN_FAILURES));
    return QStringLiteral(LUMAREN_GOLDEN_FAILURES) + QLatin1Char('/') +
           QString::fromStdString(name) + QLatin1String(suffix) + QStringLiteral(".png");
}

// Only the exact value 1 switches updating on; 0, true or an empty value leave the goldens alone.
bool updating() {
    const char* v = std::getenv("LUMAREN_UPDATE_GOLDENS");
    return v && std::string(v) == "1";
}

}  // namespace

::testing::AssertionResult GoldenImage::matches(const QImage& drawn, const std::string& name) {
    // ARGB32 stores one QRgb per pixel, which is what lets compare() read scan lines as QRgb
    // arrays.
    const auto actual = drawn.convertToFormat(QImage::Format_ARGB32);
    // Returns before any golden is read, so success in this mode means written, not compared.
    if (updating()) {
        QDir().mkpath(QStringLiteral(LUMAREN_GOLDEN_DIR));
        if (!actual.save(goldenPath(name), "PNG"))
            return ::testing::AssertionFailure() << "could not write " << name << ".png";
        return ::testing::AssertionSuccess();
    }
    const QImage expected(goldenPath(name));
    // QImage is null when the file is missing or can't be decoded. The drawing is saved all the
    // same, so it can be looked at before it becomes the golden.
    if (expected.isNull()) {
        actual.save(failurePath(name, "-actual"), "PNG");
        return ::testing::AssertionFailure() << "no golden image " << goldenPath(name).toStdString()
                                             << " (run with LUMAREN_UPDATE_GOLDENS=1 to create it)";
    }
    return compare(actual, expected.convertToFormat(QImage::Format_ARGB32), name);
}

::testing::AssertionResult GoldenImage::matches(const QImage& drawn, const QImage& expected) {
    // No golden is involved: a mismatch writes no pictures (a test may expect one), so the
    // failures folder holds a golden's failures only.
    return compare(drawn.convertToFormat(QImage::Format_ARGB32),
                   expected.convertToFormat(QImage::Format_ARGB32), std::nullopt);
}

::testing::AssertionResult GoldenImage::compare(const QImage& actual, const QImage& expected,
                                                const std::optional<std::string>& golden) {
    const std::string name = golden.value_or("the drawing");
    // Has to come before the pixel loop, which indexes both images by the actual one's width and
    // height.
    if (expected.size() != actual.size()) {
        if (golden) actual.save(failurePath(*golden, "-actual"), "PNG");
        return ::testing::AssertionFailure()
               << name << ": size " << actual.width() << "x" << actual.height() << ", expected "
               << expected.width() << "x" << expected.height();
    }
    // Black marks equal pixels; the loop paints red what exceeds the tolerance and dark yellow
    // what differs within it.
    QImage diff(actual.size(), QImage::Format_ARGB32);
    diff.fill(Qt::black);
    int worst = 0, differing = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        auto* d = reinterpret_cast<QRgb*>(diff.scanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            const int dr = std::abs(qRed(a[x]) - qRed(e[x]));
            const int dg = std::abs(qGreen(a[x]) - qGreen(e[x]));
            const int db = std::abs(qBlue(a[x]) - qBlue(e[x]));
            const int da = std::abs(qAlpha(a[x]) - qAlpha(e[x]));
            // The largest channel difference counts, not the sum: 6, 6, 6 and 6 pass, while 0, 7,
            // 0 and 0 make the pixel differ.
            const int m = std::max({dr, dg, db, da});
            worst = std::max(worst, m);
            if (m > kTolerance) {
                ++differing;
                d[x] = qRgb(255, 0, 0);
            } else if (m > 0) {
                d[x] = qRgb(80, 80, 0);
            }
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure()
                   << name << ": " << differing << " pixels differ by more than " << kTolerance
                   << " (worst " << worst << ")";
    if (!golden) return failure;
    actual.save(failurePath(*golden, "-actual"), "PNG");
    diff.save(failurePath(*golden, "-diff"), "PNG");
    return failure << "; see " << LUMAREN_GOLDEN_FAILURES;
}

std::string GoldenImage::failuresFolder() {
    return LUMAREN_GOLDEN_FAILURES;
}

::testing::AssertionResult GoldenImage::matches(QWidget& widget, const std::string& name) {
    // A grab is in device pixels, so its size follows the widget's device pixel ratio as well as
    // its size.
    return matches(widget.grab().toImage(), name);
}

}  // namespace lumaren::testing
