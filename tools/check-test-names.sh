#!/usr/bin/env bash
# The ctest names of a build are readable and the same from build to build:
# none holds the bytes of a structure, which GoogleTest prints for a test
# table's parameter that has no printer of its own ("16-byte object <D8-32
# ...>", pointers among them, so the name changes with every build). A
# table's parameter gets a PrintTo, or the table a name generator.
#   tools/check-test-names.sh BUILD
# Reads ctest -N in BUILD (the Linux builds and, after its run under Wine,
# the Windows 64-bit build, whose lists the tests' programs gave ctest).
set -euo pipefail
build=${1:?usage: tools/check-test-names.sh BUILD}
listed=$(cd "$build" && ctest -N) || {
  printf '%s\n' "$listed"
  echo "ctest -N failed in $build: its test names are not checked"
  exit 1
}
names=$(printf '%s\n' "$listed" | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || {
  echo "ctest -N lists no test in $build"
  exit 1
}
bad=$(printf '%s\n' "$names" | grep -E '[0-9]+-byte object <' || true)
if [ -n "$bad" ]; then
  echo "ctest names in $build that hold the bytes of a structure (give the table's parameter a PrintTo):"
  printf '%s\n' "$bad" | sed 's/^/  /'
  exit 1
fi
echo "$(printf '%s\n' "$names" | wc -l) ctest names in $build, none with the bytes of a structure"
