#!/usr/bin/env bash
# The include rules of docs/architecture.md: each layer of Sources/ includes only itself and the
# layers below it. Includes are written by file name alone (the targets' include folders find
# them), so a name is resolved the way the build finds it: beside the including file first, else
# the one header of that name (of several, the nearest in the tree). Tests, benchmarks and fuzz
# targets may include anything. Prints every broken rule; fails when there is one.
#   scripts/check-includes.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

files=$(find Sources -type f \( -name '*.hpp' -o -name '*.h' -o -name '*.cpp' \) | sort)
# shellcheck disable=SC2086
grep -H -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' $files |
  awk -v files="$files" '
  # The layer a file belongs to.
  function layer(p) {
    if (p ~ /^Sources\/Platform\/Runtime\//) return "runtime"
    if (p ~ /^Sources\/Platform\/Sim\//) return "sim"
    if (p ~ /^Sources\/Platform\//) return "platform"
    if (p ~ /^Sources\/VyCore\//) return "vycore"
    if (p ~ /^Sources\/ControlProtocol\//) return "protocol"
    if (p ~ /^Sources\/DisplayKit\//) return "displaykit"
    if (p ~ /^Sources\/VyApp\//) return "vyapp"
    if (p ~ /^Sources\/lumarenctl\//) return "lumarenctl"
    if (p ~ /^Sources\/LumarenApp\/shell\//) return "shell"
    if (p ~ /^Sources\/LumarenApp\/views\//) return "views"
    if (p ~ /^Sources\/LumarenApp\//) return "services"
    return "other"
  }
  function dirname(p) { sub(/\/[^\/]*$/, "", p); return p }
  function basename(p) { sub(/^.*\//, "", p); return p }
  # a/b/../c -> a/c
  function normal(p,   n, parts, out, i, k) {
    n = split(p, parts, "/"); k = 0
    for (i = 1; i <= n; i++) {
      if (parts[i] == "." || parts[i] == "") continue
      if (parts[i] == ".." && k > 0) { k--; continue }
      out[++k] = parts[i]
    }
    p = out[1]
    for (i = 2; i <= k; i++) p = p "/" out[i]
    return p
  }
  function common(a, b,   i) {
    for (i = 1; i <= length(a) && substr(a, i, 1) == substr(b, i, 1); i++);
    return i - 1
  }
  BEGIN {
    n = split(files, list, "\n")
    for (i = 1; i <= n; i++) { exists[list[i]] = 1; byName[basename(list[i])] = byName[basename(list[i])] " " list[i] }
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
    # file:line:#include "name"
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
    name = rest; sub(/^[^"]*"/, "", name); sub(/".*$/, "", name)
    target = normal(dirname(file) "/" name)
    if (!(target in exists)) {
      m = split(substr(byName[basename(name)], 2), candidates, " ")
      if (m == 0) next  # not one of ours
      target = candidates[1]
      for (i = 2; i <= m; i++)
        if (common(candidates[i], file) > common(target, file)) target = candidates[i]
    }
    from = layer(file); to = layer(target)
    if (from == to || from == "other") next
    if ((" " allowed[from] " ") ~ (" " to " ")) next
    printf "%s:%s: includes %s: the %s layer may not include the %s layer\n", file, line, target, from, to
    broken++
  }
  END {
    if (broken) { printf "%d include(s) break the layer rules of docs/architecture.md\n", broken; exit 1 }
    print "include rules hold"
  }'
