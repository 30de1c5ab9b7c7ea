#!/usr/bin/env bash
# The include rules of docs/architecture.md: each layer of Sources/ includes only itself and the
# layers below it. Every project header is included by its path from Sources/
# (`#include "LumarenApp/displays/DisplayManager.hpp"`), so the layer of an include is read from
# the include itself. An include of Sources/ that names no file by its path from there breaks
# the rules too. Tests, benchmarks and fuzz targets may include any layer, but by path as well: a
# project header from Sources/, a test helper from Tests/, a benchmark's own header from the
# repository (`#include "Benchmarks/BenchRig.hpp"`). Tests/Checks/ holds the checks' own
# examples of broken rules. Prints every broken rule; fails when there is one.
#   scripts/check-includes.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

folders=$(for folder in Sources Tests Fuzz Benchmarks; do if [[ -d $folder ]]; then echo "$folder"; fi; done)
# shellcheck disable=SC2086
files=$(find $folders -path Tests/Checks -prune -o -type f \( -name '*.hpp' -o -name '*.h' -o -name '*.cpp' \) -print | sort)
# shellcheck disable=SC2086
grep -H -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' $files |
  awk -v files="$files" '
  # The layer of a path from Sources/.
  function layer(p) {
    if (p ~ /^Platform\/Runtime\//) return "runtime"
    if (p ~ /^Platform\/Sim\//) return "sim"
    if (p ~ /^Platform\//) return "platform"
    if (p ~ /^VyCore\//) return "vycore"
    if (p ~ /^ControlProtocol\//) return "protocol"
    if (p ~ /^DisplayKit\//) return "displaykit"
    if (p ~ /^VyApp\//) return "vyapp"
    if (p ~ /^lumarenctl\//) return "lumarenctl"
    if (p ~ /^LumarenApp\/shell\//) return "shell"
    if (p ~ /^LumarenApp\/views\//) return "views"
    if (p ~ /^LumarenApp\//) return "services"
    return "other"
  }
  BEGIN {
    n = split(files, list, "\n")
    for (i = 1; i <= n; i++) exists[list[i]] = 1
    # What each layer may include besides itself: the layers below it.
    allowed["runtime"]    = ""
    allowed["platform"]   = "runtime"
    allowed["sim"]        = "platform runtime"
    allowed["vycore"]     = "runtime"
    allowed["protocol"]   = "runtime"
    allowed["displaykit"] = "platform runtime"
    allowed["vyapp"]      = "vycore displaykit platform runtime"
    allowed["lumarenctl"] = "protocol runtime"
    allowed["services"]   = "vyapp vycore displaykit protocol platform runtime"
    allowed["views"]      = "services vyapp vycore displaykit protocol platform runtime"
    allowed["shell"]      = "sim views services vyapp vycore displaykit protocol platform runtime"
    broken = 0
  }
  {
    # Sources/file:line:#include "path"
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
    name = rest; sub(/^[^"]*"/, "", name); sub(/".*$/, "", name)
    if (file !~ /^Sources\//) {
      if (("Sources/" name) in exists || ("Tests/" name) in exists) next
      if (file ~ /^Benchmarks\// && name ~ /^Benchmarks\// && name in exists) next
      printf "%s:%s: includes \"%s\": no file of Sources/ or Tests/ has that path; name a header by its path from Sources/, a test helper from Tests/, a benchmark'"'"'s own from the repository\n", file, line, name
      broken++
      next
    }
    if (!(("Sources/" name) in exists)) {
      printf "%s:%s: includes \"%s\": no file of Sources/ has that path; name a header by its path from Sources/\n", file, line, name
      broken++
      next
    }
    from = layer(substr(file, length("Sources/") + 1)); to = layer(name)
    if (from == to || from == "other") next
    if ((" " allowed[from] " ") ~ (" " to " ")) next
    printf "%s:%s: includes %s: the %s layer may not include the %s layer\n", file, line, name, from, to
    broken++
  }
  END {
    if (broken) { printf "%d include(s) break the layer rules of docs/architecture.md\n", broken; exit 1 }
    print "include rules hold"
  }'
