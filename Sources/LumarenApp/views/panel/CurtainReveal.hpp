#pragma once

#include <QImage>
#include <QWidget>

#include "LumarenApp/views/foundation/SpringAnimator.hpp"

namespace lumaren {

// Reveals its content by the content's measured height: open, it is as tall as the content
// (the height moving on the panel's spring whenever the content's height changes); closed, it
// is 0 tall, the content takes no input and is hidden from accessibility. The content keeps
// being measured while closed, so opening after it grew goes straight to the new height. While
// it closes, what the content showed slides away as a picture.
class CurtainReveal final : public QWidget {
public:
    CurtainReveal(platform::MainLoop& loop, QWidget* content, bool isExpanded,
                  QWidget* parent = nullptr);

    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    // The content's height as last measured (0 before the first measurement).
    double naturalHeight() const { return natural_; }
    // The height shown now.
    double visibleHeight() const { return frame_.value(); }
    QWidget* content() const { return content_; }

    QSize sizeHint() const override;
    // Measures the content now (the first layout does this too).
    void measure();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void frameChanged(double height);
    void placeContent();

    QWidget* content_;
    bool expanded_;
    bool measured_ = false;
    double natural_ = 0;
    QImage closing_;
    SpringAnimator frame_;
};

}  // namespace lumaren
