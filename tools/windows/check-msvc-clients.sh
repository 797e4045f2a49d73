#!/usr/bin/env bash
# Builds the Microsoft-ABI test clients (tests/msvc: a trading client and a
# market-data client) as a Visual C++ project builds an application on the
# installed libraries: installs the Windows build into a fresh prefix,
# configures tests/msvc with find_package and the prefix (the stand-in
# compiler: clang for the *-windows-msvc target of the build's architecture,
# lld-link) and builds it, so each program links to its DLL by name through
# the installed <library>.lib. Checks that each program imports its DLL's
# Microsoft C++ names and nothing through GetProcAddress. With --run, runs
# both under Wine against the simulated fronts of a Linux build
# (tools/run-example.sh --msvc; 64-bit builds only: these machines cannot run
# 32-bit programs).
#   tools/windows/check-msvc-clients.sh BUILD_DIR [--run LINUX_BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: check-msvc-clients.sh BUILD_DIR [--run LINUX_BUILD_DIR]}" && pwd)
fronts=""
if [ "${2:-}" = "--run" ]; then
  fronts=${3:?--run needs the Linux build with tools/simfront and tools/mdfront}
fi
fail() { echo "FAIL msvc clients: $*"; exit 1; }

objdump=
for candidate in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump objdump; do
  if command -v "$candidate" >/dev/null 2>&1; then objdump=$candidate; break; fi
done
case "$("$objdump" -f "$build/kaviquarntraderapi_se.dll" | sed -n 's/.*file format //p')" in
  pei-x86-64) arch=x86_64 ;;
  pei-i386) arch=i686 ;;
  *) fail "$build/kaviquarntraderapi_se.dll is not a Windows DLL of a known architecture" ;;
esac

work=$build/msvc-clients
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$root/tests/msvc" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/tests/msvc/clang-msvc.cmake" -DKQ_MSVC_ARCH=$arch \
  -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }

for pair in trader_msvc:kaviquarntraderapi_se md_msvc:kaviquarnmduserapi_se; do
  program=$work/build/${pair%%:*}.exe
  dll=${pair#*:}.dll
  imports=$("$objdump" -p "$program")
  # The names the program takes from the DLL: all in the Microsoft C++ form.
  names=$(printf '%s\n' "$imports" | awk -v dll="$dll" '/DLL Name:/{f=($3==dll);next} f&&/^\s*$/{f=0} f&&NF>=3&&$1!="vma:"{print $NF}')
  [ -n "$names" ] || fail "$program imports nothing from $dll"
  if printf '%s\n' "$names" | grep -qv '^?'; then
    fail "$program imports names of $dll that are not Microsoft C++ names: $(printf '%s\n' "$names" | grep -v '^?' | tr '\n' ' ')"
  fi
  if printf '%s\n' "$imports" | grep -q 'GetProcAddress'; then fail "$program calls GetProcAddress"; fi
  echo "ok   $(basename "$program") ($arch): $(printf '%s\n' "$names" | wc -l) Microsoft C++ names of $dll"
done

if [ -n "$fronts" ]; then
  [ "$arch" = x86_64 ] || fail "--run needs a 64-bit build"
  bash "$root/tools/run-example.sh" --use-build "$fronts" --windows "$build" --msvc "$work/build"
fi
