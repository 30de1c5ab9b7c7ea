#!/usr/bin/env bash
# The builds the README promises besides the ones `make run` and `make test` make: a GCC build,
# and a file-by-file one (`-DLUMAREN_UNITY=OFF`). Those two batch the files eight to a unit and
# use clang only, so a file could lean on an include an earlier file of its batch made, or hold
# a warning only g++ gives, unseen. This reads every batch of Sources/ with g++, as its build
# would, and with clang in the opposite order, so that each file comes after the ones it came
# before in the builds, which then can't lend it an include; with the precompiled headers the
# builds make, warnings as errors. Syntax only: reading each file on its own instead, with both
# compilers, takes about six times as long, more than a cold 2-core `make test` can spare; what
# the opposite order still can't see is an include that files on both sides of it made.
#   check-alone.sh <source root> <scratch folder> [jobs]
#       configures the tree with each compiler in the scratch folder and checks the syntax of
#       every batch of Sources/, warnings as errors
#   check-alone.sh --files <scratch folder> <file>...
#       checks just those files on their own with both compilers, with the flags of the tree's
#       own sources and no precompiled header (the check's own test)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
only=()
if [[ ${1:-} == --files ]]; then
  shift
  root=$(cd "$here/.." && pwd)
  scratch=$1
  shift
  for f in "$@"; do only+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"); done
  jobs=$(nproc)
else
  root=$(cd "$1" && pwd)
  scratch=$2
  jobs=${3:-$(nproc)}
fi
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)

status=0
for compiler in clang++ g++; do
  folder="$scratch/$compiler"
  # Both read the batches of eight the builds make, with their precompiled headers: g++ as its
  # build would, clang with each batch's files in the opposite order, so that a file follows the
  # ones it came before in the builds and none of them lends it an include (the files given are
  # read one at a time).
  unity=ON pch=ON
  [[ ${#only[@]} -gt 0 ]] && unity=OFF pch=OFF
  # Without tests or benchmarks: the check is about what ships; warnings are errors there.
  if ! cmake -S "$root" -B "$folder" -G Ninja "-DCMAKE_CXX_COMPILER=$(command -v "$compiler")" \
    -DCMAKE_BUILD_TYPE=Debug -DLUMAREN_SANITIZE=OFF -DLUMAREN_UNITY=$unity -DLUMAREN_PCH=$pch \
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
  # One small script per file: the command its build runs, less the object and its
  # dependency list and with -fsyntax-only; each writes its messages to a file of its own, so
  # parallel compilers don't interleave.
  rm -rf "$folder.files" && mkdir -p "$folder.files"
  reverse=0
  [[ $compiler == clang++ && $unity == ON ]] && reverse=1
  python3 - "$folder/compile_commands.json" "$root/Sources/" "$folder/Sources/" "$folder.files" "$reverse" "${only[@]}" <<'PY'
import json, re, shlex, sys
entries = json.load(open(sys.argv[1]))
sources, built, out, reverse, only = sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == "1", sys.argv[6:]
# The files of Sources/, or the batches the build made of them.
mine = [e for e in entries
        if e["file"].startswith(sources) or (e["file"].startswith(built) and "/Unity/" in e["file"])]
if only:
    # The files given take the flags of a file of Sources/ that uses Qt's widgets.
    model = next(e for e in mine if "QtWidgets" in e["command"])
    mine = [dict(model, file=f) for f in only]
for n, e in enumerate(sorted(mine, key=lambda e: e["file"])):
    file = e["file"]
    if reverse and "/Unity/" in file:
        included = re.findall(r'^#include "[^"]+"$', open(file).read(), re.M)
        file = f"{out}/{n:04}.cxx"
        with open(file, "w") as f:
            f.write("\n".join(reversed(included)) + "\n")
    words, kept, skip = shlex.split(e["command"]), [], False
    for w in words:
        if skip:
            skip = False
        elif w in ("-o", "-MT", "-MF"):
            skip = True
        elif w not in ("-c", "-MD") and w != e["file"] and not w.endswith(".cpp"):
            kept.append(w)
    kept += ["-fsyntax-only", "-Werror", file]
    with open(f"{out}/{n:04}.sh", "w") as f:
        f.write(f"cd {shlex.quote(e['directory'])} && {' '.join(map(shlex.quote, kept))}\n")
PY
  count=$(find "$folder.files" -name '*.sh' | wc -l)
  find "$folder.files" -name '*.sh' -print0 |
    xargs -0 -n 1 -P "$jobs" sh -c 'sh "$0" >"${0%.sh}.log" 2>&1 || echo failed >>"${0%.sh}.log"'
  failures=$(grep -lx failed "$folder.files"/*.log | wc -l || true)
  if ((failures > 0)); then
    grep -hE ': (error|warning): ' $(grep -lx failed "$folder.files"/*.log) | sed "s|^$root/||" | sort -u
    if ((reverse)); then
      echo "$compiler: $failures of $count batch(es) of files, in the opposite order, don't compile without a warning"
    elif [[ $unity == ON ]]; then
      echo "$compiler: $failures of $count batch(es) of files don't compile without a warning"
    else
      echo "$compiler: $failures of $count file(s) don't compile on their own without a warning"
    fi
    status=1
  else
    if ((reverse)); then
      echo "$compiler: $count batch(es) of files, in the opposite order, compile without a warning"
    elif [[ $unity == ON ]]; then
      echo "$compiler: $count batch(es) of files compile without a warning"
    else
      echo "$compiler: $count file(s) compile on their own without a warning"
    fi
  fi
done
exit $status
