#!/usr/bin/env bash
# `make test`: builds and runs every test under AddressSanitizer and UBSan, then the test binaries
# of the threaded modules under ThreadSanitizer. The second pass runs even when tests of the first
# fail, so one run shows both; the exit status is non-zero when either failed.
set -uo pipefail
jobs=${1:-$(nproc)}
asan=${2:-build/test}
tsan=${3:-build/tsan}

# clang compiles the sanitized code in half the time GCC takes (see CMakeLists.txt).
configure() {  # <folder> <sanitizer>
  CXX=clang++ cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMAREN_SANITIZE="$2" \
    -DLUMAREN_TESTS=ON -DLUMAREN_BENCHMARKS=OFF >/dev/null
}

echo "== AddressSanitizer and UBSan ($asan)"
# A build that fails here would fail the same way under ThreadSanitizer: stop at once.
configure "$asan" address && cmake --build "$asan" -j "$jobs" || exit 1
failed=()
(cd "$asan" && ctest --output-on-failure -j "$jobs") || failed+=("AddressSanitizer tests")
bash scripts/report-skips.sh "$asan"

echo "== ThreadSanitizer ($tsan)"
if configure "$tsan" thread && cmake --build "$tsan" -j "$jobs" --target lumaren_tests; then
  (cd "$tsan" && ctest --output-on-failure -j "$jobs") || failed+=("ThreadSanitizer tests")
  bash scripts/report-skips.sh "$tsan"
else
  failed+=("ThreadSanitizer build")
fi

if [[ ${#failed[@]} -gt 0 ]]; then
  printf 'Failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
