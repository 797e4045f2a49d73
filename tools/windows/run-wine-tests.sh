#!/usr/bin/env bash
# Runs the tests of a Windows build under Wine through ctest, once each, as
# the Linux stages do: a failure or time-out fails the run, but for the
# failures that are Wine 8's own (docs/windows.md), each given one second
# run and listed at the end, so none passes unseen:
#  - the Wine server crashed while the test ran: tools/windows/wine-run.sh
#    saw it, runs the program once more on a new server and lists that run
#    in the file KQ_WINE_SECOND_RUNS names;
#  - the test printed GoogleTest's PASSED line (every test of the program
#    passed) and its process did not end before the time limit, or
#    GoogleTest could not start a death test's child (a new process that
#    did not finish its start):
#    tools/windows/wine_own_failures.py recognises them in ctest's output
#    and JUnit report, and only those tests are run again.
# A ctest run that stops before it runs any test (a test program that did
# not list its tests in time, say) fails the run, and the closing summary
# names the step and why.
# What a death test's parent and child said on standard error goes to a
# file of GoogleTest's in the Wine prefix's temporary folder until the
# parent reads it; a parent that ends before it does (killed at its time
# limit, say) leaves it there. Such files of this run, with something in
# them, are kept under <build>/Testing/wine-death-test-output and shown at
# the end.
# The logs stay under <build>/Testing (wine-ctest.log, wine-junit.xml, the
# same with -second for the second run, wine-second-runs.txt).
#   tools/windows/run-wine-tests.sh BUILD JOBS [ctest arguments...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
jobs=$2
shift 2
testing=$build/Testing
mkdir -p "$testing"
second=$testing/wine-second-runs.txt
: > "$second"
export KQ_WINE_SECOND_RUNS="$second"

run_ctest() # log, JUnit report, ctest arguments...: ctest's status
{
  local out=$1 junit=$2
  shift 2
  rm -f "$junit"
  (cd "$build" && ctest --no-tests=error --output-on-failure -j "$jobs" --timeout 300 --output-junit "$junit" "$@") \
    2>&1 | tee "$out"
}

# Why a ctest run (its log and what it is) stopped before any test, if it did.
stopped=""
note_stopped() # log, which run
{
  local reason
  reason=$(python3 "$here/wine_own_failures.py" stopped "$1")
  if [ -n "$reason" ]; then
    stopped="$stopped  $2: $reason"$'\n'
  fi
}

# GoogleTest's files of standard error in the prefix (GetTempFileName's
# "gte" files in the users' temporary folders); those of an earlier run go.
prefix=$(sed -n 's/^KQ_WINEPREFIX:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
prefix=${prefix:-$build/wineprefix}
# (capture_files [find action]: without one, their paths, a line each.)
capture_files() { find "$prefix/drive_c/users" -maxdepth 4 -type f -name 'gte*.tmp' "$@" 2>/dev/null; }
capture_files -delete
kept=$testing/wine-death-test-output
rm -rf "$kept"

status=0
first=0
run_ctest "$testing/wine-ctest.log" "$testing/wine-junit.xml" "$@" || first=$?
[ "$first" = 0 ] || note_stopped "$testing/wine-ctest.log" "the run of every test"
sorted=$(python3 "$here/wine_own_failures.py" classify "$testing/wine-ctest.log" "$testing/wine-junit.xml") || status=1
rerun=$(printf '%s\n' "$sorted" | sed -n 's/^rerun //p') # "NAME (WHY)"
failed=$(printf '%s\n' "$sorted" | sed -n 's/^fail //p')
if [ -n "$failed" ] || { [ "$first" != 0 ] && [ -z "$rerun" ]; }; then
  status=1 # (also when ctest failed without naming a test)
fi
if [ -n "$rerun" ]; then
  mapfile -t reruns <<< "$rerun"
  names=()
  for entry in "${reruns[@]}"; do
    names+=("${entry% (*)}")
  done
  echo "== A second run of the tests that failed as Wine itself fails"
  second_status=0
  run_ctest "$testing/wine-ctest-second.log" "$testing/wine-junit-second.xml" "$@" \
    -R "$(python3 "$here/wine_own_failures.py" regex "${names[@]}")" || second_status=$?
  if [ "$second_status" != 0 ]; then
    status=1
    note_stopped "$testing/wine-ctest-second.log" "the second run"
  fi
  printf '%s\n' "${reruns[@]}" >> "$second"
fi
if [ -s "$second" ]; then
  echo "== Tests given a second run under Wine (Wine's own failure; logs in $testing):"
  sed 's/^/  /' "$second"
fi
if [ -n "$failed" ]; then
  echo "== Tests that failed under Wine:"
  printf '%s\n' "$failed" | sed 's/^/  /'
fi
while read -r file; do
  if [ -s "$file" ]; then
    mkdir -p "$kept"
    mv "$file" "$kept/"
  fi
done < <(capture_files)
if [ -d "$kept" ]; then
  echo "== Standard error of death tests whose process ended before reading it (kept in $kept):"
  for file in "$kept"/*; do
    echo "-- $(basename "$file") ($(date -r "$file" +%T)):"
    head -n 40 "$file" | sed 's/^/  /'
  done
fi
if [ -n "$stopped" ]; then
  echo "== ctest stopped before it ran any test:"
  printf '%s' "$stopped"
fi
exit $status
