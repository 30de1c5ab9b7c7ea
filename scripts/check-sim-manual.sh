#!/usr/bin/env bash
# docs/simulated-machine.md names every fault switch of the machine's switch table and every
# command of lumaren-sim, each as a row of its tables ("| `<name>"). Names are read from the code:
# the switch table in Faults.cpp, the machine's command table in Commands.cpp, and the commands
# the tool handles itself.
#   scripts/check-sim-manual.sh [source root [manual]]
# With --examples it runs, as typed and in order, the README's "Drive it" block and every
# fenced block of docs/simulated-machine.md and docs/using-the-app.md, each document against an
# app of its own in a fresh home, from a folder that stands for the repository's (holding only
# build/release, the build given): a document fails on the first line that fails, when it
# leaves a file in that folder, or when the app, sent SIGTERM at the end, does not end with the
# status that signal leaves (143).
#   scripts/check-sim-manual.sh --examples <build folder> [source root]
set -euo pipefail
if [[ ${1:-} == --examples ]]; then
  build=$(realpath "$2")
  root=$(realpath "${3:-$(dirname "$0")/..}")
  app=$build/Lumaren.app/Contents/MacOS/Lumaren
  sim=$build/bin/lumaren-sim
  # The lines of a document's fenced blocks; with a pattern, only of the first block after the
  # first line that matches it.
  blocks() {
    awk -v after="${2:-}" '
      !open && after != "" && !armed { if ($0 ~ after) armed = 1; next }
      /^```/ { if (open) { open = 0; if (after != "") exit } else open = 1; next }
      open' "$1"
  }
  failed=0
  run() {
    local name=$1 script=$2 scratch pid status left
    if [[ -z $script ]]; then
      echo "$name: no examples found: the document or its block moved?"
      failed=$((failed + 1))
      return
    fi
    scratch=$(mktemp -d)
    mkdir -p "$scratch"/{home,config,data,state,cache,tmp,work/build} && mkdir -m 700 "$scratch/run"
    ln -s "$build" "$scratch/work/build/release"
    local environment=(env -u DISPLAY -u WAYLAND_DISPLAY -u LUMAREN_SIM_WORLD -u LUMAREN_SERVICE_URL
      -u JQV_DEMO -u JQV_SNAPSHOT -u JQV_DEMO_STATE -u LUMAREN_LOG_LEVEL
      HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
      XDG_STATE_HOME="$scratch/state" XDG_CACHE_HOME="$scratch/cache"
      XDG_RUNTIME_DIR="$scratch/run" TMPDIR="$scratch/tmp" QT_QPA_PLATFORM=offscreen
      LUMAREN_LOG_STDERR=0)
    echo "== $name"
    "${environment[@]}" "$app" >"$scratch/app.out" 2>&1 &
    pid=$!
    # Started once its menu-bar item is up (the control socket came before it), and at rest.
    if ! "${environment[@]}" "$sim" wait event statusItem.create --timeout 60 >/dev/null ||
      ! "${environment[@]}" "$sim" wait --timeout 60 >/dev/null; then
      echo "$name: the app did not start"
      cat "$scratch/app.out"
      failed=$((failed + 1))
    elif ! (cd "$scratch/work" && "${environment[@]}" bash -e -o pipefail -x -c "$script") \
      >"$scratch/examples.out" 2>&1; then
      tail -n 30 "$scratch/examples.out"
      echo "$name: an example failed (the last line run above)"
      failed=$((failed + 1))
    else
      left=$(ls -A "$scratch/work" | grep -vx build | tr '\n' ' ' || true)
      if [[ -n $left ]]; then
        echo "$name: the examples left files in the repository's folder: $left"
        failed=$((failed + 1))
      fi
    fi
    kill -TERM "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    if [[ $status -ne 143 ]]; then
      echo "$name: the app ended with status $status, not 143 as SIGTERM leaves it"
      cat "$scratch/app.out"
      failed=$((failed + 1))
    fi
    rm -rf "$scratch"
  }
  examples() { [[ -f $1 ]] && blocks "$@" || true; }
  run "README.md, Drive it" "$(examples "$root/README.md" '^Drive it')"
  run docs/simulated-machine.md "$(examples "$root/docs/simulated-machine.md")"
  run docs/using-the-app.md "$(examples "$root/docs/using-the-app.md")"
  if [[ $failed -gt 0 ]]; then
    echo "$failed document(s) whose examples do not run as typed"
    exit 1
  fi
  echo "the examples of README.md and the manuals run as typed"
  exit 0
fi
manual=$(realpath "${2:-${1:-$(dirname "$0")/..}/docs/simulated-machine.md}")
cd "${1:-$(dirname "$0")/..}"
sim=Sources/Platform/Sim

# The rows of `static const std::vector<SwitchRule> all = { … };`: {"name", …}.
switches=$(awk '/static const std::vector<SwitchRule> all = \{/ { inside = 1; next }
                inside && /^[[:space:]]*\};/ { inside = 0 }
                inside' "$sim/Faults.cpp" |
  sed -n 's/^[[:space:]]*{"\([^"]*\)".*/\1/p')
# The rows of the machine's command table, `static constexpr Command kCommands[] = { … };` in
# Commands.cpp: {"name", &Machine::handler}; `args[0] == "x"` in the tool, and the two-word
# `args[0] == "x" … args[1] == "y"` the tool handles itself.
commands=$( { awk '/static constexpr Command kCommands\[\] = \{/ { inside = 1; next }
                   inside && /^[[:space:]]*\};/ { inside = 0 }
                   inside' "$sim/Commands.cpp" |
                sed -n 's/^[[:space:]]*{"\([a-z][a-z-]*\)",.*/\1/p'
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
