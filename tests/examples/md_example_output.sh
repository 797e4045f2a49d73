#!/usr/bin/env bash
# Checks the output of the example market-data application: an instrument
# subscribed, each instrument's first record printed as its full record and
# the later ones as its updates, numbered from 1, at least MIN updates in
# all, and a last line that says it finished with as many updates as it
# printed ("done: N updates received"). Arguments: the output file and MIN.
set -euo pipefail
out=$1
min=$2
grep -q "^subscribed " "$out" || { echo "no instrument subscribed"; exit 1; }
awk -v min="$min" '
  { sub(/\r$/, ""); last = $0 }
  / full record: / { if ($1 in count) { print "a second full record: " $0; bad = 1 } count[$1] = 0; next }
  / update [0-9]+: / {
    n = $3; sub(":", "", n)
    if (!($1 in count)) { print "an update before the full record: " $0; bad = 1 }
    else if (n != count[$1] + 1) { print "update " n " after update " count[$1] ": " $0; bad = 1 }
    count[$1] = n; updates++
  }
  END {
    if (updates < min) { print updates + 0 " updates, fewer than " min; bad = 1 }
    if (last != "done: " updates + 0 " updates received") {
      print "the last line is not \"done: " updates + 0 " updates received\": " last; bad = 1
    }
    exit bad
  }' "$out"
