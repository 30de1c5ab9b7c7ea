#!/usr/bin/env bash
# The C++ files as `make format` leaves them. `check-format.sh [source root]` is the dry run
# `make test` does over every tracked C++ file: it prints each place the formatter would change
# and fails when there is one. `check-format.sh --fix [source root]` is `make format` itself.
# `check-format.sh --files <file>...` checks just those files (the check's own test).
set -euo pipefail
fix=false
if [[ ${1:-} == --fix ]]; then
  fix=true
  shift
fi
if ! command -v clang-format >/dev/null; then
  echo "clang-format is missing: bash scripts/install-deps.sh installs it" >&2
  exit 1
fi
if [[ ${1:-} == --files ]]; then
  shift
  files=("$@")
else
  cd "${1:-$(dirname "$0")/..}"
  # The check's misformatted sample stays as it is.
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.hpp' ':!:Tests/Checks/misformatted/*')
  else
    mapfile -t files < <(find . -path ./build -prune -o -path ./Tests/Checks/misformatted -prune -o \
      -type f \( -name '*.cpp' -o -name '*.hpp' \) -print | sed 's|^\./||' | sort)
  fi
fi
if $fix; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 40 -P "$(nproc)" clang-format -i
  exit 0
fi
# Each file's differences as clang-format reports them; the first line of each is enough to
# find it.
report=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 40 -P "$(nproc)" clang-format --dry-run 2>&1 |
  grep -E 'warning: code should be clang-formatted' | sed 's/ \[-Wclang-format-violations\]$//' |
  sort -t: -k1,1 -k2,2n -u || true)
if [[ -n $report ]]; then
  echo "$report"
  n=$(cut -d: -f1 <<<"$report" | sort -u | wc -l)
  echo "$n file(s) differ from the formatter's layout: make format mends them"
  exit 1
fi
echo "${#files[@]} files as the formatter leaves them"
