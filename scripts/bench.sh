#!/usr/bin/env bash
# Runs every benchmark binary of a build.
set -euo pipefail
build=${1:-build/release}
for b in "$build"/Benchmarks/*_bench; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b"
done
