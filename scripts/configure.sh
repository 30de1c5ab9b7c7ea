#!/usr/bin/env bash
# The build configurations, in one place: `make run` and `make bench` build the release one, and
# `make test` runs the end-to-end tests against that same build (same compiler, flags and
# binaries) besides its sanitizer passes.
#   scripts/configure.sh release|address|thread <build folder> [more cmake arguments]
# release: what users run, the tests and benchmarks registered but built only on demand
#          (`make test` builds the end-to-end tests, `make bench` the benchmarks, `make run`
#          only the programs).
# address: AddressSanitizer and UBSan, every test. thread: ThreadSanitizer, the threaded modules.
set -euo pipefail
kind=$1
folder=$2
shift 2
case $kind in
  release)
    # clang, as for the sanitizer passes: GCC 12 miscompiles some coroutine forms, and takes half
    # as long again to build the release (see the README).
    compiler=clang++
    flags=(-DCMAKE_BUILD_TYPE=Release -DLUMAREN_SANITIZE=OFF -DLUMAREN_BENCHMARKS=ON) ;;
  address | thread)
    # clang compiles the sanitized code in half the time GCC takes (see CMakeLists.txt).
    compiler=clang++
    flags=(-DCMAKE_BUILD_TYPE=Debug "-DLUMAREN_SANITIZE=$kind" -DLUMAREN_BENCHMARKS=OFF) ;;
  *)
    echo "usage: $0 release|address|thread <build folder> [cmake arguments]" >&2
    exit 2 ;;
esac
cmake -S . -B "$folder" -G Ninja "-DCMAKE_CXX_COMPILER=$(command -v "$compiler")" "${flags[@]}" \
  -DLUMAREN_TESTS=ON "$@" >/dev/null
