#pragma once

#include <QScrollBar>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"

class QAbstractScrollArea;

namespace lumaren {

// The settings window's scroll bars, thin and laid over the edge of what they scroll, as the
// panel's column scrolls with nothing beside it: no arrow buttons and no track, a rounded thumb
// in the look's colour, shown while there is more to see. The area's own bar on that side stays
// off and takes no room; this one follows its range and value, and moves it.
class OverlayScrollBar final : public QScrollBar, public ThemedView {
public:
    static constexpr int kThickness = 7;
    static constexpr int kInset = 2;  // from the area's edge and ends

    // Lays a bar over `area` along `orientation` and returns it (the area owns it).
    static OverlayScrollBar* attach(QAbstractScrollArea& area, Qt::Orientation orientation,
                                    const Theme& theme);
    void setTheme(const Theme& theme) override;
    // The thumb's colour in a look.
    static QColor thumb(const Theme& theme);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OverlayScrollBar(QAbstractScrollArea& area, Qt::Orientation orientation);
    QScrollBar* inner() const;
    void follow();
    void place();

    QAbstractScrollArea& area_;
};

}  // namespace lumaren
