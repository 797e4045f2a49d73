#!/usr/bin/env bash
# cmake/Linux.cmake's library exports (kq_library_exports: the version
# script on the link line, and a relink when it changes) in a project whose
# path holds '$', quotes, spaces and non-ASCII letters, as a checkout's may:
# with Ninja (the test scripts' generator) and with Makefiles, the library
# links and exports exactly the names of its script, and a changed script
# relinks it.
#   tools/library_exports_test.sh SCRATCH_DIR
set -u
tools=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: library_exports_test.sh SCRATCH_DIR}
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# (A '$' before a name, before a digit, before another '$' and alone; a
# single quote, a space and non-ASCII letters.)
source="$work/\$HOME \$1 \$\$ 'q' \$ ü é/project"
mkdir -p "$source/folder"
cat >"$source/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(exports CXX)
include("${KQ_LINUX_CMAKE}")
add_library(exported SHARED folder/exported.cpp)
kq_library_exports(exported folder)
CMAKE
cat >"$source/folder/exported.cpp" <<'CPP'
extern "C" int kq_kept() { return 1; }
extern "C" int kq_hidden() { return 2; }
CPP
# exports NAME...: the version script exporting NAME....
exports() {
  printf '{\n  global:\n'
  printf '    %s;\n' "$@"
  printf '  local: *;\n};\n'
}
# exported BUILD: the names the library exports, sorted, a line each.
exported() {
  nm -D --defined-only "$1/libexported.so" 2>&1 | awk '$2 == "T" { print $3 }' | sort
}

for generator in Ninja "Unix Makefiles"; do
  build="$work/build $generator \$PWD"
  exports kq_kept >"$source/folder/exported.map"
  if ! out=$(cmake -S "$source" -B "$build" -G "$generator" -DKQ_LINUX_CMAKE="$tools/../cmake/Linux.cmake" 2>&1); then
    fail "$generator: the project does not configure:"$'\n'"$out"
    continue
  fi
  if ! out=$(cmake --build "$build" 2>&1); then
    fail "$generator: the library does not link in a folder named '$source':"$'\n'"$out"
    continue
  fi
  got=$(exported "$build")
  [ "$got" = kq_kept ] || fail "$generator: the library exports '$got', not its script's kq_kept"
  # A changed script relinks the library (its path a dependency of the link).
  exports kq_kept kq_hidden >"$source/folder/exported.map"
  out=$(cmake --build "$build" 2>&1) || fail "$generator: the relink failed:"$'\n'"$out"
  got=$(exported "$build" | tr '\n' ' ')
  [ "$got" = "kq_hidden kq_kept " ] || fail "$generator: after the script changed, the library exports '$got'"
done

[ "$failures" = 0 ] && echo "library exports: all checks passed"
exit $((failures > 0))
