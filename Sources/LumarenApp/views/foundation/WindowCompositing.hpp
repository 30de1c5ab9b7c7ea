#pragma once

#include <QColor>
#include <functional>
#include <memory>
#include <optional>

namespace lumaren {

// Whether the screen composites windows, so a translucent window shows what lies under it.
// Offscreen counts as composited (the captures keep their transparency). Under X11 it is so
// while a compositing manager holds the screen's "_NET_WM_CM_S<n>" selection; without one a
// translucent window's clear pixels show black. Other platforms composite.
bool screenComposites();

// The colour the desktop's tray asks its icons to take, where it says: under X11 the first
// entry (the foreground) of the "_NET_SYSTEM_TRAY_COLORS" of the screen's tray, the owner of its
// "_NET_SYSTEM_TRAY_S<n>" selection. None elsewhere, without a tray, or from a tray that does not
// say.
std::optional<QColor> trayIconColour();

// Tells `came` each time a tray takes the screen's "_NET_SYSTEM_TRAY_S<n>" selection under X11 (a
// tray that starts after the app, or starts anew), as the tray announces it, while the watch
// lives: what the tray asks of its icons may have changed. Silent elsewhere. Main thread.
class TrayManagerWatch {
public:
    explicit TrayManagerWatch(std::function<void()> came);
    ~TrayManagerWatch();
    TrayManagerWatch(const TrayManagerWatch&) = delete;
    TrayManagerWatch& operator=(const TrayManagerWatch&) = delete;

private:
    struct Filter;
    std::unique_ptr<Filter> filter_;
};

}  // namespace lumaren
