#!/usr/bin/env bash
# Every C++ file of Sources/ compiles on its own with clang, no unity batch and no precompiled
# header to lend it an include it lacks, and in its batches with g++; no compiler's warning is
# let through. The builds `make run` and `make test` make batch the files and use clang only, so
# without this check a file-by-file or a GCC build could break unseen. g++ reads the same
# standard library and Qt headers as clang, so an include a file lacks is clang's to find; g++
# reads the batches of eight the builds use, which costs it an eighth of the time and lets it
# see every line for its own warnings.
#   check-alone.sh <source root> <scratch folder> [jobs]
#       configures the tree with each compiler in the scratch folder (file by file for clang, in
#       batches for g++) and checks the syntax of every file of Sources/ as its build would
#       compile it, warnings as errors
#   check-alone.sh --files <scratch folder> <file>...
#       checks just those files on their own with both compilers, with the flags of the tree's
#       own sources (the check's own test)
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
  unity=OFF
  [[ $compiler == g++ && ${#only[@]} -eq 0 ]] && unity=ON
  # Without tests or benchmarks: the check is about what ships; warnings are errors there.
  if ! cmake -S "$root" -B "$folder" -G Ninja "-DCMAKE_CXX_COMPILER=$(command -v "$compiler")" \
    -DCMAKE_BUILD_TYPE=Debug -DLUMAREN_SANITIZE=OFF -DLUMAREN_UNITY=$unity -DLUMAREN_PCH=OFF \
    -DLUMAREN_WERROR=ON -DLUMAREN_TESTS=OFF -DLUMAREN_BENCHMARKS=OFF \
    -DCMAKE_CXX_COMPILER_LAUNCHER= >"$folder.configure.log" 2>&1; then
    cat "$folder.configure.log" >&2
    exit 1
  fi
  # One small script per file: the command its build runs, less the object and its
  # dependency list and with -fsyntax-only; each writes its messages to a file of its own, so parallel compilers don't
  # interleave.
  rm -rf "$folder.files" && mkdir -p "$folder.files"
  python3 - "$folder/compile_commands.json" "$root/Sources/" "$folder/Sources/" "$folder.files" "${only[@]}" <<'PY'
import json, shlex, sys
entries = json.load(open(sys.argv[1]))
sources, built, out, only = sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
# The files of Sources/, or the batches the build made of them.
mine = [e for e in entries
        if e["file"].startswith(sources) or (e["file"].startswith(built) and "/Unity/" in e["file"])]
if only:
    # The files given take the flags of a file of Sources/ that uses Qt's widgets.
    model = next(e for e in mine if "QtWidgets" in e["command"])
    mine = [dict(model, file=f) for f in only]
for n, e in enumerate(sorted(mine, key=lambda e: e["file"])):
    words, kept, skip = shlex.split(e["command"]), [], False
    for w in words:
        if skip:
            skip = False
        elif w in ("-o", "-MT", "-MF"):
            skip = True
        elif w not in ("-c", "-MD") and w != e["file"] and not w.endswith(".cpp"):
            kept.append(w)
    kept += ["-fsyntax-only", "-Werror", e["file"]]
    with open(f"{out}/{n:04}.sh", "w") as f:
        f.write(f"cd {shlex.quote(e['directory'])} && {' '.join(map(shlex.quote, kept))}\n")
PY
  count=$(find "$folder.files" -name '*.sh' | wc -l)
  find "$folder.files" -name '*.sh' -print0 |
    xargs -0 -n 1 -P "$jobs" sh -c 'sh "$0" >"${0%.sh}.log" 2>&1 || echo failed >>"${0%.sh}.log"'
  failures=$(grep -lx failed "$folder.files"/*.log | wc -l || true)
  if ((failures > 0)); then
    grep -hE ': (error|warning): ' $(grep -lx failed "$folder.files"/*.log) | sed "s|^$root/||" | sort -u
    if [[ $unity == ON ]]; then
      echo "$compiler: $failures of $count batch(es) of files don't compile without a warning"
    else
      echo "$compiler: $failures of $count file(s) don't compile on their own without a warning"
    fi
    status=1
  else
    if [[ $unity == ON ]]; then
      echo "$compiler: $count batch(es) of files compile without a warning"
    else
      echo "$compiler: $count file(s) compile on their own without a warning"
    fi
  fi
done
exit $status
