#!/usr/bin/env bash
# Runs the tests of a Windows build under Wine through ctest, once each, as
# the Linux stages do: a failure or time-out fails the run, with two
# exceptions that are Wine 8's own (docs/windows.md), each given one second
# run and listed at the end, so none passes unseen:
#  - the Wine server crashed while the test ran: tools/windows/wine-run.sh
#    saw it, runs the program once more on a new server and lists that run
#    in the file KQ_WINE_SECOND_RUNS names;
#  - the test printed GoogleTest's PASSED line (every test of the program
#    passed) and its process did not end before the time limit:
#    tools/windows/wine_own_failures.py recognises it in ctest's output and
#    JUnit report, and only those tests are run again.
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

status=0
first=0
run_ctest "$testing/wine-ctest.log" "$testing/wine-junit.xml" "$@" || first=$?
sorted=$(python3 "$here/wine_own_failures.py" classify "$testing/wine-ctest.log" "$testing/wine-junit.xml") || status=1
rerun=$(printf '%s\n' "$sorted" | sed -n 's/^rerun //p')
failed=$(printf '%s\n' "$sorted" | sed -n 's/^fail //p')
if [ -n "$failed" ] || { [ "$first" != 0 ] && [ -z "$rerun" ]; }; then
  status=1 # (also when ctest failed without naming a test)
fi
if [ -n "$rerun" ]; then
  mapfile -t names <<< "$rerun"
  echo "== A second run of the tests that passed and then did not end under Wine"
  run_ctest "$testing/wine-ctest-second.log" "$testing/wine-junit-second.xml" "$@" \
    -R "$(python3 "$here/wine_own_failures.py" regex "${names[@]}")" || status=1
  for name in "${names[@]}"; do
    echo "$name (passed, then did not end)" >> "$second"
  done
fi
if [ -s "$second" ]; then
  echo "== Tests given a second run under Wine (Wine's own failure; logs in $testing):"
  sed 's/^/  /' "$second"
fi
if [ -n "$failed" ]; then
  echo "== Tests that failed under Wine:"
  printf '%s\n' "$failed" | sed 's/^/  /'
fi
exit $status
