#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, as root), builds the
# project three ways (normal, AddressSanitizer + UndefinedBehaviorSanitizer,
# ThreadSanitizer) and runs every test in each build, then the fuzz targets,
# then the Windows builds and their tests under Wine (tools/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# KQ_JOBS jobs at once in every build and ctest run (tools/jobs.sh: by
# default the processors this process may use).
source tools/jobs.sh
source tools/stages.sh

stage "packages (tools/install-packages.sh)"
PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev python3 libssl-dev openssl libgtest-dev libgmock-dev libbenchmark-dev dante-server microsocks pkgconf qemu-user"
bash tools/install-packages.sh $PACKAGES

build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}
# run_ctest BUILD [ctest arguments...]: the build's tests, JOBS entries side
# by side, with their JUnit report (BUILD/Testing/junit.xml) for the count.
run_ctest() {
  local dir=$1
  shift
  (cd "$dir" && ctest --no-tests=error --output-on-failure -j "$JOBS" --output-junit "$PWD/Testing/junit.xml" "$@")
}

# Every build compiles each test binary's sources in batches
# (KQ_UNITY_TESTS). The normal build runs each test in a process of its own;
# the sanitizer builds run each test binary whole (KQ_TEST_WHOLE: a
# sanitizer's start is paid once a binary, not once a test), so that state
# one test leaves behind also meets the next one there.
stage "normal build"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_TESTS=ON -DKQ_WERROR=ON -DKQ_UNITY_TESTS=ON
stage "normal build: tests"
run_ctest build
count_entries "normal build" build/Testing/junit.xml
stage "installed tree: a consumer program built through the CMake package and pkg-config"
bash tools/check-install.sh build

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=address -DKQ_BUILD_TESTS=ON -DKQ_BUILD_BENCH=OFF \
  -DKQ_UNITY_TESTS=ON -DKQ_TEST_WHOLE=ON
stage "AddressSanitizer + UndefinedBehaviorSanitizer build: tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build-asan
count_entries "AddressSanitizer build (each a whole test binary or a script)" build-asan/Testing/junit.xml

stage "ThreadSanitizer build"
# Only the suites whose code runs threads: the field catalogue, the request
# marshalling, the compression, the benchmarks' checks and the example check
# are single-threaded code and not built here.
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=thread -DKQ_BUILD_TESTS=ON -DKQ_BUILD_BENCH=OFF \
  -DKQ_UNITY_TESTS=ON -DKQ_TEST_WHOLE=ON "-DKQ_TEST_FOLDERS_LEFT_OUT=fieldcatalogue;userapi_marshal;compressprotocol;bench;examples"
# The threaded suites of the facades and the engine run three times over in
# one process, so that a race that shows one time in three fails the run;
# ctest runs the others once.
REPEATED="e2e userapi_engine userapi_md mdapi traderapi"
stage "ThreadSanitizer build: tests"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -E "^(${REPEATED// /|})\$"
count_entries "ThreadSanitizer build, once (then the repeated suites)" build-tsan/Testing/junit.xml
stage "ThreadSanitizer build: threaded suites repeated in one process"
repeat_failed=""
for suite in $REPEATED; do
  echo "-- test_$suite --gtest_repeat=3"
  (cd build-tsan/tests && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    "./test_$suite" --gtest_repeat=3 --gtest_brief=1 </dev/null) || repeat_failed="$repeat_failed test_$suite"
done
if [ -n "$repeat_failed" ]; then
  echo "failed when repeated:$repeat_failed"
  exit 1
fi

stage "fuzz targets"
# Only the fuzz targets (and what they use) are built in this build.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DKQ_FUZZ=ON -DKQ_BUILD_TESTS=ON -DKQ_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$JOBS" --target kqfuzz
run_ctest build-fuzz -L fuzz
count_entries "fuzz targets" build-fuzz/Testing/junit.xml

stage "Windows builds: both DLLs for 32- and 64-bit Windows, the 64-bit tests and examples under Wine"
# The Linux fronts the Windows tests and examples use come from the normal
# build above.
bash tools/test-windows.sh
# (The first run of every test; a second run of some is listed above it.)
count_entries "Windows 64-bit build, under Wine" build-win64/Testing/wine-junit.xml
stage ""

print_summary
echo "all tests passed (${SECONDS} s)"
