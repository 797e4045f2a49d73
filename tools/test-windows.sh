#!/usr/bin/env bash
# The Windows builds (Debian 12, as root): installs the MinGW-w64 cross
# compilers and Wine, builds both DLLs for 64-bit and 32-bit Windows and
# checks their exports, then cross-builds the 64-bit tests (GoogleTest from
# Debian's googletest sources) and runs them through ctest with Wine as the
# emulator, in a Wine prefix of the build's own (build-win64/wineprefix).
# The servers of those tests and of the example applications run under Wine
# stay Linux programs on loopback: openssl s_server, danted and microsocks
# (tools/windows/socks-servers.sh, started and stopped by ctest around the
# tests that need them), and the simulated fronts from the Linux build
# (build, when tools/test-all.sh made it; otherwise build-example, as
# tools/run-example.sh makes it).
# No ctest name of the 64-bit build holds the bytes of a structure
# (tools/check-test-names.sh, as for the Linux build).
# Applications are built on an install of each build, MinGW-w64 ones and
# Microsoft-ABI ones (tools/windows/check-consumers.sh; the 64-bit ones run
# as ctest entries). 32-bit programs cannot run on these machines: the
# 32-bit build is built and checked only (its calling conventions too).
# KQ_JOBS jobs at once in every build (tools/jobs.sh: by default the
# processors this process may use), twice that many tests under Wine.
#   tools/test-windows.sh [builds|tests]
# builds: the packages and the builds with their checks; tests: the 64-bit
# tests and examples under Wine, on the builds made before (tools/test-all.sh
# runs the two as stages of their own, timed apart); neither: both.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/jobs.sh
source tools/configure.sh
steps=${1:-all}
case "$steps" in
  builds | tests | all) ;;
  *)
    echo "usage: tools/test-windows.sh [builds|tests]" >&2
    exit 2
    ;;
esac

# (clang, lld and llvm: the Microsoft C++ names of the DLLs, their
# Microsoft import libraries and the Microsoft-ABI test clients; locales:
# the Japanese locale a test runs Wine in, tools/windows/wine-run-code-page.sh.)
PACKAGES="cmake ninja-build python3 procps g++ libssl-dev openssl g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 googletest libgcrypt-mingw-w64-dev dante-server microsocks clang lld llvm locales"

# The packages, the builds and their checks.
windows_builds() {
  bash tools/install-packages.sh $PACKAGES

  echo "== Windows 32-bit (i686): the DLLs and their exports"
  # Release (no debug information): nothing here reads it, and the compiler
  # and above all the linker of about 700 MB of test programs with it are
  # the longest part of this stage.
  configure build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    -DKQ_BUILD_TESTS=OFF
  cmake --build build-win32 -j "$JOBS"
  tools/windows/check-exports.sh build-win32
  echo "== Windows 32-bit: applications built on an install (MinGW-w64 and Microsoft ABI), the calling conventions"
  tools/windows/check-consumers.sh build-win32 mingw
  tools/windows/check-consumers.sh build-win32 msvc
  python3 tools/windows/check-conventions.py build-win32

  echo "== Linux fronts for the Windows tests and examples"
  fronts=build
  if [ ! -f build/CMakeCache.txt ]; then
    fronts=build-example
    configure "$fronts" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_TESTS=OFF -DKQ_BUILD_BENCH=OFF
  fi
  cmake --build "$fronts" -j "$JOBS" --target simfront mdfront

  echo "== Windows 64-bit (x86_64): the DLLs, their exports and the tests' build"
  # Configured through paths whose names hold a space and non-ASCII letters,
  # as the normal stage of tools/test-all.sh is: the source root as a link
  # in build-win64/ names it ("build-win64/checkout ü é", to the root), the
  # build folder as "build-win64/checkout ü é/build-win64" (build-win64/
  # itself), so the tests under Wine are given such paths. (No shell enters
  # the link; see tools/test-all.sh.)
  mkdir -p build-win64
  ln -sfnT "$PWD" "build-win64/checkout ü é"
  checkout="$PWD/build-win64/checkout ü é"
  configure_from "$checkout" "$checkout/build-win64" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DKQ_LINUX_FRONTS_DIR="$PWD/$fronts" -DKQ_BUILD_TESTS=ON -DKQ_UNITY_TESTS=ON \
    -DKQ_WINEPREFIX="$checkout/build-win64/wineprefix"
  cmake --build build-win64 -j "$JOBS"
  tools/windows/check-exports.sh build-win64
  echo "== Windows 64-bit: a stripped install"
  rm -rf build-win64/install-stripped
  cmake --install build-win64 --prefix "$PWD/build-win64/install-stripped" --strip >/dev/null
  for dll in build-win64/install-stripped/bin/*.dll; do
    echo "$(basename "$dll"): $(stat -c %s "build-win64/$(basename "$dll")") bytes built, $(stat -c %s "$dll") installed"
  done
}

# The 64-bit tests and examples under Wine, and what the run leaves behind.
wine_tests() {
  echo "== Windows 64-bit: the tests and examples under Wine"
  status=0
  # Twice as many tests at once as jobs (KQ_JOBS): a test under Wine spends
  # most of its time starting its process and waiting on the Wine server, not
  # computing (when there were 521 entries, on 2 processors: about
  # 9.7 minutes with one test per processor, about 3.5 minutes with two).
  # Every test runs once, as on Linux; only a failure that is Wine's own gets
  # a second run, listed at the end (tools/windows/run-wine-tests.sh).
  bash tools/windows/run-wine-tests.sh build-win64 "$((JOBS * 2))" || status=$?
  # The test names, as the Linux build's are checked.
  bash tools/check-test-names.sh build-win64 || status=1
  # The SOCKS servers end with their cleanup entry; should ctest have been
  # stopped before it, here as well.
  bash tools/windows/socks-servers.sh stop build-win64/socks || true
  # The persistent Wine server of this prefix ends with the run, and its
  # programs with it; Wine's services of a server that crashed outlive it and
  # are ended here.
  # (The prefix as the build names it, as the programs' environment holds it.)
  prefix=$(sed -n 's/^KQ_WINEPREFIX:[A-Z]*=//p' build-win64/CMakeCache.txt 2>/dev/null || true)
  prefix=${prefix:-$PWD/build-win64/wineprefix}
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  leftover=$(grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true)
  [ -z "$leftover" ] || kill -9 $leftover 2>/dev/null || true
  return $status
}

# (Called as commands of their own, not behind || or &&, so that a failed
# step stops the script.)
if [ "$steps" != tests ]; then
  windows_builds
fi
if [ "$steps" != builds ]; then
  wine_tests
fi
