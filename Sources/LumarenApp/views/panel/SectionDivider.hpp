#pragma once

#include <QWidget>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"

namespace lumaren {

// The line between groups of the panel: the platform's separator at half opacity, 12 points in
// from either side, 3 points above and below.
class SectionDivider final : public QWidget, public ThemedView {
public:
    explicit SectionDivider(QWidget* parent = nullptr);
    void setTheme(const Theme& theme) override;
    QSize sizeHint() const override { return {308, 7}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Theme theme_;
};

}  // namespace lumaren
