#!/usr/bin/env bash
# The builds the README promises besides the ones `make run` and `make test` make: a file-by-file
# one (`-DLUMAREN_UNITY=OFF`) and a GCC build. Those batch the files sixteen to a unit and use
# clang only, so a file could lean on an include a neighbour in its batch made, or hold a warning
# only g++ gives, unseen. This reads, syntax only and warnings as errors:
# - with clang, every .cpp of Sources/ on its own, and every header on its own that no .cpp
#   includes first (one that does is read alone as that file's first line). Each comes after the
#   shared precompiled header (cmake/pch/Common.hpp): the one the build makes where the target
#   has it, one without Qt the check makes for the others. So a project header a file or header
#   uses and doesn't include is caught; a standard, JSON or Qt header of that shared one is not.
#   `make test` runs this beside its passes.
# - with g++, every batch of Sources/ as its build would, with the precompiled headers it makes.
#   CI runs this after `make test`: there it would take two of the five minutes a cold 2-core
#   run has left under its half hour.
#   check-alone.sh <source root> <scratch folder> [jobs] [clang++|g++ ...]
#       configures the tree with each compiler named (clang++ when none is) in the scratch
#       folder and reads it as above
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

status=0
for compiler in "${compilers[@]}"; do
  folder="$scratch/$compiler"
  # g++ reads the batches its build makes, clang the files one at a time.
  unity=ON
  [[ $compiler == clang++ ]] && unity=OFF
  # A folder configured from another tree starts afresh.
  if [[ -f $folder/CMakeCache.txt ]] &&
    ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$folder/CMakeCache.txt"; then
    rm -rf "$folder"
  fi
  # Without tests or benchmarks: the check is about what ships; warnings are errors there.
  if ! cmake -S "$root" -B "$folder" -G Ninja "-DCMAKE_CXX_COMPILER=$(command -v "$compiler")" \
    -DCMAKE_BUILD_TYPE=Debug -DLUMAREN_SANITIZE=OFF -DLUMAREN_UNITY=$unity -DLUMAREN_PCH=ON \
    -DLUMAREN_WERROR=ON -DLUMAREN_TESTS=OFF -DLUMAREN_BENCHMARKS=OFF \
    -DCMAKE_CXX_COMPILER_LAUNCHER= >"$folder.configure.log" 2>&1; then
    cat "$folder.configure.log" >&2
    exit 1
  fi
  # The precompiled headers first, as the build makes them.
  headers=$(ninja -C "$folder" -t targets all | grep -oE '^[^:]*cmake_pch\.hxx\.(pch|gch)' || true)
  if [[ -n $headers ]] && ! ninja -C "$folder" $headers >"$folder.headers.log" 2>&1; then
    cat "$folder.headers.log" >&2
    exit 1
  fi
  # One small script per unit: the command its build runs, less the object and its dependency
  # list and with -fsyntax-only; each writes its messages to a file of its own, so parallel
  # compilers don't interleave.
  rm -rf "$folder.files" && mkdir -p "$folder.files"
  if ! python3 - "$folder/compile_commands.json" "$root" "$folder" "$folder.files" "$compiler" \
    >"$folder.files.log" 2>&1 <<'PY'; then
import json, os, re, shlex, subprocess, sys
entries = json.load(open(sys.argv[1]))
root, built, out, compiler = sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
sources = f"{root}/Sources/"

def command(e, file):
    words, kept, skip = shlex.split(e["command"]), [], False
    for w in words:
        if skip:
            skip = False
        elif w in ("-o", "-MT", "-MF"):
            skip = True
        elif w not in ("-c", "-MD") and w != e["file"]:
            kept.append(w)
    return kept + ["-fsyntax-only", "-Werror", file]

units = []  # (folder to run in, command)
if compiler == "g++":
    # The batches the build made of Sources/, and the files it left out of them.
    for e in entries:
        if e["file"].startswith(sources) or (e["file"].startswith(f"{built}/") and "/Unity/" in e["file"]):
            units.append((e["directory"], command(e, e["file"])))
else:
    mine = {e["file"][len(sources):]: e for e in entries if e["file"].startswith(sources)}
    # The shared header without Qt, for the targets the build gives none: made with the flags of
    # such a file, for those compiled as it is (position-independent code).
    common = f"{root}/cmake/pch/Common.hpp"
    bare = [e for e in mine.values() if "-include-pch" not in e["command"] and "-fPIC" in e["command"]]
    plain, bareFiles = [], {e["file"] for e in bare}
    if os.path.exists(common) and bare:
        pch = f"{built}/alone-common.pch"
        words = [w for w in command(bare[0], common) if w not in ("-fsyntax-only", "-Werror")][:-1]
        subprocess.run(words + ["-x", "c++-header", common, "-o", pch], cwd=bare[0]["directory"], check=True)
        plain = ["-Winvalid-pch", "-Xclang", "-include-pch", "-Xclang", pch,
                 "-Xclang", "-include", "-Xclang", common]

    def alone(e, file):
        words = command(e, file)
        if e["file"] in bareFiles:
            words[1:1] = plain
        return (e["directory"], words)

    first = set()
    for name, e in mine.items():
        line = next((l for l in open(e["file"]) if l.startswith("#")), "")
        m = re.match(r'#include "([^"]+)"', line)
        if m:
            first.add(m.group(1))
        units.append(alone(e, e["file"]))

    def near(header):
        # The flags of its own .cpp, else of the .cpp nearest to it in the tree.
        own = header.rsplit(".", 1)[0] + ".cpp"
        if own in mine:
            return mine[own]
        parts = header.split("/")[:-1]
        def shared(name):
            other, k = name.split("/")[:-1], 0
            while k < min(len(parts), len(other)) and parts[k] == other[k]:
                k += 1
            return k
        return mine[max(sorted(mine), key=shared)]

    for folder, _, files in sorted(os.walk(sources)):
        for h in sorted(files):
            header = os.path.relpath(f"{folder}/{h}", sources)
            if h.endswith(".hpp") and header not in first:
                unit = f"{out}/{len(units):04}.cxx"
                with open(unit, "w") as f:
                    f.write(f'#include "{header}"\n')
                units.append(alone(near(header), unit))
for n, (folder, words) in enumerate(units):
    with open(f"{out}/{n:04}.sh", "w") as f:
        f.write(f"cd {shlex.quote(folder)} && {' '.join(map(shlex.quote, words))}\n")
PY
    cat "$folder.files.log" >&2
    exit 1
  fi
  count=$(find "$folder.files" -name '*.sh' | wc -l)
  find "$folder.files" -name '*.sh' -print0 |
    xargs -0 -n 1 -P "$jobs" sh -c 'sh "$0" >"${0%.sh}.log" 2>&1 || echo failed >>"${0%.sh}.log"'
  failures=$(grep -lx failed "$folder.files"/*.log | wc -l || true)
  if [[ $compiler == g++ ]]; then
    what="batch(es) of files"
  else
    what="file(s) and header(s), each on its own,"
  fi
  if ((failures > 0)); then
    grep -hE ': (error|warning): ' $(grep -lx failed "$folder.files"/*.log) | sed "s|^$root/||" | sort -u
    echo "$compiler: $failures of $count $what don't compile without a warning"
    status=1
  else
    echo "$compiler: $count $what compile without a warning"
  fi
done
exit $status
