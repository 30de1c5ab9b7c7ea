#pragma once

#include <gtest/gtest.h>
#include <QImage>
#include <QWidget>
#include <optional>
#include <string>

namespace lumaren::testing {

// Compares a drawing with its committed PNG under the test module's golden/ folder. Every
// channel of every pixel may differ by at most kTolerance; on a mismatch the actual image and a
// difference image are written under golden-failures/ in the build folder. With
// LUMAREN_UPDATE_GOLDENS=1 the committed PNG is rewritten instead.
struct GoldenImage {
    static constexpr int kTolerance = 6;

    static ::testing::AssertionResult matches(const QImage& actual, const std::string& name);
    static ::testing::AssertionResult matches(QWidget& widget, const std::string& name);
    // Two drawings within the same tolerance (no file involved: a mismatch writes nothing).
    static ::testing::AssertionResult matches(const QImage& actual, const QImage& expected);
    // Where a mismatch with a golden writes its pictures.
    static std::string failuresFolder();

private:
    // A mismatch with a golden writes its pictures under golden-failures/.
    static ::testing::AssertionResult compare(const QImage& actual, const QImage& expected,
                                              const std::optional<std::string>& golden);
};

}  // namespace lumaren::testing
