#pragma once

#include <QColor>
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

}  // namespace lumaren
