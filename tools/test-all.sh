#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, as root), builds the
# project three ways (normal, AddressSanitizer + UndefinedBehaviorSanitizer,
# ThreadSanitizer) and runs every test in each build, then the fuzz targets,
# then the Windows builds and their tests under Wine (tools/test-windows.sh).
#   tools/test-all.sh [STAGE...]
# Without a stage (nor KQ_STAGES), every stage runs. Otherwise only the
# stages named (after the packages, which always come first), in their
# order: normal (the normal build and its tests), install (the installed
# tree, on the normal build as it is), asan, tsan, fuzz, windows.
set -euo pipefail
cd "$(dirname "$0")/.."

# KQ_JOBS jobs at once in every build and ctest run (tools/jobs.sh: by
# default the processors this process may use).
source tools/jobs.sh
source tools/stages.sh
source tools/configure.sh
choose_stages "normal install asan tsan fuzz windows" "$@"
# The install stage without the normal one installs build/ as an earlier run
# left it: none there stops the run before anything else, with what to run.
if stage_chosen install && ! stage_chosen normal && [ ! -f build/CMakeCache.txt ]; then
  echo "the install stage installs the normal build in build/, which is not configured:" \
    "run 'bash tools/test-all.sh normal' first, or both stages ('bash tools/test-all.sh normal install')" >&2
  exit 2
fi
# The TMPDIRs of the ctest runs (below) lie in the checkout, but for a
# checkout whose path holds a '$': there in a folder made for the run in the
# system's temporary folder, and a run that cannot make it stops here and
# says why.
tests_root=$PWD
case "$PWD" in
  *'$'*)
    if ! tests_root=$(mktemp -d 2>&1); then
      echo "the checkout's path holds a '\$', so the tests' temporary folders go in the system's temporary folder" \
        "(TMPDIR=${TMPDIR:-/tmp}), where none could be made: $tests_root" >&2
      exit 2
    fi
    ;;
esac
# The closing summary comes however the run ends.
summary_at_exit

stage "packages (tools/install-packages.sh)"
PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev python3 libssl-dev openssl libgtest-dev libgmock-dev libbenchmark-dev dante-server microsocks pkgconf qemu-user"
bash tools/install-packages.sh $PACKAGES

# build TITLE BUILD [cmake arguments...]: configures (tools/configure.sh)
# and builds the whole of BUILD; build_from TITLE SOURCE BUILD [...]: the
# same from the source root as SOURCE names it.
build() {
  local title=$1
  shift
  build_from "$title" . "$@"
}
build_from() {
  local title=$1 source=$2 dir=$3
  shift 3
  configure_from "$source" "$dir" "$@"
  count_left_out "$title" "$dir"
  in_own_group cmake --build "$dir" -j "$JOBS"
}
# run_ctest TITLE BUILD [ctest arguments...]: the build's tests, JOBS entries
# side by side, with their JUnit report (BUILD/Testing/junit.xml) for the
# count, which is taken whether they pass or not (a run that wrote none
# leaves no report of an earlier run to be counted). Builds and ctest runs
# run in a process group of their own, which an interrupt of the script
# ends at once (in_own_group, tools/stages.sh).
run_ctest() {
  local title=$1 dir=$2 status=0
  shift 2
  rm -f "$dir/Testing/junit.xml"
  in_own_group run_in "$dir" ctest --no-tests=error --output-on-failure -j "$JOBS" \
    --output-junit "$PWD/$dir/Testing/junit.xml" "$@" || status=$?
  count_entries "$title" "$dir/Testing/junit.xml"
  return "$status"
}
# Every Linux ctest run has a TMPDIR of its own, emptied before it, and
# leaves nothing there: the tests, the programs they start and a death
# test's children remove what they make (the test kit's folders follow
# TMPDIR). fresh_tmpdir DIR empties it; tmpdir_left TITLE DIR fails the
# stage when the run left anything there, and names what (the first 20
# files and folders, at the end of the summary too).
# The TMPDIRs lie in the checkout (tests_root: build/temp ü é for the normal
# build, BUILD/Testing/temp for the others, build/install temp ü é for the
# install check), but for a checkout whose path holds a '$': the libraries
# read a '$' in a flow path as a separator (docs/api.md), so there they lie
# in a folder of the system's temporary folder made for the run, removed at
# its end (kept, with what the tests left, when the run stops); it is made
# before the first stage (tests_root).
fresh_tmpdir() {
  rm -rf "$1"
  mkdir -p "$1"
}
tmpdir_left() {
  local title=$1 dir=$2 left
  left=$(cd "$dir" && find . -mindepth 1 -maxdepth 2 | sed 's|^\./||' | sort | sed -n '1,20p')
  [ -n "$left" ] || return 0
  left="the tests left files in their TMPDIR ($dir):"$'\n'"$(printf '%s\n' "$left" | sed 's/^/  /')"
  echo "$title: $left"
  failed_output+=("-- $title: $left")
  return 1
}

# Every configure names each of the project's options and test settings
# (the top CMakeLists.txt), so that none is taken from what a cache kept of
# an earlier configure (a -DKQ_BUILD_BENCH=OFF given to build/ by hand would
# otherwise leave the benchmarks out without a word).
# Every build compiles each test binary's sources in batches
# (KQ_UNITY_TESTS). The normal build runs each test in a process of its own;
# the sanitizer builds run each test binary whole (KQ_TEST_WHOLE: a
# sanitizer's start is paid once a binary, not once a test), so that state
# one test leaves behind also meets the next one there.
# The normal build is configured, built and tested through paths whose
# names hold a space and non-ASCII letters, as a user's checkout, build
# folder and temporary folder may be named: the source root as a link in
# build/ names it ("build/checkout ü é", to the root), the build folder as
# "build/checkout ü é/build" (build/ itself), the tests' TMPDIR a folder
# "temp ü é" in it (the other builds' is BUILD/Testing/temp). CMake keeps
# the paths as given, so every entry is given them: its programs, its
# scripts, the files its shell lines name. build/ stays where users, the
# README, the installed tree's stage and the Windows stage find it. (No
# shell enters the link: CMake and ctest, run in a folder reached through a
# link that lies inside its own target, would map the root's paths into it
# over and over.)
if stage_chosen normal; then
  stage "normal build"
  mkdir -p build
  ln -sfnT "$PWD" "build/checkout ü é"
  checkout="$PWD/build/checkout ü é"
  build_from "normal build" "$checkout" "$checkout/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_TESTS=ON \
    -DKQ_BUILD_BENCH=ON -DKQ_WERROR=ON -DKQ_UNITY_TESTS=ON -DKQ_TEST_WHOLE=OFF -DKQ_TEST_FOLDERS_LEFT_OUT= -DKQ_FUZZ=OFF \
    -DKQ_SANITIZE=
  stage "normal build: tests"
  # (Its TMPDIR is named from the checkout, not through the link, whose
  # name would lengthen every flow path in it: the examples' flow files in
  # TMPDIR/kq.XXXXXX/ must stay within a flow path's 200 bytes.)
  normal_tmpdir="$tests_root/build/temp ü é"
  fresh_tmpdir "$normal_tmpdir"
  TMPDIR="$normal_tmpdir" run_ctest "normal build" build
  tmpdir_left "normal build" "$normal_tmpdir"
  # No ctest name holds the bytes of a structure (the Windows stage checks
  # its build's names too).
  bash tools/check-test-names.sh build
fi
if stage_chosen install; then
  stage "installed tree: a consumer program built through the CMake package and pkg-config"
  # Its work folder in a TMPDIR whose name holds a space and non-ASCII
  # letters, as a user's may.
  fresh_tmpdir "$tests_root/build/install temp ü é"
  TMPDIR="$tests_root/build/install temp ü é" in_own_group bash tools/check-install.sh build
  tmpdir_left "installed tree" "$tests_root/build/install temp ü é"
fi

if stage_chosen asan; then
  stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
  build "AddressSanitizer build" build-asan -DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=address -DKQ_BUILD_TESTS=ON \
    -DKQ_BUILD_BENCH=OFF -DKQ_WERROR=OFF -DKQ_UNITY_TESTS=ON -DKQ_TEST_WHOLE=ON -DKQ_TEST_FOLDERS_LEFT_OUT= -DKQ_FUZZ=OFF
  stage "AddressSanitizer + UndefinedBehaviorSanitizer build: tests"
  fresh_tmpdir "$tests_root/build-asan/Testing/temp"
  TMPDIR="$tests_root/build-asan/Testing/temp" ASAN_OPTIONS=detect_leaks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "AddressSanitizer build (each a whole test binary or a script)" build-asan
  tmpdir_left "AddressSanitizer build" "$tests_root/build-asan/Testing/temp"
fi

if stage_chosen tsan; then
  stage "ThreadSanitizer build"
  # Only the suites whose code runs threads: the field catalogue, the request
  # marshalling, the compression, the benchmarks' checks, the example check
  # and the test kit's own tests are single-threaded code and not built here.
  build "ThreadSanitizer build" build-tsan -DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=thread -DKQ_BUILD_TESTS=ON \
    -DKQ_BUILD_BENCH=OFF -DKQ_WERROR=OFF -DKQ_UNITY_TESTS=ON -DKQ_TEST_WHOLE=ON -DKQ_FUZZ=OFF \
    "-DKQ_TEST_FOLDERS_LEFT_OUT=fieldcatalogue;userapi_marshal;compressprotocol;bench;examples;kit"
  # The threaded suites of the facades and the engine run three times over in
  # one process, so that a race that shows one time in three fails the run;
  # ctest runs the others once.
  REPEATED="e2e userapi_engine userapi_md mdapi traderapi"
  stage "ThreadSanitizer build: tests"
  tsan_tmpdir="$tests_root/build-tsan/Testing/temp"
  fresh_tmpdir "$tsan_tmpdir"
  TMPDIR="$tsan_tmpdir" TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_ctest "ThreadSanitizer build, once (then the repeated suites)" build-tsan -E "^(${REPEATED// /|})\$"
  tmpdir_left "ThreadSanitizer build" "$tsan_tmpdir"
  stage "ThreadSanitizer build: threaded suites repeated in one process"
  repeat_failed=""
  for suite in $REPEATED; do
    echo "-- test_$suite --gtest_repeat=3"
    TMPDIR="$tsan_tmpdir" TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      in_own_group run_in build-tsan/tests "./test_$suite" --gtest_repeat=3 --gtest_brief=1 ||
      repeat_failed="$repeat_failed test_$suite"
  done
  if [ -n "$repeat_failed" ]; then
    echo "failed when repeated:$repeat_failed"
    exit 1
  fi
  tmpdir_left "ThreadSanitizer build, the repeated suites" "$tsan_tmpdir"
fi

if stage_chosen fuzz; then
  stage "fuzz targets: build"
  # Only the fuzz targets (and what they use) are built in this build.
  configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang -DKQ_FUZZ=ON -DKQ_BUILD_TESTS=ON -DKQ_BUILD_BENCH=OFF -DKQ_WERROR=OFF \
    -DKQ_UNITY_TESTS=OFF -DKQ_TEST_WHOLE=OFF -DKQ_TEST_FOLDERS_LEFT_OUT= -DKQ_SANITIZE=
  count_left_out "fuzz targets" build-fuzz
  in_own_group cmake --build build-fuzz -j "$JOBS" --target kqfuzz
  stage "fuzz targets: runs on their seed corpora"
  fresh_tmpdir "$tests_root/build-fuzz/Testing/temp"
  TMPDIR="$tests_root/build-fuzz/Testing/temp" run_ctest "fuzz targets" build-fuzz -L fuzz
  tmpdir_left "fuzz targets" "$tests_root/build-fuzz/Testing/temp"
fi

if stage_chosen windows; then
  stage "Windows builds: both DLLs for 32- and 64-bit Windows, the 64-bit tests and examples"
  # The Linux fronts the Windows tests and examples use come from the normal
  # build above.
  in_own_group bash tools/test-windows.sh builds
  count_left_out "Windows 32-bit build" build-win32
  count_left_out "Windows 64-bit build" build-win64
  stage "Windows builds: the 64-bit tests and examples under Wine"
  windows_status=0
  in_own_group bash tools/test-windows.sh tests || windows_status=$?
  # (The first run of every test; a second run of some is listed above it.)
  count_entries "Windows 64-bit build, under Wine" build-win64/Testing/wine-junit.xml
  [ "$windows_status" = 0 ] || exit "$windows_status"
fi
[ "$tests_root" = "$PWD" ] || rm -rf "$tests_root"
stage ""
