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

# The compile check: every file and header of Sources/ on its own with clang, naming a function
# or variable a header defines without `inline`, so that the file-by-file build compiles and
# links; and every batch of it with g++ to code generation at -O1, whose warnings syntax alone
# doesn't give, so that the GCC build does; warnings as errors (scripts/check-alone.sh says how,
# and what that leaves out). It runs beside the passes at the lowest priority, taking the cores
# they leave idle while their tests wait on events, and the run ends with its verdict.
stop_tree() {
  local child
  for child in $(pgrep -P "$1"); do stop_tree "$child"; done
  kill "$1" 2>/dev/null
}
alone_log=$(mktemp)
nice -n 19 bash scripts/check-alone.sh . build/compile-alone "$jobs" clang++ g++ >"$alone_log" 2>&1 &
alone=$!

echo "== AddressSanitizer and UBSan ($asan)"
# A build that fails here would fail the same way in the other passes: stop at once.
if ! { bash scripts/configure.sh address "$asan" && cmake --build "$asan" -j "$jobs"; }; then
  stop_tree "$alone"
  exit 1
fi
failed=()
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

echo "== ThreadSanitizer ($tsan)"
if bash scripts/configure.sh thread "$tsan" && cmake --build "$tsan" -j "$jobs" --target lumaren_tests; then
  (cd "$tsan" && ctest --output-on-failure -j "$jobs") || failed+=("ThreadSanitizer tests")
  bash scripts/report-skips.sh "$tsan"
else
  failed+=("ThreadSanitizer build")
fi

echo "== Release, end to end ($release)"
# The benchmarks are built too, so that none breaks unseen; `make bench` runs them.
if bash scripts/configure.sh release "$release" &&
  cmake --build "$release" -j "$jobs" --target lumaren_programs lumaren_end_to_end_tests lumaren_benchmarks; then
  # Only tests that wait, against a release build that takes little of a core: four to a core.
  (cd "$release" && ctest --output-on-failure -j $((4 * jobs)) -L end_to_end) ||
    failed+=("release end-to-end tests")
  bash scripts/report-skips.sh "$release"
else
  failed+=("release build")
fi

echo "== Sources/ file by file with clang, batch by batch with g++ (build/compile-alone)"
wait "$alone" || failed+=("files that don't compile on their own or with g++ without a warning")
cat "$alone_log"
rm -f "$alone_log"

if [[ ${#failed[@]} -gt 0 ]]; then
  printf 'Failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
