#!/usr/bin/env bash
# The test scripts' shared parts, without running a build:
#  - tools/jobs.sh: KQ_JOBS sets the jobs of every build and ctest run (and
#    is passed on to the scripts and builds these call), nproc without it,
#    and anything but a whole number above zero stops the script;
#  - tools/stages.sh: each stage's time in the closing summary, and the
#    entries of a ctest run counted from its JUnit report, the skipped ones
#    apart from those run;
#  - tools/test-all.sh: the packages step is its first stage, and no build
#    or ctest run there or in tools/test-windows.sh and tools/run-example.sh
#    picks its own number of jobs.
#   tools/scripts_test.sh SCRATCH_DIR
set -u
tools=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: scripts_test.sh SCRATCH_DIR}
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# jobs VALUE ("-": unset): what tools/jobs.sh sets, as "JOBS KQ_JOBS
# CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL", or its message and
# status.
jobs() {
  (
    unset KQ_JOBS CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL
    [ "$1" = - ] || export KQ_JOBS=$1
    source "$tools/jobs.sh"
    # What a script it calls sees.
    bash -c 'echo "$0 $KQ_JOBS $CMAKE_BUILD_PARALLEL_LEVEL $CTEST_PARALLEL_LEVEL"' "$JOBS"
  ) 2>&1
}
cores=$(nproc)
while read -r given expected; do
  got=$(jobs "$given")
  [ "$got" = "$expected" ] || fail "KQ_JOBS=$given: '$got', expected '$expected'"
done <<EOF
3 3 3 3 3
1 1 1 1 1
- $cores $cores $cores $cores
EOF
for given in 0 -2 x 2x 1.5 '2 ' 07; do
  got=$(jobs "$given")
  status=$?
  if [ "$status" != 2 ] || [[ "$got" != "KQ_JOBS must be a whole number of jobs above zero, not '$given'" ]]; then
    fail "KQ_JOBS='$given': status $status, '$got' (expected a refusal)"
  fi
done
# An empty KQ_JOBS is as unset.
got=$(jobs "")
[ "$got" = "$cores $cores $cores $cores" ] || fail "KQ_JOBS='': '$got'"

# The stages and the summary, on a clock of our own: SECONDS goes on
# counting, so a loaded machine would move the figures between two lines.
junit() { # junit FILE TESTS SKIPPED DISABLED [NAME:SECONDS...]: ctest's report
  local file=$1 tests=$2 skipped=$3 disabled=$4 entry
  shift 4
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="Linux-c++"\n\ttests="%s"\n' "$tests"
    printf '\tfailures="0"\n\tdisabled="%s"\n\tskipped="%s"\n\thostname=""\n\ttime="0"\n\t>\n' "$disabled" "$skipped"
    for entry in "$@"; do
      printf '\t<testcase name="%s" classname="%s" time="%s" status="run">\n\t</testcase>\n' \
        "${entry%%:*}" "${entry%%:*}" "${entry#*:}"
    done
    printf '</testsuite>\n'
  } >"$file"
}
junit "$work/normal.xml" 1242 12 0 a.One:0.5 b.Two:25.34 c.Three:3
junit "$work/none.xml" 40 0 0 fuzz_one:12
junit "$work/disabled.xml" 10 1 2
printf 'not a report' >"$work/broken.xml"
out=$(
  set -euo pipefail
  source "$tools/stages.sh"
  clock=0
  stage_clock() { echo "$clock"; }
  stage "packages"
  clock=4
  stage "normal build"
  clock=100
  stage "normal build: tests"
  count_entries "normal build" "$work/normal.xml"
  count_entries "fuzz targets" "$work/none.xml"
  count_entries "with disabled ones" "$work/disabled.xml"
  count_entries "broken" "$work/broken.xml"
  count_entries "missing" "$work/missing.xml"
  clock=1500
  stage ""
  print_summary
) || fail "the stage functions failed: $out"
expected="== packages (at 0 s)
== normal build (at 4 s)
== normal build: tests (at 100 s)
== how long each stage took
    4 s  packages
   96 s  normal build
 1400 s  normal build: tests
== ctest entries run
normal build: 1,230 run (12 skipped), the longest 25.3 s (b.Two)
fuzz targets: 40 run (0 skipped), the longest 12.0 s (fuzz_one)
with disabled ones: 7 run (1 skipped, 2 disabled)"
if [ "$(printf '%s\n' "$out" | head -n 11)" != "$expected" ]; then
  fail "the stages and summary:"$'\n'"$out"$'\n'"expected:"$'\n'"$expected"
fi
# A report that cannot be read gives a line that says so, not a number and
# not a stop.
for name in broken missing; do
  line=$(printf '%s\n' "$out" | grep -E "^$name: ")
  case "$line" in
    "$name: no count (ctest's report $work/$name.xml: "*) ;;
    *) fail "the count of an unreadable report ($name): '$line'" ;;
  esac
done

# The scripts: the packages step is the first stage of tools/test-all.sh;
# every build and ctest run takes JOBS (or leaves the number to the
# exported CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL).
first_stage=$(grep -n '^stage ' "$tools/test-all.sh" | head -n1)
install_line=$(grep -n 'bash tools/install-packages.sh' "$tools/test-all.sh" | cut -d: -f1)
case "$first_stage" in
  *'stage "packages'*) [ "${first_stage%%:*}" -lt "$install_line" ] || fail "the packages stage starts after the install" ;;
  *) fail "the first stage of test-all.sh is not the packages: $first_stage" ;;
esac
for script in test-all.sh test-windows.sh run-example.sh; do
  grep -q '^ *source tools/jobs.sh' "$tools/$script" || fail "$script does not read tools/jobs.sh"
  if grep -n 'nproc\|-j *"\?[0-9]' "$tools/$script"; then
    fail "$script picks its own number of jobs (above)"
  fi
  if grep -nE 'cmake --build|(^|[^_[:alnum:]])ctest ' "$tools/$script" | grep -v '^[0-9]*: *#' |
    grep -v -- '-j "\$JOBS"'; then
    fail "$script builds or runs ctest without JOBS (above)"
  fi
done

[ "$failures" = 0 ] && echo "scripts: all checks passed"
exit $((failures > 0))
