#!/usr/bin/env bash
# Builds applications on an install of a Windows build (in a fresh prefix
# under BUILD_DIR), as their developers would, and runs them under Wine
# (64-bit builds only: these machines cannot run 32-bit programs).
#
#   mingw  MinGW-w64 applications (examples/consumer): the CMake packages
#          found with the project's own toolchain file and
#          -DCMAKE_PREFIX_PATH=<prefix>, the runtime linked statically
#          (-static), and the README's one-line command; each program needs
#          no MinGW runtime DLL and runs. A program linked without the static
#          runtime, run without its DLLs, fails saying which DLL it misses
#          (tools/windows/wine-run.sh keeps the loader's errors).
#   msvc   the Microsoft-ABI test clients (tests/msvc: a trading and a
#          market-data client) built as a Visual C++ project (find_package,
#          linked by name through the installed <library>.lib; the stand-in
#          compiler is clang for the *-windows-msvc target of the build's
#          architecture, with lld-link); each imports its DLL's Microsoft C++
#          names and nothing through GetProcAddress, and so do the same
#          clients built as projects whose default calling convention is
#          /Gv (and on 32-bit x86 /Gz): the same names. With --run, both run
#          under Wine against the simulated fronts of a Linux build
#          (tools/run-example.sh --msvc).
#
#   tools/windows/check-consumers.sh BUILD_DIR mingw|msvc [--run LINUX_BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
usage="usage: check-consumers.sh BUILD_DIR mingw|msvc [--run LINUX_BUILD_DIR]"
build=$(cd "${1:?$usage}" && pwd)
kind=${2:?$usage}
fronts=""
if [ "${3:-}" = "--run" ]; then
  fronts=${4:?--run needs the Linux build with tools/simfront and tools/mdfront}
fi
fail() { echo "FAIL $kind consumers: $*"; exit 1; }

objdump=
for candidate in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump objdump; do
  if command -v "$candidate" >/dev/null 2>&1; then objdump=$candidate; break; fi
done
case "$("$objdump" -f "$build/kaviquarntraderapi_se.dll" | sed -n 's/.*file format //p')" in
  pei-x86-64) arch=x86_64 ;;
  pei-i386) arch=i686 ;;
  *) fail "$build/kaviquarntraderapi_se.dll is not a Windows DLL of a known architecture" ;;
esac
runs=0
[ "$arch" = x86_64 ] && [ -x "$build/wine-run.sh" ] && runs=1
# A Windows path for Wine (the Unix folders are drive Z:).
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# The DLLs a program imports by name.
dlls_of() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }

work=$build/consumers-$kind
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
# quiet <log> <command...>: the command's output only when it fails.
quiet() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; fail "$*"; }
}

if [ "$kind" = mingw ]; then
  quiet "$work/configure.log" cmake -S "$root/examples/consumer" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-$arch.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_EXE_LINKER_FLAGS=-static
  quiet "$work/build.log" cmake --build "$work/build"
  programs=("$work/build/consumer.exe" "$work/build/md_consumer.exe" "$work/build/both_consumer.exe")
  # The README's command line.
  cxx=$arch-w64-mingw32-g++-posix
  "$cxx" -std=c++11 "$root/examples/consumer/main.cpp" -I"$prefix/include/kaviquarn" \
    "$prefix/lib/kaviquarntraderapi_se.dll.a" -static -o "$work/consumer-static.exe" || fail "the README's command"
  programs+=("$work/consumer-static.exe")
  for program in "${programs[@]}"; do
    runtime=$(dlls_of "$program" | grep -i -E 'libstdc|libgcc|libwinpthread' || true)
    [ -z "$runtime" ] || fail "$(basename "$program") needs MinGW runtime DLLs: $runtime"
  done
  echo "ok   MinGW consumers ($arch): found through the CMake packages with the project's toolchain, linked with the runtime inside"
  if [ $runs -eq 1 ]; then
    export WINEPATH
    WINEPATH=$(winpath "$prefix/bin")
    for program in "${programs[@]}"; do
      (cd "$work" && "$build/wine-run.sh" "$program" "$(winpath "$work")\\$(basename "$program" .exe)-") >"$work/run.log" 2>&1 ||
        { status=$?; cat "$work/run.log"; fail "$(basename "$program") under Wine (exit status $status)"; }
    done
    echo "ok   MinGW consumers: $(echo "${programs[@]}" | wc -w) programs ran under Wine"
    # Linked as the compiler links by default: the runtime DLLs, not
    # shipped here.
    "$cxx" -std=c++11 "$root/examples/consumer/main.cpp" -I"$prefix/include/kaviquarn" \
      "$prefix/lib/kaviquarntraderapi_se.dll.a" -o "$work/consumer-shared.exe" || fail "the link with the runtime DLLs"
    missing=$(dlls_of "$work/consumer-shared.exe" | grep -i -E 'libstdc|libgcc' | head -n1)
    [ -n "$missing" ] || fail "consumer-shared.exe does not need the runtime DLLs"
    if (cd "$work" && "$build/wine-run.sh" "$work/consumer-shared.exe" "$(winpath "$work")\\shared-") >"$work/run.log" 2>&1; then
      fail "consumer-shared.exe ran without $missing"
    fi
    grep -q "$missing.*not found" "$work/run.log" || { cat "$work/run.log"; fail "the run did not say that $missing is missing"; }
    echo "ok   a program without its runtime DLLs says which one is missing: $(grep -m1 "not found" "$work/run.log")"
  fi
elif [ "$kind" = msvc ]; then
  quiet "$work/configure.log" cmake -S "$root/tests/msvc" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/tests/msvc/clang-msvc.cmake" -DKQ_MSVC_ARCH=$arch -DCMAKE_PREFIX_PATH="$prefix"
  quiet "$work/build.log" cmake --build "$work/build"
  # The names a program takes from a DLL, sorted.
  names_of() {
    "$objdump" -p "$1" | awk -v dll="$2" '/DLL Name:/{f=($3==dll);next} f&&/^\s*$/{f=0} f&&NF>=3&&$1!="vma:"{print $NF}' |
      sort
  }
  # The clients built again as projects whose default calling convention is
  # Visual C++'s /Gv (vectorcall) and, on 32-bit x86, /Gz (stdcall).
  conventions=gv
  flags=/Gv
  if [ "$arch" = i686 ]; then
    conventions="gv gz"
    flags="/Gv and /Gz"
  fi
  for pair in trader_msvc:kaviquarntraderapi_se md_msvc:kaviquarnmduserapi_se; do
    program=$work/build/${pair%%:*}.exe
    dll=${pair#*:}.dll
    # The names the program takes from the DLL: all in the Microsoft C++ form.
    names=$(names_of "$program" "$dll")
    [ -n "$names" ] || fail "$program imports nothing from $dll"
    if printf '%s\n' "$names" | grep -qv '^?'; then
      fail "$program imports names of $dll that are not Microsoft C++ names: $(printf '%s\n' "$names" | grep -v '^?' | tr '\n' ' ')"
    fi
    if "$objdump" -p "$program" | grep -q 'GetProcAddress'; then fail "$program calls GetProcAddress"; fi
    echo "ok   $(basename "$program") ($arch): $(printf '%s\n' "$names" | wc -l) Microsoft C++ names of $dll"
    for convention in $conventions; do
      variant=$work/build/${pair%%:*}_$convention.exe
      [ -f "$variant" ] || fail "$variant was not built"
      [ "$(names_of "$variant" "$dll")" = "$names" ] ||
        fail "$(basename "$variant") (/G$convention) imports other names of $dll than $(basename "$program"): $(names_of "$variant" "$dll" | tr '\n' ' ')"
    done
    echo "ok   $(basename "${program%.exe}")_*.exe built with $flags: the same names"
  done
  if [ -n "$fronts" ]; then
    [ $runs -eq 1 ] || fail "--run needs a 64-bit build with its Wine prefix"
    bash "$root/tools/run-example.sh" --use-build "$fronts" --windows "$build" --msvc "$work/build"
  fi
else
  fail "$usage"
fi
