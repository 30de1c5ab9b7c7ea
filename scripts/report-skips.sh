#!/usr/bin/env bash
# Prints every test the last ctest run in <build folder> skipped, with the reason the test gave
# (GTEST_SKIP() << reason), from the output ctest keeps: its summary names them but not why.
set -uo pipefail
log="${1:?usage: report-skips.sh <build folder>}/Testing/Temporary/LastTest.log"
[[ -f $log ]] || exit 0
awk '/: Skipped$/ { getline reason; next }
     /^\[  SKIPPED \] [^ ]+ \(/ { print "Skipped " $4 ": " reason; reason = "" }' "$log"
