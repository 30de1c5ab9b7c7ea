#!/usr/bin/env bash
# Starts Lumaren from the release build on the simulated machine (its default world, or the
# world file named by LUMAREN_SIM_WORLD). Ctrl-C quits it.
set -euo pipefail
build=${1:-build/release}
app="$build/Lumaren.app/Contents/MacOS/Lumaren"
cat <<HINT
Starting Lumaren. From another terminal:
  $build/Lumaren.app/Contents/MacOS/lumarenctl display list
  $build/bin/lumaren-sim show
HINT
exec "$app"
