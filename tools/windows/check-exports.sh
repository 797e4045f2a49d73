#!/bin/sh
# Checks a Windows build's two DLLs: each exports exactly the names of its
# module-definition file (the API class's special members, table of virtual
# methods and two static functions) and needs no MinGW runtime DLL (the C++
# runtime, libgcc and the thread library are linked in).
#   tools/windows/check-exports.sh BUILD_DIR
set -eu
build=${1:?usage: check-exports.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/../.." && pwd)
objdump=
for candidate in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump objdump; do
  if command -v "$candidate" >/dev/null 2>&1; then objdump=$candidate; break; fi
done
status=0
for pair in traderapi:kaviquarntraderapi_se mdapi:kaviquarnmduserapi_se; do
  folder=${pair%%:*}
  name=${pair#*:}
  dll=$build/$name.dll
  if [ ! -f "$dll" ] || [ ! -f "$dll.a" ]; then
    echo "FAIL $name: $dll or its import library $dll.a is missing"; status=1; continue
  fi
  expected=$(sed -n '/^EXPORTS/,$p' "$root/$folder/$name.def" | sed '1d;s/^[[:space:]]*//;/^$/d;/^;/d' | sort)
  actual=$("$objdump" -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&/^$/{f=0} f{print $NF}' | sort)
  if [ "$expected" != "$actual" ]; then
    echo "FAIL $name: exports differ (expected < > actual)"
    printf '%s\n' "$expected" > "$build/$name.exports.expected"
    printf '%s\n' "$actual" > "$build/$name.exports.actual"
    diff "$build/$name.exports.expected" "$build/$name.exports.actual" || true
    status=1
  fi
  runtime=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | grep -i -E 'libstdc|libgcc|libwinpthread|libssp' || true)
  if [ -n "$runtime" ]; then
    echo "FAIL $name: needs MinGW runtime DLLs: $runtime"; status=1
  fi
  [ $status -eq 0 ] && echo "ok   $name: $(printf '%s\n' "$actual" | wc -l) exports, no MinGW runtime DLL ($("$objdump" -f "$dll" | sed -n 's/.*file format //p'))"
done
exit $status
