#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

namespace lumaren {

// A rounded square of one colour with a thin grey rim; a click runs the action, if any.
class ColourSwatch final : public QWidget {
public:
    ColourSwatch(int side, double radius, double rim, QWidget* parent = nullptr);
    void setFill(const QColor& fill);
    const QColor& fill() const { return fill_; }
    std::function<void()> clicked;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor fill_;
    const double radius_;
    const double rim_;
};

}  // namespace lumaren
