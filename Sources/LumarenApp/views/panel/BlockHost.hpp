#pragma once

#include <QWidget>
#include <functional>
#include <optional>

namespace lumaren {

// The wrapper every panel block is hosted in: it lays the block's content out 308 points wide
// at the top of whatever hosts it, and reports the content's height for that width on the first
// layout and after every layout request that changes it, exactly as measured (small changes are
// the canvas's to ignore). A block that draws nothing reports 0. Main thread.
class BlockHost final : public QWidget {
public:
    static constexpr int kWidth = 308;

    BlockHost(std::function<void(double)> onHeight, QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // The content's height for 308 points of width.
    double measure() const;
    // The height a widget takes at a width when it may choose: its preferred height for that
    // width, within its own minimum and maximum; 0 for a widget that prefers none.
    static int idealHeight(const QWidget& widget, int width);

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layoutContent();

    std::function<void(double)> onHeight_;
    QWidget* content_;
    std::optional<double> reported_;
};

}  // namespace lumaren
