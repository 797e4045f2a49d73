#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, as root), builds the
# project three ways (normal, AddressSanitizer + UndefinedBehaviorSanitizer,
# ThreadSanitizer) and runs every test in each build, then the fuzz targets,
# then the Windows builds and their tests under Wine (tools/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev python3 libssl-dev openssl libgtest-dev libgmock-dev libbenchmark-dev dante-server microsocks pkgconf qemu-user"
bash tools/install-packages.sh $PACKAGES

JOBS=$(nproc)
# A test's own parallelism is capped; ctest runs test binaries side by side.
CTEST_JOBS=$(( JOBS > 1 ? JOBS : 1 ))

build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# Each stage says when it starts; the closing lines give how long each took
# and how many ctest entries each build ran, the figures the README points
# to (they change with the code, so no document quotes them).
summary=()
stage_name=""
stage_start=$SECONDS
stage() { # stage TITLE: ends the stage under way, starts the next
  if [ -n "$stage_name" ]; then
    summary+=("$(printf '%5d s  %s' $((SECONDS - stage_start)) "$stage_name")")
  fi
  stage_name=$1
  stage_start=$SECONDS
  [ -z "$stage_name" ] || echo "== $stage_name (at ${SECONDS} s)"
}
entries=()
count_entries() { # count_entries TITLE BUILD [ctest selection...]: the entries ctest runs there
  local title=$1 dir=$2
  shift 2
  entries+=("$(printf '%5s  %s' "$(cd "$dir" && ctest -N "$@" | sed -n 's/^Total Tests: //p')" "$title")")
}

# Every build compiles each test binary's sources in batches (KQ_UNITY_TESTS:
# the test build takes about half the time). The normal build runs each
# test in a process of its own; the sanitizer builds run each test binary
# whole (KQ_TEST_WHOLE: a sanitizer's start costs about 0.4 s a process,
# paid once a test otherwise), so that state one test leaves behind also
# meets the next one there.
stage "normal build"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_TESTS=ON -DKQ_WERROR=ON -DKQ_UNITY_TESTS=ON
stage "normal build: tests"
(cd build && ctest --no-tests=error --output-on-failure -j "$CTEST_JOBS")
count_entries "normal build" build
stage "installed tree: a consumer program built through the CMake package and pkg-config"
bash tools/check-install.sh build

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=address -DKQ_BUILD_TESTS=ON -DKQ_BUILD_BENCH=OFF \
  -DKQ_UNITY_TESTS=ON -DKQ_TEST_WHOLE=ON
stage "AddressSanitizer + UndefinedBehaviorSanitizer build: tests"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --no-tests=error --output-on-failure -j "$CTEST_JOBS")
count_entries "AddressSanitizer build (each a whole test binary or a script)" build-asan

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
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --no-tests=error --output-on-failure -j "$CTEST_JOBS" -E "^(${REPEATED// /|})\$")
count_entries "ThreadSanitizer build, once (then the repeated suites)" build-tsan -E "^(${REPEATED// /|})\$"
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
(cd build-fuzz && ctest --no-tests=error --output-on-failure -L fuzz)
count_entries "fuzz targets" build-fuzz -L fuzz

stage "Windows builds: both DLLs for 32- and 64-bit Windows, the 64-bit tests and examples under Wine"
# The Linux fronts the Windows tests and examples use come from the normal
# build above.
bash tools/test-windows.sh
count_entries "Windows 64-bit build, under Wine" build-win64
stage ""

echo "== how long each stage took"
printf '%s\n' "${summary[@]}"
echo "== ctest entries run"
printf '%s\n' "${entries[@]}"
echo "all tests passed (${SECONDS} s)"
