#!/usr/bin/env bash
# Checks that each shared library given binds every symbol when it is
# loaded (BIND_NOW, or NOW among its FLAGS_1), has its relocated data
# read-only after that (a GNU_RELRO segment) and stays loaded once loaded
# (NODELETE among its FLAGS_1). A library bound lazily sends its first call
# of each function through the dynamic linker's resolver, which saves the
# caller's vector registers on its stack; a library that carries the C++
# runtime and is unloaded leaves the runtime's exception pool on the heap at
# each load/unload cycle.
# Prints each library's result; exits 1 when any library fails a check.
# Usage: tools/check-bind-now.sh <library>...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 <library>..." >&2; exit 2; }
status=0
for library in "$@"; do
  dynamic=$(readelf -d -W "$library") || { echo "$library: not readable" >&2; status=1; continue; }
  failed=0
  if ! grep -Eq '\(BIND_NOW\)|\(FLAGS_1\).*\bNOW\b|\(FLAGS\).*\bBIND_NOW\b' <<<"$dynamic"; then
    echo "$library binds lazily: no BIND_NOW, and no NOW in FLAGS_1 (link with -z now)" >&2
    failed=1
  fi
  if ! readelf -l -W "$library" | grep -q 'GNU_RELRO'; then
    echo "$library has no GNU_RELRO segment (link with -z relro)" >&2
    failed=1
  fi
  if ! grep -Eq '\(FLAGS_1\).*\bNODELETE\b' <<<"$dynamic"; then
    echo "$library is unloaded by dlclose: no NODELETE in FLAGS_1 (link with -z nodelete)" >&2
    failed=1
  fi
  if [ $failed -eq 0 ]; then
    echo "$library: bound at load, relocations read-only, stays loaded"
  else
    status=1
  fi
done
exit $status
