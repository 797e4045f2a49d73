#!/usr/bin/env bash
# The test scripts' shared parts, without running a build:
#  - tools/jobs.sh: KQ_JOBS sets the jobs of every build and ctest run (and
#    is passed on to the scripts and builds these call), nproc without it,
#    and anything but a whole number above zero stops the script;
#  - tools/stages.sh: each stage's time in the closing summary, and the
#    entries of a ctest run counted from its JUnit report, the skipped ones
#    apart from those run and each named with its reason;
#  - tools/test-all.sh: the packages step is its first stage, and no build
#    or ctest run there or in tools/test-windows.sh and tools/run-example.sh
#    picks its own number of jobs;
#  - tools/test-all.sh and tools/test-windows.sh run on copies with
#    stand-ins for cmake, ctest, ccache and the scripts they call: the
#    stages a run takes (all, or those chosen; the install stage alone
#    stops at once without a configured normal build), builds timed apart from
#    their tests, the compiler cache in every configure, every option and
#    test setting of the top CMakeLists.txt named by each configure of
#    tools/test-all.sh (the benchmarks on in the normal build), the normal
#    build configured and tested through paths whose names hold a space and
#    non-ASCII letters (with such a TMPDIR, as the install check has too),
#    every ctest run with a TMPDIR of its own where what it leaves fails its
#    stage, the test folders left out shown and summed up, the summary after
#    a failure or an interrupt naming the stage (an interrupt the command
#    under way alone saw included);
#  - tools/check-test-names.sh, called by both: a ctest name of the normal
#    or the Windows 64-bit build that holds the bytes of a structure fails
#    its stage, named;
#  - tools/windows/check-exports.sh: the system DLLs only the trader
#    library may import are refused to the market-data library;
#  - tools/check-missing-source.sh: a checkout of another owner (which git
#    refuses unless told it is safe) is checked all the same, and a folder
#    that is no checkout is skipped with git's own reason.
#   tools/scripts_test.sh SCRATCH_DIR
set -u
tools=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: scripts_test.sh SCRATCH_DIR}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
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

# The skipped entries of a ctest run, each with its reason, from its JUnit
# report as ctest writes it: GoogleTest's skip message (its lines joined;
# Windows line ends under Wine), else the last line the test printed (a
# script's skip status), else ctest's word for it; and at the summary's end
# what each failed entry printed: GoogleTest's failures, else its last
# lines.
cat >"$work/skips.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux-c++"
	tests="8"
	failures="3"
	disabled="0"
	skipped="4"
	hostname=""
	time="0"
	>
	<testcase name="event.Dispatcher.Passes" classname="event.Dispatcher.Passes" time="0.5" status="run">
		<system-out>[ RUN      ] Dispatcher.Passes
[       OK ] Dispatcher.Passes (1 ms)
</system-out>
	</testcase>
	<testcase name="event.DispatcherDeathTest.OffTheLoop" classname="event.DispatcherDeathTest.OffTheLoop" time="0.0069" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>Note: Google Test filter = DispatcherDeathTest.OffTheLoop
[==========] Running 1 test from 1 test suite.
[ RUN      ] DispatcherDeathTest.OffTheLoop
/src/tests/event/EventDispatcherTest.cpp:625: Skipped
checked in debug builds only
[  SKIPPED ] DispatcherDeathTest.OffTheLoop (0 ms)
[==========] 1 test from 1 test suite ran. (0 ms total)
</system-out>
	</testcase>
	<testcase name="sslnetwork.Schannel.Handshake" classname="sslnetwork.Schannel.Handshake" time="2.5" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] Schannel.Handshake&#13;
Z:/src/tests/sslnetwork/win/SchannelSessionTest.cpp:120: Skipped&#13;
the server did not start:&#13;
  openssl is missing&#13;
[  SKIPPED ] Schannel.Handshake (2 ms)&#13;
</system-out>
	</testcase>
	<testcase name="missing_source_stops_configure" classname="missing_source_stops_configure" time="0.1" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>not a git checkout: skipped
</system-out>
	</testcase>
	<testcase name="fixture_needed" classname="fixture_needed" time="0" status="notrun">
		<skipped message="Fixture dependency failed"/>
	</testcase>
	<testcase name="event.Dispatcher.Fails" classname="event.Dispatcher.Fails" time="1.0" status="fail">
		<failure message="Failed"/>
		<system-out>output line 1&#13;
output line 2&#13;
output line 3&#13;
output line 4&#13;
output line 5&#13;
output line 6&#13;
output line 7&#13;
output line 8&#13;
output line 9&#13;
output line 10&#13;
output line 11&#13;
output line 12&#13;
output line 13&#13;
output line 14&#13;
output line 15&#13;
output line 16&#13;
output line 17&#13;
output line 18&#13;
output line 19&#13;
output line 20&#13;
output line 21&#13;
output line 22&#13;
output line 23&#13;
output line 24&#13;
output line 25&#13;
output line 26&#13;
output line 27&#13;
output line 28&#13;
output line 29&#13;
output line 30&#13;

</system-out>
	</testcase>
	<testcase name="event.Dispatcher.Breaks" classname="event.Dispatcher.Breaks" time="1.0" status="fail">
		<failure message="Failed"/>
		<system-out>[ RUN      ] Dispatcher.Breaks
noise before
/src/tests/event/EventDispatcherTest.cpp:176: Failure&#13;
Expected: (a) != (b), actual: 1 vs 1&#13;
log line 1
log line 2
xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
noise after
[  FAILED  ] Dispatcher.Breaks (3 ms)
</system-out>
	</testcase>
	<testcase name="mingw_consumers" classname="mingw_consumers" time="1.0" status="fail">
		<failure message="Failed"/>
	</testcase>
</testsuite>
XML
out=$(
  set -euo pipefail
  source "$tools/stages.sh"
  count_entries "normal build" "$work/skips.xml"
  print_summary
) || fail "counting the sample report failed: $out"
# The failed entries' last lines (Windows line ends too) come at the end.
expected="normal build: 4 run (4 skipped, 3 failed), the longest 2.5 s (sslnetwork.Schannel.Handshake)
  skipped event.DispatcherDeathTest.OffTheLoop: checked in debug builds only
  skipped sslnetwork.Schannel.Handshake: the server did not start: openssl is missing
  skipped missing_source_stops_configure: not a git checkout: skipped
  skipped fixture_needed: Fixture dependency failed
== what each failed entry printed (its failures, else its last lines; the whole output is above, in ctest's)
-- normal build: event.Dispatcher.Fails (the last 25 of 30 lines)
  output line 6
  output line 7
  output line 8
  output line 9
  output line 10
  output line 11
  output line 12
  output line 13
  output line 14
  output line 15
  output line 16
  output line 17
  output line 18
  output line 19
  output line 20
  output line 21
  output line 22
  output line 23
  output line 24
  output line 25
  output line 26
  output line 27
  output line 28
  output line 29
  output line 30
-- normal build: event.Dispatcher.Breaks (GoogleTest's failures)
  /src/tests/event/EventDispatcherTest.cpp:176: Failure
  Expected: (a) != (b), actual: 1 vs 1
  log line 1
  log line 2
  xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx ...
  [  FAILED  ] Dispatcher.Breaks (3 ms)
-- normal build: mingw_consumers (all it printed)
  (nothing)"
got=$(printf '%s\n' "$out" | sed -n '/^== ctest entries run$/,$p' | tail -n +2)
[ "$got" = "$expected" ] || fail "the skipped entries and their reasons:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"

# tools/test-all.sh itself, on a copy of the scripts with stand-ins for
# cmake, ctest, ccache and the scripts it calls: which stages run, what a
# build's configure prints, the summary however the run ends. Every call
# and the run's output go, in their order, to one file.
# The copy's path holds no '$' (in a checkout whose path holds one, its
# runs' TMPDIRs would lie outside it: a case of its own below): where the
# scratch folder's does, it lies in TMPDIR, removed at the end.
tree=$work/tree
case "$work" in
  *'$'*)
    tree=$(mktemp -d)/tree
    trap 'rm -rf "$(dirname "$tree")"' EXIT
    ;;
esac
# (A run that chose its stages runs this test too: its choice is not ours.)
unset KQ_STAGES
mkdir -p "$tree/tools" "$work/bin" "$tree/build-tsan/tests"
cp "$tools/test-all.sh" "$tools/stages.sh" "$tools/jobs.sh" "$tools/configure.sh" "$tools/check-test-names.sh" \
  "$tree/tools/" 2>/dev/null
for suite in e2e userapi_engine userapi_md mdapi traderapi; do
  printf '#!/bin/sh\necho "call: test_%s $* TMPDIR=$TMPDIR" >>"$KQ_CALLS"\n' "$suite" >"$tree/build-tsan/tests/test_$suite"
  chmod +x "$tree/build-tsan/tests/test_$suite"
done
printf 'echo "call: install-packages"\n' >"$tree/tools/install-packages.sh"
printf 'echo "call: check-install $* (TMPDIR=$TMPDIR)"\n' >"$tree/tools/check-install.sh"
# The Windows script: its builds leave a folder out, its Wine run skips a test.
cat >"$tree/tools/test-windows.sh" <<'SH'
echo "call: test-windows $*"
mkdir -p build-win64/Testing
if [ "$1" = builds ]; then
  echo "Test folder tests/bench not built on Windows: the benchmarks are built on Linux only" >build-win64/test-folders-left-out.txt
else
  cp "$KQ_SAMPLE" build-win64/Testing/wine-junit.xml
fi
SH
# cmake: a configure says a few things, among them a folder left out, and
# fails when KQ_FAIL names its build ("configure DIR"); a build fails when
# KQ_FAIL is "build DIR".
cat >"$work/bin/cmake" <<'SH'
#!/bin/bash
echo "call: cmake $*" >>"$KQ_CALLS"
if [ "$1" = -S ]; then
  echo "configured in: $PWD" >>"$KQ_CALLS"
  mkdir -p "$4"
  echo "-- The CXX compiler identification is GNU 12.2.0"
  echo "-- Test folder tests/msvc not built on Linux: a project of its own"
  [ "$KQ_FAIL" != "configure $4" ] || { echo "CMake Error: no compiler here" >&2; exit 1; }
  echo "-- Generating done"
elif [ "$1" = --build ]; then
  [ "$KQ_FAIL" != "build $2" ] || exit 1
fi
exit 0
SH
# ctest: lists its tests (-N: KQ_NAMES, else one test); writes the sample
# report; fails (status 8) when KQ_FAIL is "ctest DIR"; is interrupted when KQ_FAIL is "interrupt DIR" (SIGINT to itself
# alone, the script not: status 130, as ninja and ctest end on Ctrl-C);
# leaves a folder in its TMPDIR when KQ_LEAVE names DIR; with KQ_HOLD set,
# notes its process and waits (KQ_HOLD_SECONDS, 30 by default), and says
# when SIGTERM ends it.
cat >"$work/bin/ctest" <<'SH'
#!/bin/bash
dir=$(basename "$PWD")
echo "call: ctest ($dir) $*" >>"$KQ_CALLS"
if [ "${1:-}" = -N ]; then
  # The list of the tests: KQ_NAMES's (a file), else one test's.
  if [ -n "${KQ_NAMES:-}" ]; then
    cat "$KQ_NAMES"
  else
    printf 'Test project %s\n  Test   #1: event.Dispatcher.Passes\n\nTotal Tests: 1\n' "$PWD"
  fi
  exit 0
fi
echo "tests run in: $PWD, TMPDIR=${TMPDIR:-}" >>"$KQ_CALLS"
[ -z "${TMPDIR:-}" ] || [ -d "$TMPDIR" ] || echo "tests run in: no folder $TMPDIR" >>"$KQ_CALLS"
while [ $# -gt 0 ]; do
  [ "$1" != --output-junit ] || { mkdir -p "$(dirname "$2")"; cp "$KQ_SAMPLE" "$2"; }
  shift
done
if [ -n "${KQ_HOLD:-}" ]; then
  sleep "${KQ_HOLD_SECONDS:-30}" &
  sleeper=$!
  trap 'echo "call: ctest ended by SIGTERM" >>"$KQ_CALLS"; kill "$sleeper" 2>/dev/null; exit 143' TERM
  echo $$ >"$KQ_HOLD"
  wait
fi
[ "${KQ_LEAVE:-}" != "$dir" ] || mkdir -p "$TMPDIR/kqtest-left/inside"
[ "${KQ_FAIL:-}" != "ctest $dir" ] || exit 8
if [ "${KQ_FAIL:-}" = "interrupt $dir" ]; then
  # (Where SIGINT is ignored, as it is in a background job, the status alone.)
  kill -INT $$
  exit 130
fi
exit 0
SH
printf '#!/bin/sh\nexit 0\n' >"$work/bin/ccache"
chmod +x "$work/bin/cmake" "$work/bin/ctest" "$work/bin/ccache"
# run_all CALLS_FILE [arguments...]: tools/test-all.sh on the copy (as
# KQ_VIA names it, if set); its status.
run_all() {
  local calls=$1
  shift
  rm -rf "$tree"/build "$tree"/build-asan "$tree"/build-fuzz "$tree"/build-win64 "$tree"/build-tsan/Testing
  # (KQ_CONFIGURED: a normal build configured before, as cmake leaves it.)
  if [ -n "${KQ_CONFIGURED:-}" ]; then
    mkdir -p "$tree/build"
    : >"$tree/build/CMakeCache.txt"
  fi
  : >"$calls"
  (
    export PATH="$work/bin:$PATH" KQ_CALLS=$calls KQ_SAMPLE=$work/skips.xml KQ_JOBS=2
    exec bash "${KQ_VIA:-$tree}/tools/test-all.sh" "$@" >>"$calls" 2>&1 </dev/null
  )
}
# in_order FILE PATTERN...: each (a line's start, fixed text) found after
# the one before.
in_order() {
  local file=$1 at=0 pattern line
  shift
  for pattern in "$@"; do
    line=$(tail -n +$((at + 1)) "$file" | grep -n -F -m1 -- "$pattern" | cut -d: -f1)
    if [ -z "$line" ]; then
      echo "'$pattern' (after line $at)"
      return 1
    fi
    at=$((at + line))
  done
}

# No stage named: every stage, each build through the compiler cache, the
# fuzz and the Windows builds timed apart from their tests; the normal build
# from the root as a link in build/ names it, whose name holds a space and
# non-ASCII letters.
normal_source="$tree/build/checkout ü é"
calls=$work/all.txt
KQ_FAIL="" run_all "$calls" || fail "the whole run with stand-ins failed: $(cat "$calls")"
where=$(in_order "$calls" "== packages" "call: install-packages" \
  "== normal build (at" "call: cmake -S $normal_source -B $normal_source/build -G Ninja" \
  "Test folder tests/msvc not built on Linux: a project" \
  "call: cmake --build $normal_source/build -j 2" "== normal build: tests" "call: ctest (build)" \
  "== installed tree" "call: check-install build" \
  "== AddressSanitizer + UndefinedBehaviorSanitizer build (at" "call: cmake -S . -B build-asan" \
  "== AddressSanitizer + UndefinedBehaviorSanitizer build: tests" "call: ctest (build-asan)" \
  "== ThreadSanitizer build (at" "call: cmake -S . -B build-tsan" "== ThreadSanitizer build: tests" \
  "call: ctest (build-tsan)" "== ThreadSanitizer build: threaded suites" "call: test_traderapi --gtest_repeat=3" \
  "== fuzz targets: build" "call: cmake -S . -B build-fuzz" "call: cmake --build build-fuzz" \
  "== fuzz targets: runs" "call: ctest (build-fuzz)" \
  "== Windows builds: both DLLs" "call: test-windows builds" "== Windows builds: the 64-bit tests" \
  "call: test-windows tests" \
  "== how long each stage took" "s  fuzz targets: build" "s  fuzz targets: runs" "s  Windows builds: both DLLs" \
  "s  Windows builds: the 64-bit tests" \
  "== ctest entries run" "normal build: 4 run (4 skipped, 3 failed)" \
  "  skipped event.DispatcherDeathTest.OffTheLoop: checked in debug builds only" \
  "Windows 64-bit build, under Wine: 4 run" "  skipped sslnetwork.Schannel.Handshake: the server did not start" \
  "== test folders left out of a build" "normal build: Test folder tests/msvc not built on Linux: a project of its own" \
  "Windows 64-bit build: Test folder tests/bench not built on Windows" "all tests passed") ||
  fail "the whole run: $where not in its place:"$'\n'"$(cat "$calls")"
# Only the folders left out are shown of a configure that works.
grep -q "compiler identification\|Generating done" "$calls" && fail "the configure's other lines are shown"
configures=$(grep -c "^call: cmake -S" "$calls")
[ "$configures" = 4 ] || fail "$configures configures, expected 4 (normal, asan, tsan, fuzz)"
grep "^call: cmake -S" "$calls" | grep -v -- "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache" &&
  fail "a build configured without the compiler cache (above)"
# Each configure names every option and test setting of the project, so
# that none comes from what a cache kept of an earlier configure.
settings=$(sed -n 's/^option(\(KQ_[A-Z_]*\) .*/\1/p;s/^set(\(KQ_[A-Z_]*\) .* CACHE .*/\1/p' "$tools/../CMakeLists.txt")
[ -n "$settings" ] || fail "no option found in CMakeLists.txt"
while read -r line; do
  for setting in $settings CMAKE_BUILD_TYPE; do
    case " $line " in
      *" -D$setting="* | *" \"-D$setting="*) ;;
      *) fail "a configure does not name $setting: $line" ;;
    esac
  done
done < <(grep "^call: cmake -S" "$calls")
grep -F "call: cmake -S $normal_source -B $normal_source/build " "$calls" | grep -q -- " -DKQ_BUILD_BENCH=ON " ||
  fail "the normal build does not build the benchmarks: $(grep -F "call: cmake -S $normal_source " "$calls")"
grep -q "== stages run" "$calls" && fail "a whole run lists its stages as chosen ones"
# That link is the root, and the normal build's tests run in build/ with a
# TMPDIR whose name holds a space and non-ASCII letters too; no configure
# and no test run is made in a folder reached through the link (CMake and
# ctest would map the root's paths into it over and over).
[ "$(cd "$normal_source" 2>/dev/null && pwd -P)" = "$(cd "$tree" && pwd -P)" ] ||
  fail "'$normal_source' is not a link to the root: $(ls -ld "$normal_source" 2>&1)"
normal_tests=$(grep -A1 "^call: ctest (build) " "$calls" | sed -n 's/^tests run in: //p')
# (TMPDIR named from the root, not through the link, whose name would
# lengthen every flow path the tests make.)
[ "$normal_tests" = "$tree/build, TMPDIR=$tree/build/temp ü é" ] ||
  fail "the normal build's tests run in '$normal_tests'"
grep -q "^tests run in: no folder" "$calls" && fail "a ctest run's TMPDIR is not there: $(cat "$calls")"
grep -F -e "configured in: $normal_source" -e "tests run in: $normal_source" "$calls" &&
  fail "a configure or a test run in a folder reached through the link (above)"

# Chosen stages, as arguments or in KQ_STAGES: those only, in their order.
calls=$work/chosen.txt
KQ_FAIL="" run_all "$calls" fuzz normal || fail "the run of two stages failed: $(cat "$calls")"
got=$(sed -n 's/^\(== .*\) (at [0-9]* s)$/\1/p; s/^call: \(cmake -S .* -B .*\) -G Ninja.*/\1/p; s/^call: \(ctest ([^)]*)\)\( -N\)\{0,1\}.*/\1\2/p; s/^call: \(test-windows\|check-install\).*/\1/p' "$calls")
expected="== packages (tools/install-packages.sh)
== normal build
cmake -S $normal_source -B $normal_source/build
== normal build: tests
ctest (build)
ctest (build) -N
== fuzz targets: build
cmake -S . -B build-fuzz
== fuzz targets: runs on their seed corpora
ctest (build-fuzz)"
[ "$got" = "$expected" ] || fail "stages 'fuzz normal':"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
grep -qx "== stages run: normal fuzz (of normal install asan tsan fuzz windows)" "$calls" ||
  fail "the summary does not name the stages run: $(cat "$calls")"
grep -qx "all tests of the stages run passed ([0-9]* s)" "$calls" || fail "the end of a run of chosen stages: $(tail -n 3 "$calls")"
calls=$work/chosen-env.txt
KQ_FAIL="" KQ_STAGES="windows" run_all "$calls" || fail "the run of KQ_STAGES=windows failed: $(cat "$calls")"
got=$(grep -c "^call: \(cmake\|ctest\|check-install\|test_\)" "$calls")
[ "$got" = 0 ] && grep -q "^call: test-windows tests" "$calls" || fail "KQ_STAGES=windows ran more or less: $(cat "$calls")"
calls=$work/unknown.txt
KQ_FAIL="" KQ_STAGES="normal nope" run_all "$calls"
status=$?
if [ "$status" != 2 ] || ! grep -q "no stage 'nope': the stages are normal install asan tsan fuzz windows" "$calls" ||
  grep -q "^call:" "$calls"; then
  fail "an unknown stage: status $status, $(cat "$calls")"
fi

# The install stage alone installs the normal build in build/ as it is:
# without a configured one there, the run stops before anything else and
# says what to run first; with one, it installs it.
calls=$work/install-alone.txt
KQ_FAIL="" run_all "$calls" install
status=$?
if [ "$status" != 2 ] || grep -q "^call:" "$calls" ||
  ! grep -qxF "the install stage installs the normal build in build/, which is not configured: run 'bash tools/test-all.sh normal' first, or both stages ('bash tools/test-all.sh normal install')" "$calls"; then
  fail "the install stage without a normal build: status $status, $(cat "$calls")"
fi
calls=$work/install-configured.txt
KQ_FAIL="" KQ_CONFIGURED=1 run_all "$calls" install || fail "the install stage on a configured build failed: $(cat "$calls")"
got=$(grep "^call:" "$calls" | tr '\n' ';')
[ "$got" = "call: install-packages;call: check-install build (TMPDIR=$tree/build/install temp ü é);" ] ||
  fail "the install stage on a configured build: $(cat "$calls")"

# A failure: the summary still comes, with the failed stage's time, the
# count of its ctest run and the last lines of its failed entries, and names
# the stage; nothing after it runs.
calls=$work/failed.txt
KQ_FAIL="ctest build-asan" run_all "$calls"
status=$?
where=$(in_order "$calls" "call: ctest (build-asan)" "== how long each stage took" \
  "s  AddressSanitizer + UndefinedBehaviorSanitizer build: tests (failed)" "== ctest entries run" \
  "AddressSanitizer build (each a whole test binary or a script): 4 run (4 skipped, 3 failed)" \
  "== what each failed entry printed" \
  "-- AddressSanitizer build (each a whole test binary or a script): event.Dispatcher.Fails (the last 25 of 30 lines)" \
  "  output line 30" "-- AddressSanitizer build (each a whole test binary or a script): mingw_consumers" \
  "the run stopped: the stage \"AddressSanitizer + UndefinedBehaviorSanitizer build: tests\" failed with exit status 8") ||
  fail "a failed ctest run: $where not in its place:"$'\n'"$(cat "$calls")"
[ "$status" = 8 ] || fail "a failed ctest run ends the run with status $status, not ctest's 8"
grep -q "build-tsan\|all tests passed" "$calls" && fail "the run went on after the failed stage: $(cat "$calls")"
# A configure that fails shows what it said.
calls=$work/failed-configure.txt
KQ_FAIL="configure $normal_source/build" run_all "$calls" normal
status=$?
where=$(in_order "$calls" "CMake Error: no compiler here" "configuring $normal_source/build failed" \
  "== how long each stage took" \
  "s  normal build (failed)" "the run stopped: the stage \"normal build\" failed with exit status 1") ||
  fail "a failed configure: $where not in its place:"$'\n'"$(cat "$calls")"
[ "$status" = 1 ] || fail "a failed configure ends the run with status $status"

# An interrupt (SIGTERM; SIGINT alike, which a background job here cannot
# be sent): the summary names the stage under way.
# held_run CALLS_FILE HOLD_FILE SECONDS: the copy's normal stage started in
# the background (run: its job) with the stand-in ctest holding for SECONDS;
# once it holds, held is its process and script the script's shell (the
# nearest process above it that runs tools/test-all.sh), or empty.
held_run() {
  rm -f "$2"
  KQ_FAIL="" KQ_HOLD=$2 KQ_HOLD_SECONDS=$3 run_all "$1" normal &
  run=$!
  for _ in $(seq 300); do
    [ -s "$2" ] && break
    sleep 0.1
  done
  held=$(cat "$2" 2>/dev/null)
  script=$held
  while [ -n "$script" ] && [ "$script" -gt 1 ] && ! tr '\0' ' ' <"/proc/$script/cmdline" | grep -q "tools/test-all.sh"; do
    script=$(cut -d')' -f2 "/proc/$script/stat" | awk '{print $2}')
  done
  [ -n "$script" ] && [ "$script" -gt 1 ] || script=""
}
calls=$work/interrupted.txt
hold=$work/hold.pid
held_run "$calls" "$hold" 30
# The script, then ctest.
[ -n "$script" ] && kill -TERM "$script"
[ -s "$hold" ] && kill -TERM "$(cat "$hold")" 2>/dev/null
wait "$run"
status=$?
where=$(in_order "$calls" "call: ctest (build)" "== how long each stage took" "s  normal build: tests (SIGTERM)" \
  "the run was interrupted (SIGTERM) in the stage \"normal build: tests\"") ||
  fail "an interrupted run: $where not in its place:"$'\n'"$(cat "$calls")"
[ "$status" = 143 ] || fail "an interrupted run ends with status $status, not 143"

# SIGTERM to the script alone, while ctest runs (here for ten minutes):
# the script passes it on to ctest's process group at once, waits for its
# end, and gives its summary. (A wait of a minute for that.)
calls=$work/interrupted-at-once.txt
held_run "$calls" "$work/hold-long.pid" 600
if [ -n "$script" ]; then
  kill -TERM "$script"
else
  fail "no test-all.sh above the stand-in ctest ($held)"
fi
for _ in $(seq 600); do
  kill -0 "$run" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$run" 2>/dev/null; then
  fail "SIGTERM to test-all.sh did not end it within a minute while ctest ran"
  [ -z "$held" ] || kill -TERM "$held" 2>/dev/null
fi
wait "$run"
status=$?
where=$(in_order "$calls" "call: ctest (build)" "call: ctest ended by SIGTERM" "== how long each stage took" \
  "s  normal build: tests (SIGTERM)" "the run was interrupted (SIGTERM) in the stage \"normal build: tests\"") ||
  fail "a run sent SIGTERM while ctest ran: $where not in its place:"$'\n'"$(cat "$calls")"
[ "$status" = 143 ] || fail "a run sent SIGTERM while ctest ran ends with status $status, not 143"
[ -n "$held" ] && kill -0 "$held" 2>/dev/null && fail "the stand-in ctest runs on after the script's end" &&
  kill -TERM "$held"

# Ctrl-C reaches the command under way, which ends with 130 (ninja, ctest)
# and may stop the script (set -e) before its own trap runs: here only the
# stand-in ctest is interrupted. The summary says so, not a failure, and
# the run ends with 130.
calls=$work/interrupted-child.txt
KQ_FAIL="interrupt build" run_all "$calls" normal install
status=$?
where=$(in_order "$calls" "call: ctest (build)" "== how long each stage took" "s  normal build: tests (SIGINT)" \
  "the run was interrupted (SIGINT) in the stage \"normal build: tests\"") ||
  fail "a run whose ctest was interrupted: $where not in its place:"$'\n'"$(cat "$calls")"
[ "$status" = 130 ] || fail "a run whose ctest was interrupted ends with status $status, not 130"
grep -q "failed with exit status\|^call: check-install" "$calls" &&
  fail "a run whose ctest was interrupted went on or said a failure: $(cat "$calls")"

# Every ctest run has a TMPDIR of its own and leaves nothing there: what a
# run left fails its stage, named (at the summary's end too), and nothing
# after it runs.
calls=$work/left-in-tmpdir.txt
KQ_FAIL="" KQ_LEAVE=build-asan run_all "$calls" asan tsan
status=$?
where=$(in_order "$calls" "call: ctest (build-asan)" \
  "AddressSanitizer build: the tests left files in their TMPDIR ($tree/build-asan/Testing/temp):" "  kqtest-left" \
  "  kqtest-left/inside" "== how long each stage took" \
  "s  AddressSanitizer + UndefinedBehaviorSanitizer build: tests (failed)" "== what each failed entry printed" \
  "-- AddressSanitizer build: the tests left files in their TMPDIR ($tree/build-asan/Testing/temp):" \
  "  kqtest-left" \
  "the run stopped: the stage \"AddressSanitizer + UndefinedBehaviorSanitizer build: tests\" failed with exit status 1") ||
  fail "a run that left files in its TMPDIR: $where not in its place:"$'\n'"$(cat "$calls")"
[ "$status" = 1 ] || fail "a run that left files in its TMPDIR ends with status $status, not 1"
grep -q "call: cmake -S . -B build-tsan" "$calls" && fail "the run went on after files were left: $(cat "$calls")"
tmpdirs=$(sed -n 's/^tests run in: //p' "$work/all.txt")
for build in build-asan build-tsan build-fuzz; do
  printf '%s\n' "$tmpdirs" | grep -qxF "$tree/$build, TMPDIR=$tree/$build/Testing/temp" ||
    fail "the tests of $build do not run with a TMPDIR of their own: $tmpdirs"
done
grep -q "^call: test_.* TMPDIR=$tree/build-tsan/Testing/temp$" "$work/all.txt" ||
  fail "the repeated ThreadSanitizer suites run without their TMPDIR: $(grep '^call: test_' "$work/all.txt")"
# A checkout whose path holds a '$', which the libraries read in a flow path
# as a separator: the runs' TMPDIRs lie outside it, in a folder of the
# system's temporary folder, removed at the run's end.
via="$(dirname "$tree")/via \$HOME \$"
ln -sfnT "$tree" "$via"
calls=$work/dollar.txt
KQ_FAIL="" KQ_CONFIGURED=1 KQ_VIA=$via run_all "$calls" normal install asan ||
  fail "the run in a checkout whose path holds a '\$' failed: $(cat "$calls")"
tmpdirs=$(sed -n 's/^tests run in: .*, TMPDIR=//p; s/^call: check-install .*(TMPDIR=\(.*\))$/\1/p' "$calls")
[ "$(printf '%s\n' "$tmpdirs" | sed 's|.*/\(build[^/]*/\)|\1|')" = "build/temp ü é
build/install temp ü é
build-asan/Testing/temp" ] || fail "the TMPDIRs of a run in a checkout whose path holds a '\$': $tmpdirs"
while read -r dir; do
  case "$dir" in
    *'$'* | "$tree"/* | "$via"/*) fail "a run in a checkout whose path holds a '\$' has the TMPDIR '$dir'" ;;
  esac
  [ ! -e "$dir" ] || fail "the TMPDIR '$dir' of a run in a checkout whose path holds a '\$' is left"
done <<<"$tmpdirs"
# There, a system's temporary folder that is not there stops the run before
# any stage, and says so (not a failure of the packages stage).
calls=$work/dollar-no-tmpdir.txt
TMPDIR="$work/no such folder" KQ_FAIL="" KQ_VIA=$via run_all "$calls" normal
status=$?
[ "$status" = 2 ] || fail "a run in a checkout whose path holds a '\$' without a temporary folder ends with $status"
grep -qF "the checkout's path holds a '\$', so the tests' temporary folders go in the system's temporary folder (TMPDIR=$work/no such folder), where none could be made: mktemp: " "$calls" ||
  fail "a run in a checkout whose path holds a '\$' without a temporary folder: $(cat "$calls")"
grep -q "^call:\|packages" "$calls" && fail "a run without its temporary folder began its stages: $(cat "$calls")"
rm -f "$via"

# tools/test-windows.sh, on a copy with stand-ins for what it calls: its
# builds (the compiler cache, the folders left out shown) apart from its
# Wine run, and a failed step that stops it.
wtree=$work/wtree
mkdir -p "$wtree/tools/windows"
cp "$tools/test-windows.sh" "$tools/jobs.sh" "$tools/configure.sh" "$tools/check-test-names.sh" "$wtree/tools/"
printf 'echo "call: install-packages"\n' >"$wtree/tools/install-packages.sh"
for step in windows/check-exports.sh windows/check-consumers.sh windows/run-wine-tests.sh windows/socks-servers.sh; do
  printf '#!/bin/bash\necho "call: %s $*" >>"$KQ_CALLS"\n[ "$KQ_FAIL" != "%s $1" ]\n' "$step" "$step" >"$wtree/tools/$step"
  chmod +x "$wtree/tools/$step"
done
printf 'import os, sys\nprint("call: check-conventions", *sys.argv[1:], file=open(os.environ["KQ_CALLS"], "a"))\n' \
  >"$wtree/tools/windows/check-conventions.py"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineserver"
chmod +x "$work/bin/wineserver"
# run_windows CALLS_FILE [builds|tests]: the copy of tools/test-windows.sh; its status.
run_windows() {
  local calls=$1
  shift
  rm -rf "$wtree"/build-*
  # (The tests alone run on the 64-bit build made before.)
  [ "${1:-}" != tests ] || mkdir -p "$wtree/build-win64"
  : >"$calls"
  (
    export PATH="$work/bin:$PATH" KQ_CALLS=$calls KQ_JOBS=2
    exec bash "$wtree/tools/test-windows.sh" "$@" >>"$calls" 2>&1 </dev/null
  )
}
calls=$work/windows-builds.txt
KQ_FAIL="" run_windows "$calls" builds || fail "the Windows builds with stand-ins failed: $(cat "$calls")"
where=$(in_order "$calls" "call: install-packages" "call: cmake -S . -B build-win32" "call: windows/check-exports.sh build-win32" \
  "call: check-conventions build-win32" "call: cmake -S . -B build-example" \
  "call: cmake -S $wtree/build-win64/checkout ü é -B $wtree/build-win64/checkout ü é/build-win64 -G Ninja" \
  "Test folder tests/msvc not built on Linux: a project of its own" "call: windows/check-exports.sh build-win64" \
  "call: cmake --install build-win64") || fail "the Windows builds: $where not in its place:"$'\n'"$(cat "$calls")"
grep -q "run-wine-tests\|socks-servers" "$calls" && fail "the Windows builds ran the tests: $(cat "$calls")"
grep "^call: cmake -S" "$calls" | grep -v -- "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache" &&
  fail "a Windows build configured without the compiler cache (above)"
[ -s "$wtree/build-win64/test-folders-left-out.txt" ] || fail "the Windows 64-bit build keeps no list of the folders left out"
# The 64-bit build (its tests) is configured through a link whose name holds
# a space and non-ASCII letters, its Wine prefix named through it too.
[ "$(readlink "$wtree/build-win64/checkout ü é")" = "$wtree" ] ||
  fail "build-win64/checkout ü é is not a link to the checkout: $(ls -l "$wtree/build-win64")"
grep -qF -- "-DKQ_WINEPREFIX=$wtree/build-win64/checkout ü é/build-win64/wineprefix" "$calls" ||
  fail "the Windows 64-bit build's Wine prefix is not named through the link: $(grep '^call: cmake -S' "$calls")"
calls=$work/windows-tests.txt
KQ_FAIL="" run_windows "$calls" tests || fail "the Wine run with stand-ins failed: $(cat "$calls")"
where=$(in_order "$calls" "call: windows/run-wine-tests.sh build-win64 4" "call: windows/socks-servers.sh stop") ||
  fail "the Wine run: $where not in its place:"$'\n'"$(cat "$calls")"
grep -q "^call: \(cmake\|install-packages\|windows/check\)" "$calls" && fail "the Wine run built: $(cat "$calls")"
# The test names of the normal build and, after its Wine run, of the
# Windows 64-bit build: a name that holds the bytes of a structure (a test
# table's parameter without a printer) fails the stage, named.
printf '%s\n' "Test project /x" "  Test   #1: event.Dispatcher.Passes" \
  "  Test   #2: socksnetwork.Cases/Socks5RefusalSaid.NamesTheFrontAskedFor/16-byte object <D8-32 2B-13 CA-55 00-00>" \
  "  Test   #3: network.Table/ServiceNameMask.Masks/\"tcp://10.0.0.1:17001\"" "" "Total Tests: 3" >"$work/names.txt"
grep -q "^call: ctest (build) -N$" "$work/all.txt" || fail "the normal build's test names are not checked: $(cat "$work/all.txt")"
grep -q "^call: ctest (build-win64) -N$" "$work/windows-tests.txt" ||
  fail "the Windows build's test names are not checked: $(cat "$work/windows-tests.txt")"
calls=$work/names-normal.txt
KQ_FAIL="" KQ_NAMES=$work/names.txt run_all "$calls" normal install
status=$?
where=$(in_order "$calls" "call: ctest (build) -N" "ctest names in build that hold the bytes of a structure" \
  "  socksnetwork.Cases/Socks5RefusalSaid.NamesTheFrontAskedFor/16-byte object <D8-32 2B-13 CA-55 00-00>" \
  "s  normal build: tests (failed)" "the run stopped: the stage \"normal build: tests\" failed with exit status 1") ||
  fail "a normal build whose test names hold a structure's bytes: $where not in its place:"$'\n'"$(cat "$calls")"
[ "$status" = 1 ] || fail "a normal build whose test names hold a structure's bytes ends with status $status"
grep -q "ServiceNameMask\|^call: check-install" "$calls" && fail "a readable name was refused, or the run went on: $(cat "$calls")"
calls=$work/names-windows.txt
KQ_FAIL="" KQ_NAMES=$work/names.txt run_windows "$calls" tests
status=$?
where=$(in_order "$calls" "call: windows/run-wine-tests.sh build-win64 4" "call: ctest (build-win64) -N" \
  "ctest names in build-win64 that hold the bytes of a structure" \
  "  socksnetwork.Cases/Socks5RefusalSaid.NamesTheFrontAskedFor/16-byte object <D8-32 2B-13 CA-55 00-00>" \
  "call: windows/socks-servers.sh stop") ||
  fail "a Windows build whose test names hold a structure's bytes: $where not in its place:"$'\n'"$(cat "$calls")"
[ "$status" != 0 ] || fail "a Windows build whose test names hold a structure's bytes passed"

calls=$work/windows-failed.txt
KQ_FAIL="windows/check-exports.sh build-win32" run_windows "$calls"
status=$?
[ "$status" != 0 ] || fail "a failed export check did not fail the Windows script"
grep -q "build-win64\|run-wine-tests" "$calls" && fail "the Windows script went on after a failed step: $(cat "$calls")"

# tools/windows/check-exports.sh on DLLs whose import tables list the
# trader library's own system DLLs (a stand-in objdump prints them, for
# both): the trader DLL may import them, the market-data DLL none of them.
ebuild=$work/exports-build
ebin=$work/exports-bin
mkdir -p "$ebuild" "$ebin"
for name in kaviquarntraderapi_se kaviquarnmduserapi_se; do
  for file in "$name.dll" "$name.dll.a" "$name.lib" "$name.lib.def"; do
    printf 'EXPORTS\n' >"$ebuild/$file"
  done
done
cat >"$ebin/x86_64-w64-mingw32-objdump" <<'SH'
#!/bin/sh
case "$1" in
  -f) echo "file format pei-x86-64" ;;
  -p) printf 'The Import Tables\n\tDLL Name: KERNEL32.dll\n\tDLL Name: Secur32.dll\n\tDLL Name: CRYPT32.dll\n\tDLL Name: NETAPI32.dll\n\tDLL Name: WS2_32.dll\n' ;;
esac
SH
printf '#!/bin/sh\nexit 0\n' >"$ebin/llvm-nm"
chmod +x "$ebin/x86_64-w64-mingw32-objdump" "$ebin/llvm-nm"
exports=$(PATH="$ebin:$PATH" sh "$tools/windows/check-exports.sh" "$ebuild" 2>&1)
for dll in Secur32.dll CRYPT32.dll NETAPI32.dll; do
  printf '%s\n' "$exports" | grep -q "^FAIL kaviquarnmduserapi_se: imports $dll," ||
    fail "check-exports.sh lets the market-data DLL import $dll:"$'\n'"$exports"
  printf '%s\n' "$exports" | grep -q "^FAIL kaviquarntraderapi_se: imports $dll," &&
    fail "check-exports.sh refuses the trader DLL's $dll:"$'\n'"$exports"
done
printf '%s\n' "$exports" | grep -q "imports \(KERNEL32\|WS2_32\)" &&
  fail "check-exports.sh refuses an import both DLLs may have:"$'\n'"$exports"

# tools/check-missing-source.sh on a checkout of another owner, which git
# refuses ("dubious ownership", root running on a user's clone) unless
# safe.directory names it: a stand-in git answers so, and runs git itself
# otherwise. The check lists and copies the tracked files all the same (the
# stand-in cmake, failing the first configure, stops it there); a folder
# that is no checkout is skipped with git's own reason.
real_git=$(command -v git)
if [ -z "$real_git" ]; then
  echo "(no git here: the check of a checkout of another owner is left out)"
else
  owned="$work/owned by another é"
  gbin=$work/git-bin
  mkdir -p "$owned/sub" "$gbin" "$work/not a checkout"
  echo "tracked" >"$owned/sub/tracked.txt"
  (cd "$owned" && "$real_git" init -q . && "$real_git" add sub/tracked.txt) || fail "no repository made in $owned"
  # (The stand-in is given the paths in its environment, KQ_REAL_GIT and
  # KQ_OWNED: never as part of its text.)
  cat >"$gbin/git" <<'SH'
#!/bin/bash
dir=. safe=""
for ((i = 1; i < $#; i++)); do
  next=$((i + 1))
  case "${!i}" in
    -C) dir=${!next} ;;
    -c) case "${!next}" in safe.directory=*) safe=${!next#safe.directory=} ;; esac ;;
  esac
done
top=$(cd "$dir" 2>/dev/null && pwd -P)
if [ "$top" = "$KQ_OWNED" ] && [ "$safe" != "$KQ_OWNED" ]; then
  printf "fatal: detected dubious ownership in repository at '%s'\n" "$KQ_OWNED" >&2
  printf "To add an exception for this directory, call:\n\n\tgit config --global --add safe.directory '%s'\n" \
    "$KQ_OWNED" >&2
  exit 128
fi
exec "$KQ_REAL_GIT" "$@"
SH
  chmod +x "$gbin/git"
  # missing_source FOLDER: the check's output and status ("status N" last).
  missing_source() {
    (
      export PATH="$gbin:$work/bin:$PATH" KQ_CALLS=$work/missing-source-calls.txt GIT_CEILING_DIRECTORIES=$work
      KQ_REAL_GIT=$real_git KQ_OWNED=$(cd "$owned" && pwd -P)
      export KQ_REAL_GIT KQ_OWNED
      export KQ_FAIL="configure $work/missing-source/build"
      bash "$tools/check-missing-source.sh" "$1" "$work/missing-source" 2>&1
      echo "status $?"
    )
  }
  got=$(missing_source "$owned")
  case "$got" in
    *"FAIL: the untouched copy does not configure"*"status 1") ;;
    *) fail "check-missing-source.sh on a checkout of another owner did not reach the configure:"$'\n'"$got" ;;
  esac
  [ -f "$work/missing-source/src/sub/tracked.txt" ] ||
    fail "check-missing-source.sh did not copy the tracked file of a checkout of another owner:"$'\n'"$got"
  got=$(missing_source "$work/not a checkout")
  case "$got" in
    *"not a git checkout (git: fatal: not a git repository"*"): skipped"$'\n'"status 77") ;;
    *) fail "check-missing-source.sh outside a checkout does not skip with git's reason:"$'\n'"$got" ;;
  esac
fi

[ "$failures" = 0 ] && echo "scripts: all checks passed"
exit $((failures > 0))
