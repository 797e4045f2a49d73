#!/bin/sh
# Checks a Windows build's two DLLs: each exports exactly the names of its
# module-definition file (the API class's special members, table of virtual
# methods and two static functions, in MinGW's C++ form) and the same
# members in the Microsoft C++ form that the build wrote from the toolchain
# (<library>.lib.def, tools/msvcabi/msvcnames.py: each Microsoft name with
# the MinGW names of its member, which must be exactly the file's),
# Microsoft's table symbol naming the first slot of MinGW's table; its
# Microsoft import library (<library>.lib) imports exactly those Microsoft
# names; it needs no MinGW runtime DLL (the C++ runtime, libgcc and the
# thread library are linked in), and it imports no DLL but the system DLLs
# listed below for it. Then the two ABIs' tables of virtual
# methods of the public headers' classes, slot by slot
# (tools/windows/check-vtables.py): Microsoft's table symbol is MinGW's
# table, and a Visual C++ application calls by its own table's slots.
#   tools/windows/check-exports.sh BUILD_DIR
set -eu
build=${1:?usage: check-exports.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/../.." && pwd)
objdump=
for candidate in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump objdump; do
  if command -v "$candidate" >/dev/null 2>&1; then objdump=$candidate; break; fi
done
nm=$(command -v llvm-nm || command -v llvm-nm-14 || true)
[ -n "$nm" ] || { echo "FAIL: llvm-nm (Debian: llvm) is needed to read the import libraries"; exit 1; }
# The system DLLs each DLL may import (docs/windows.md, "Imports"), one a
# line: the DLL, the libraries that may import it (their folders), what
# needs it. An import of any other DLL fails the check (compared without
# regard to case, as Windows finds them).
allowed_imports='
KERNEL32.dll   traderapi,mdapi  the system itself
msvcrt.dll     traderapi,mdapi  the C runtime
WS2_32.dll     traderapi,mdapi  sockets
IPHLPAPI.DLL   traderapi,mdapi  the interface list (GetAdaptersAddresses)
NETAPI32.dll   traderapi        the computer name (NetWkstaGetInfo), for the terminal information
bcrypt.dll     traderapi,mdapi  random bytes (BCryptGenRandom)
Secur32.dll    traderapi        the TLS client (SChannel)
CRYPT32.dll    traderapi        the server certificate check
ADVAPI32.dll   traderapi,mdapi  libgcrypt and libgpg-error (registry reads, GetUserNameW)
USER32.dll     traderapi,mdapi  libgcrypt'"'"'s entropy gatherer (its window queries, never called)
'
# allowed_import FOLDER DLL: whether the library of FOLDER may import DLL.
allowed_import() {
  printf '%s\n' "$allowed_imports" | awk -v folder="$1" '{n = split($2, by, ","); for (i = 1; i <= n; i++) if (by[i] == folder) print tolower($1)}' |
    grep -qxF "$(printf '%s' "$2" | tr 'A-Z' 'a-z')"
}
# The exported names of a module-definition file, one a line.
def_names() { sed -n '/^EXPORTS/,$p' "$1" | sed '1d;s/;.*//;s/^[[:space:]]*//;/^$/d' | awk '{print $1}'; }
status=0
for pair in traderapi:kaviquarntraderapi_se mdapi:kaviquarnmduserapi_se; do
  folder=${pair%%:*}
  name=${pair#*:}
  dll=$build/$name.dll
  ok=1
  fail() { echo "FAIL $name: $*"; status=1; ok=0; }
  for file in "$dll" "$dll.a" "$build/$name.lib" "$build/$name.lib.def"; do
    [ -f "$file" ] || fail "$file is missing"
  done
  [ $ok -eq 1 ] || continue
  msvc=$(def_names "$build/$name.lib.def" | sort)
  count=$(printf '%s\n' "$msvc" | grep -c '^?' || true)
  [ "$count" -gt 0 ] && [ "$count" -eq "$(printf '%s\n' "$msvc" | wc -l)" ] ||
    fail "$build/$name.lib.def names other than Microsoft C++ names"
  # Each Microsoft name is followed by the MinGW names of its member: all
  # together, exactly the names of the library's own file (a member
  # exported without a Microsoft name is missing there).
  own=$(def_names "$root/$folder/$name.def" | sort)
  sed -n '/^EXPORTS/,$p' "$build/$name.lib.def" | sed '1d;/^[[:space:]]*;/d;/^[[:space:]]*$/d' | grep -v ';' >/dev/null &&
    fail "$build/$name.lib.def has a Microsoft name without the MinGW names of its member"
  covered=$(sed -n '/^EXPORTS/,$p' "$build/$name.lib.def" | sed '1d' | sed -n 's/^[^;]*[^;[:space:]][^;]*;//p' |
    tr -s ' \t' '\n\n' | sed '/^$/d' | sort)
  if [ "$own" != "$covered" ]; then
    fail "the Microsoft names do not stand for exactly the exports of $folder/$name.def"
    printf '%s\n' "$own" > "$build/$name.members.expected"
    printf '%s\n' "$covered" > "$build/$name.members.actual"
    diff "$build/$name.members.expected" "$build/$name.members.actual" || true
  fi
  expected=$( (printf '%s\n' "$own"; printf '%s\n' "$msvc") | sort)
  table=$("$objdump" -p "$dll")
  actual=$(printf '%s\n' "$table" | awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&/^$/{f=0} f{print $NF}' | sort)
  if [ "$expected" != "$actual" ]; then
    fail "exports differ (expected < > actual)"
    printf '%s\n' "$expected" > "$build/$name.exports.expected"
    printf '%s\n' "$actual" > "$build/$name.exports.actual"
    diff "$build/$name.exports.expected" "$build/$name.exports.actual" || true
  fi
  # The two table symbols' addresses (export address table index -> RVA,
  # name pointer table index -> name).
  rvas=$(printf '%s\n' "$table" | awk '
    /Export Address Table --/{e=1;next} e&&/^$/{e=0} e{gsub(/[][]/," "); rva[$1]=$4}
    /\[Ordinal\/Name Pointer\] Table/{n=1;next} n&&/^$/{n=0}
    n{gsub(/[][]/," "); if ($2 ~ /^\?\?_7/) m=rva[$1]; if ($2 ~ /^_ZTV/) i=rva[$1]}
    END{print m, i}')
  set -- $rvas
  pointer=8
  case "$("$objdump" -f "$dll" | sed -n 's/.*file format //p')" in pei-i386) pointer=4 ;; esac
  if [ $# -ne 2 ] || [ $((0x$1)) -ne $((0x$2 + 2 * pointer)) ]; then
    fail "the Microsoft table symbol (RVA ${1:-none}) is not MinGW's table (RVA ${2:-none}) plus two pointers"
  fi
  imports=$("$nm" "$build/$name.lib" 2>/dev/null | sed -n 's/^.* __imp_//p' | sort)
  [ "$imports" = "$msvc" ] || fail "$name.lib does not import exactly the Microsoft names"
  runtime=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name: //p' | grep -i -E 'libstdc|libgcc|libwinpthread|libssp' || true)
  if [ -n "$runtime" ]; then
    fail "needs MinGW runtime DLLs: $runtime"
  fi
  imported=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ -n "$imported" ] || fail "no imported DLL found in objdump's table"
  for import in $imported; do
    allowed_import "$folder" "$import" ||
      fail "imports $import, which is not among the system DLLs $folder may import (tools/windows/check-exports.sh)"
  done
  [ $ok -eq 1 ] && echo "ok   $name: $(printf '%s\n' "$actual" | wc -l) exports ($count Microsoft C++ names, one for each exported member, also in $name.lib), no MinGW runtime DLL, imports only allowed system DLLs ($(printf '%s' "$imported" | tr '\n' ' ')) ($("$objdump" -f "$dll" | sed -n 's/.*file format //p'))"
done
python3 "$root/tools/windows/check-vtables.py" "$build" || status=1
exit $status
