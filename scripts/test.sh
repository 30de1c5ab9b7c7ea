#!/usr/bin/env bash
# `make test`: builds and runs every test under AddressSanitizer and UBSan, the test binaries of
# the threaded modules under ThreadSanitizer, and the end-to-end tests against the release build
# that `make run` starts (same compiler, flags and binaries: what users run is what they test).
# Each pass runs even when tests of an earlier one fail, so one run shows them all; the exit
# status is non-zero when any failed.
set -uo pipefail
jobs=${1:-$(nproc)}
asan=${2:-build/test}
tsan=${3:-build/tsan}
release=${4:-build/release}

# The compile check: every file and header of Sources/ and Benchmarks/ on its own with clang,
# naming a function or variable a header (or a file for itself) defines without a declaration
# first, so that the file-by-file build compiles and links; every batch of Sources/ with g++ to
# code generation, whose warnings syntax alone doesn't give, so that the GCC build does; and the
# tests, fuzzers and benchmarks for an expectation g++ refuses in an `if` without braces;
# warnings as errors (scripts/check-alone.sh says how, and what that leaves out). Both compilers'
# files wait in one queue, the costliest first, which runs beside the passes at the lowest
# priority, taking the cores they leave idle while their tests wait on events; the run ends with
# its verdict.
stop_tree() {
  local child
  for child in $(pgrep -P "$1"); do stop_tree "$child"; done
  kill "$1" 2>/dev/null
}
alone_log=$(mktemp)
# Each pass says when it starts, and the check when it ended, in seconds from the start.
(
  nice -n 19 bash scripts/check-alone.sh . build/compile-alone "$jobs" clang++ g++
  status=$?
  echo "(the compile check ended at $SECONDS s)"
  exit $status
) >"$alone_log" 2>&1 &
alone=$!

echo "== AddressSanitizer and UBSan ($asan), at $SECONDS s"
# A build that fails here would fail the same way in the other passes: stop at once.
if ! { bash scripts/configure.sh address "$asan" && cmake --build "$asan" -j "$jobs"; }; then
  stop_tree "$alone"
  exit 1
fi
failed=()
echo "-- its tests, at $SECONDS s"
# The end-to-end tests mostly wait on the programs they drive: ctest runs half as many tests again
# as there are cores, and each of the other tests, which keep a core busy, takes one of `jobs`
# slots of the resource `cores` (lumaren_busy_tests in cmake/LumarenModules.cmake). Not wider: at
# twice as many, a sanitized app beside the busy tests missed its two-second way out.
cores_file() {
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}]}]}\n' \
    "$jobs" >cores.json
  echo "$PWD/cores.json"
}
(cd "$asan" && ctest --output-on-failure -j $((jobs + (jobs + 1) / 2)) --resource-spec-file "$(cores_file)") ||
  failed+=("AddressSanitizer tests")
bash scripts/report-skips.sh "$asan"

echo "== ThreadSanitizer ($tsan), at $SECONDS s"
if bash scripts/configure.sh thread "$tsan" && cmake --build "$tsan" -j "$jobs" --target lumaren_tests; then
  echo "-- its tests, at $SECONDS s"
  (cd "$tsan" && ctest --output-on-failure -j "$jobs") || failed+=("ThreadSanitizer tests")
  bash scripts/report-skips.sh "$tsan"
else
  failed+=("ThreadSanitizer build")
fi

echo "== Release, end to end ($release), at $SECONDS s"
# The programs and their end-to-end tests only. The benchmarks, which `make bench` builds and
# runs, the compile check reads file by file: building them took a cold 2-core run a minute more.
if bash scripts/configure.sh release "$release" &&
  cmake --build "$release" -j "$jobs" --target lumaren_programs lumaren_end_to_end_tests; then
  echo "-- its tests, at $SECONDS s"
  # Only tests that wait, against a release build that takes little of a core: four to a core.
  (cd "$release" && ctest --output-on-failure -j $((4 * jobs)) -L end_to_end) ||
    failed+=("release end-to-end tests")
  bash scripts/report-skips.sh "$release"
else
  failed+=("release build")
fi

echo "== The compile check (build/compile-alone), at $SECONDS s"
wait "$alone" || failed+=("files that don't compile on their own or with g++ without a warning")
cat "$alone_log"
rm -f "$alone_log"
echo "(make test ended at $SECONDS s)"

if [[ ${#failed[@]} -gt 0 ]]; then
  printf 'Failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
