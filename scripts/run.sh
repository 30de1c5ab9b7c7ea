#!/usr/bin/env bash
# Starts Lumaren from the release build on the simulated machine.
set -euo pipefail
build=${1:-build/release}
app="$build/Lumaren.app/Contents/MacOS/Lumaren"
if [[ ! -x "$app" ]]; then
  echo "Lumaren has no app entry point yet: this build contains the runtime libraries only."
  exit 0
fi
exec "$app"
