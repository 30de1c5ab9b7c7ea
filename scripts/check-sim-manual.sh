#!/usr/bin/env bash
# docs/simulated-machine.md names every fault switch of the machine's switch table and every
# command of lumaren-sim, each as a row of its tables ("| `<name>"). Names are read from the code:
# the switch table in Faults.cpp, and the commands the machine and the tool dispatch on.
#   scripts/check-sim-manual.sh [source root [manual]]
set -euo pipefail
manual=$(realpath "${2:-${1:-$(dirname "$0")/..}/docs/simulated-machine.md}")
cd "${1:-$(dirname "$0")/..}"
sim=Sources/Platform/Sim

# The rows of `static const std::vector<SwitchRule> all = { … };`: {"name", …}.
switches=$(awk '/static const std::vector<SwitchRule> all = \{/ { inside = 1; next }
                inside && /^[[:space:]]*\};/ { inside = 0 }
                inside' "$sim/Faults.cpp" |
  sed -n 's/^[[:space:]]*{"\([^"]*\)".*/\1/p')
# `command == "x"` in the machine, `args[0] == "x"` in the tool, and the two-word
# `args[0] == "x" … args[1] == "y"` the tool handles itself.
commands=$( { grep -ho 'command == "[a-z][a-z-]*"' "$sim"/*.cpp | sed 's/.*"\(.*\)"/\1/'
              grep -ho 'args\[0\] == "[a-z][a-z-]*"' "$sim"/tool/*.cpp | sed 's/.*"\(.*\)"/\1/'
              grep -ho 'args\[0\] == "[a-z][a-z-]*"[^;]*args\[1\] == "[a-z][a-z-]*"' "$sim"/tool/*.cpp |
                sed 's/args\[0\] == "\([^"]*\)".*args\[1\] == "\([^"]*\)"/\1 \2/'
            } | grep -vx 'help' | sort -u)

if [[ $(wc -l <<<"$switches") -lt 50 || $(wc -l <<<"$commands") -lt 30 ]]; then
  echo "read too few switches or commands from $sim: the tables moved?" >&2
  exit 1
fi

missing=0
while IFS= read -r name; do
  # A row may list several switches: "| `a`, `b` |".
  if ! grep -qE "^\| ([^|]*, )?\`${name//./\\.}\`" "$manual"; then
    echo "$manual: no row for the fault switch $name"
    missing=$((missing + 1))
  fi
done <<<"$switches"
while IFS= read -r name; do
  if ! grep -qE "^\| \`${name}( |\`)" "$manual"; then
    echo "$manual: no row for the command lumaren-sim $name"
    missing=$((missing + 1))
  fi
done <<<"$commands"
if [[ $missing -gt 0 ]]; then
  echo "$missing name(s) of the code have no entry in $manual"
  exit 1
fi
echo "$manual covers $(wc -l <<<"$switches") fault switches and $(wc -l <<<"$commands") commands"
