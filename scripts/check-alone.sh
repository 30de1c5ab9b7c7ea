#!/usr/bin/env bash
# The builds the README promises besides the ones `make run` and `make test` make: a file-by-file
# one (`-DLUMAREN_UNITY=OFF`) and a GCC build. Those batch the files sixteen to a unit and use
# clang only, so a file could lean on an include a neighbour in its batch made, or hold a warning
# only g++ gives, unseen. This reads the code that ships (Sources/), warnings as errors:
# - with clang, syntax only, every .cpp on its own, and every header on its own that no .cpp
#   includes first (one that does is read alone as that file's first line), of Sources/ and of
#   Benchmarks/, which no pass of `make test` builds. Each comes after the precompiled header its
#   target has in the build (cmake/pch/Common.hpp), or one of it without Qt, made here, for a
#   library the build gives none. So a project header a file or header uses and doesn't include
#   is caught; a standard, JSON or Qt header of that precompiled one is not. A file that includes
#   one of a few large headers reads that header's own precompiled header first, as it would its
#   include of it (scripts/check-alone-units.py says why that changes nothing it sees).
#   -Wmissing-prototypes and -Wmissing-variable-declarations name a function or variable a
#   header defines without `inline`, which the file-by-file build links once for every file that
#   includes it; they pass over a member function or static data member defined outside its
#   class, an explicit specialisation, and a function or variable the header declares before it
#   defines it, which are not caught. They also name a .cpp's own function or variable that no
#   header declares, outside an anonymous namespace and without `static`, which the builds accept.
# - with g++, every batch as its build makes it, after the precompiled header its target has,
#   compiled to nothing at -Og where its flags hold -O1: GCC's dangling-pointer, use-after-free,
#   mismatched-delete and uninitialised-use warnings come from code generation. A use of an
#   uninitialised variable that only -O1's inlining shows, and one that only the release's -O3
#   gives, are not caught.
# - with neither, as text, the tests, fuzzers and benchmarks, for an expectation in an `if`
#   without braces, which g++ refuses (scripts/check-alone-braces.py).
# Both compilers' files wait in one queue (a makefile), the costliest first, each after the
# precompiled header it takes, `jobs` at a time. No compiler reads the tests or fuzzers: with them
# a cold 2-core `make test` took two minutes longer with clang and five with both, g++ parsing
# the tests' batches three, more than it has to spare. A test that leans on its batch neighbour
# for an include, or that g++ refuses for another reason, is not caught here.
#   check-alone.sh <source root> <scratch folder> [jobs] [clang++|g++ ...]
#       configures the tree with each compiler named (clang++ when none is) in the scratch
#       folder and reads it as above; CHECK_ALONE_HUB_FLOOR lowers what a large header must
#       save to get a precompiled header of its own (scripts/check-alone-units.py), for the
#       check's own test, whose tree is small
set -euo pipefail
root=$(cd "$1" && pwd)
mkdir -p "$2"
scratch=$(cd "$2" && pwd)
jobs=${3:-$(nproc)}
compilers=("${@:4}")
[[ ${#compilers[@]} -gt 0 ]] || compilers=(clang++)
for compiler in "${compilers[@]}"; do
  if [[ $compiler != clang++ && $compiler != g++ ]]; then
    echo "check-alone.sh: reads with clang++ or g++, not '$compiler'" >&2
    exit 2
  fi
done
here=$(cd "$(dirname "$0")" && pwd)

# Each compiler's folder, configured (both at once).
configure() {
  local compiler=$1 folder=$2 unity=ON benchmarks=OFF
  # g++ reads the batches its build makes, clang the files one at a time, the benchmarks' too.
  [[ $compiler == clang++ ]] && unity=OFF benchmarks=ON
  # A folder configured from another tree starts afresh.
  if [[ -f $folder/CMakeCache.txt ]] &&
    ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$folder/CMakeCache.txt"; then
    rm -rf "$folder"
  fi
  cmake -S "$root" -B "$folder" -G Ninja "-DCMAKE_CXX_COMPILER=$(command -v "$compiler")" \
    -DCMAKE_BUILD_TYPE=Debug -DLUMAREN_SANITIZE=OFF -DLUMAREN_UNITY=$unity -DLUMAREN_PCH=ON \
    -DLUMAREN_WERROR=ON -DLUMAREN_TESTS=OFF -DLUMAREN_BENCHMARKS=$benchmarks \
    -DCMAKE_CXX_COMPILER_LAUNCHER= >"$folder.configure.log" 2>&1
}
pids=()
for compiler in "${compilers[@]}"; do
  configure "$compiler" "$scratch/$compiler" &
  pids+=($!)
done
for i in "${!compilers[@]}"; do
  if ! wait "${pids[$i]}"; then
    cat "$scratch/${compilers[$i]}.configure.log" >&2
    exit 1
  fi
done

# Each compiler's units and the precompiled headers they take (scripts/check-alone-units.py),
# then one queue of both, the costliest first, each after the headers it takes, `jobs` at a
# time. Each writes its messages to a file of its own, so parallel compilers don't interleave.
queue=$scratch/queue.mk
: >"$queue.rules"
: >"$queue.costs"
for compiler in "${compilers[@]}"; do
  folder="$scratch/$compiler"
  rm -rf "$folder.files" && mkdir -p "$folder.files"
  # clang's shared precompiled headers, as the build makes them, first in the queue; the check
  # makes g++'s itself, one for the targets whose flags agree, where the build makes one per
  # target.
  headers=$(ninja -C "$folder" -t targets all | grep -oE '^[^:]*cmake_pch\.hxx\.pch' || true)
  if [[ $compiler == clang++ && -n $headers ]]; then
    printf 'ninja -C %q -j 1 %s\n' "$folder" "$(tr '\n' ' ' <<<"$headers")" \
      >"$folder.files/headers.sh"
  fi
  if ! python3 "$here/check-alone-units.py" "$folder/compile_commands.json" "$root" "$folder" \
    "$folder.files" "$compiler" >"$folder.files.log" 2>&1; then
    cat "$folder.files.log" >&2
    exit 1
  fi
  if [[ -f $folder.files/headers.sh ]]; then echo "0 headers" >>"$folder.files/plan"; fi
  # Make's rules: a target a unit, named after its compiler; a path in single quotes, `$` doubled.
  quoted=$(sed "s/'/'\\\\''/g; s/\\$/\$\$/g" <<<"$folder.files")
  while read -r cost name waits; do
    echo "$cost $compiler-$name" >>"$queue.costs"
    {
      printf '%s:' "$compiler-$name"
      for wait in $waits; do printf ' %s' "$compiler-$wait"; done
      printf "\n\t@sh '%s/%s.sh' >'%s/%s.log' 2>&1 || echo failed >>'%s/%s.log'\n" \
        "$quoted" "$name" "$quoted" "$name" "$quoted" "$name"
    } >>"$queue.rules"
  done <"$folder.files/plan"
done
order=$(sort -k1,1nr "$queue.costs" | cut -d' ' -f2 | tr '\n' ' ')
printf 'all: %s\n.PHONY: all %s\n' "$order" "$order" | cat - "$queue.rules" >"$queue"
# Its own job count, whatever make runs `make test`.
env -u MAKEFLAGS -u MFLAGS make -s -j "$jobs" -f "$queue" all

status=0
for compiler in "${compilers[@]}"; do
  folder="$scratch/$compiler"
  shopt -s nullglob
  units=("$folder.files"/[0-9]*.sh)
  hubs=("$folder.files"/hub-*.sh)
  shopt -u nullglob
  count=${#units[@]}
  if [[ $compiler == g++ ]]; then
    what="batch(es) of files"
  else
    what="file(s) and header(s), each on its own,"
    count=$((count + ${#hubs[@]}))
  fi
  failed=$(grep -lx failed "$folder.files"/*.log || true)
  if [[ -n $failed ]]; then
    grep -hE ': (error|warning): ' $failed | sed "s|^$root/||" | sort -u
    echo "$compiler: $(wc -l <<<"$failed") of $count $what don't compile without a warning"
    status=1
  else
    echo "$compiler: $count $what compile without a warning"
  fi
  # What g++ refuses in the tests, fuzzers and benchmarks, which it does not read: an expectation
  # in an `if` without braces (scripts/check-alone-braces.py).
  if [[ $compiler == g++ ]] && ! python3 "$here/check-alone-braces.py" "$root"; then
    status=1
  fi
done
exit $status
