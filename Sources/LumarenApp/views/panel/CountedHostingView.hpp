#pragma once

#include <QWidget>
#include <cstdint>

namespace lumaren {

// The view that hosts one block of the panel, its block host as content, which fills it. It
// counts its layout passes (all hosts together, since launch), and can be muted: a muted host
// drops every layout pass at once, so its content stays as it is, and makes one when it is
// unmuted, so nothing it missed is lost. Main thread.
class CountedHostingView final : public QWidget {
public:
    explicit CountedHostingView(QWidget* content = nullptr, QWidget* parent = nullptr);

    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    bool muteLayout() const { return muted_; }
    void setMuteLayout(bool muted);
    // Marks the host as needing layout: a layout request comes on the next turn (the canvas
    // marks a host it gave a new frame).
    void setNeedsLayout();
    // Runs a pending layout request now.
    void layoutSubtreeIfNeeded();
    // The content's natural height at the host's width.
    double fittingHeight(double width) const;

    // Layout passes of every host since launch (a layout request, or a new frame), muted ones
    // included.
    static std::int64_t layoutCount() { return layoutCount_; }
    // Layout passes of this host that reached its content.
    std::int64_t contentLayouts() const { return contentLayouts_; }

    // The host's opacity (a fading block); 1 draws it plainly.
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // One layout pass: counted, and dropped while muted.
    void layoutPass();
    void layoutContent();

    QWidget* content_ = nullptr;
    bool muted_ = false;
    bool dropped_ = false;
    double alpha_ = 1;
    std::int64_t contentLayouts_ = 0;
    static inline std::int64_t layoutCount_ = 0;
};

// The alpha of any block host; a plain widget gets an opacity effect while it is below 1.
double viewAlpha(const QWidget* view);
void setViewAlpha(QWidget* view, double alpha);

}  // namespace lumaren
