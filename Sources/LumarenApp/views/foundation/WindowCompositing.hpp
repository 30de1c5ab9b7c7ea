#pragma once

namespace lumaren {

// Whether the screen composites windows, so a translucent window shows what lies under it.
// Offscreen counts as composited (the captures keep their transparency). Under X11 it is so
// while a compositing manager holds the screen's "_NET_WM_CM_S<n>" selection; without one a
// translucent window's clear pixels show black. Other platforms composite.
bool screenComposites();

}  // namespace lumaren
