#!/usr/bin/env bash
# Installs a built tree into fresh prefixes and builds the consumer programs
# (examples/consumer, C++11) against it: one on the trader library, one on
# the market-data library and one on both, once through the CMake packages
# and once through pkg-config, running each. Also checks that each install
# component puts down its own library and headers only (and the documents),
# that the documents the headers point to are installed, that a program
# linked with the library directory as its run path runs (lib/pkgconfig
# deployed or not), that installs into several prefixes at once each name
# their own prefix and write nothing in the build, that an install under
# DESTDIR puts its files there and names the prefix, and that a stripped
# install carries no debug information and still serves a program, and
# that both libraries bind their symbols at load and stay loaded once loaded
# (tools/check-bind-now.sh), and that pkg-config names a prefix with
# spaces, quotes, '#' or non-ASCII letters whole, and one with spaces and
# non-ASCII letters serves a program through pkg-config and the CMake
# package, and so does a tree moved to a path with a quote (pkg-config
# given the new prefix).
# Usage: tools/check-install.sh <build dir>   (both libraries built in it)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "install check failed: $*" >&2; exit 1; }
# pkg-config reads a value as the shell reads words (a space in a path
# escaped, "\ "), and prints its flags and variables so: words reads them
# back, one a line, as the shell would, without running anything.
words() { xargs printf '%s\n'; }

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed:"
(cd "$prefix" && find . -type f -o -type l | sort)
headers=$(cd "$prefix" && find . -name '*.h' | sort | tr '\n' ' ')
[ "$headers" = "./include/kaviquarn/CQuarnWevoMdApi.h ./include/kaviquarn/CQuarnWevoTraderApi.h ./include/kaviquarn/KaviquarnExport.h ./include/kaviquarn/ZEBFieldStructs.h " ] ||
  fail "headers installed: $headers"

echo "== libraries bound at load, loaded once"
for library in kaviquarntraderapi_se kaviquarnmduserapi_se; do
  file=$(find "$prefix" -name "lib$library.so.*.*.*")
  [ -n "$file" ] || fail "lib$library is not installed"
  tools/check-bind-now.sh "$file" || fail "lib$library is not bound at load, read-only after it and loaded once"
done

echo "== documents"
for doc in README.md CHANGELOG.md docs/api.md docs/architecture.md; do
  [ -f "$prefix/share/doc/kaviquarn/$doc" ] || fail "$doc is not installed in share/doc/kaviquarn"
done
for header in CQuarnWevoTraderApi.h CQuarnWevoMdApi.h; do
  grep -q 'share/doc/kaviquarn/docs/api.md' "$prefix/include/kaviquarn/$header" ||
    fail "$header does not point to the installed docs/api.md"
done

echo "== consumers through the CMake packages"
cmake -S examples/consumer -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
for program in consumer md_consumer both_consumer; do
  (cd "$work" && "$work/cmake-build/$program" "$work/cmake-$program-") || fail "$program (CMake package)"
done

echo "== consumers through pkg-config"
# (The work folder is in TMPDIR, whose path may hold spaces: pkg-config's
# flags and library directory are read as words reads them, never split by
# the shell.)
pcdir=$(dirname "$(find "$prefix" -name kaviquarntraderapi_se.pc | head -n1)")
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir kaviquarntraderapi_se | words)
# pc_flags <pkg-config modules...>: their flags, a line each.
pc_flags() { PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs "$@" | words; }
build_pc() { # <source> <output> <pkg-config modules...>
  local source=$1 output=$2 flags
  shift 2
  mapfile -t flags < <(pc_flags "$@")
  [ "${#flags[@]}" -gt 0 ] || fail "no pkg-config flags for $*"
  c++ -std=c++11 -Wall -Wextra -pedantic -Werror "examples/consumer/$source" "${flags[@]}" -o "$work/$output"
}
build_pc main.cpp consumer-pc kaviquarntraderapi_se
build_pc md_main.cpp md-consumer-pc kaviquarnmduserapi_se
build_pc both_main.cpp both-consumer-pc kaviquarntraderapi_se kaviquarnmduserapi_se
for program in consumer-pc md-consumer-pc both-consumer-pc; do
  (cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/$program" "$work/$program-") || fail "$program"
done
# The README's command: the library directory as the program's run path,
# so it runs without LD_LIBRARY_PATH.
mapfile -t flags < <(pc_flags kaviquarntraderapi_se)
c++ -std=c++11 examples/consumer/main.cpp "${flags[@]}" -Wl,-rpath,"$libdir" -o "$work/consumer-rpath"
(cd "$work" && env -u LD_LIBRARY_PATH "$work/consumer-rpath" "$work/consumer-rpath-") || fail "consumer-rpath (run path)"
# That run path needs lib/ only: the program still runs where lib/pkgconfig
# is not deployed, and the library directory is named without "..".
mv "$pcdir" "$work/pkgconfig-aside"
(cd "$work" && env -u LD_LIBRARY_PATH "$work/consumer-rpath" "$work/consumer-rpath-nopc-") ||
  fail "consumer-rpath (run path $libdir) stops running without lib/pkgconfig"
mv "$work/pkgconfig-aside" "$pcdir"
case "$libdir" in *..*) fail "pkg-config names the library directory $libdir";; esac

echo "== prefixes with spaces, quotes, '#' and non-ASCII letters"
# pkg-config's flags and library directory name the prefix whole (the
# shell, make and CMake's pkg_check_modules read them as words reads them).
# A program built with them, and with the library directory as its run
# path, runs; the CMake package takes the same prefix.
# install_odd PREFIX: installs into PREFIX, checks what pkg-config says of
# it and sets flags (pkg-config's words for both libraries) and oddlib.
install_odd() {
  local odd=$1 flag named
  cmake --install "$build" --prefix "$odd" >/dev/null
  oddlib=$(dirname "$(find "$odd" -name 'libkaviquarntraderapi_se.so.*.*.*')")
  mapfile -t flags < <(PKG_CONFIG_PATH="$oddlib/pkgconfig" pkg-config --cflags --libs kaviquarntraderapi_se \
    kaviquarnmduserapi_se | words)
  for flag in "-I$odd/include/kaviquarn" "-L$oddlib" -lkaviquarntraderapi_se -lkaviquarnmduserapi_se; do
    printf '%s\n' "${flags[@]}" | grep -qxF -- "$flag" ||
      fail "pkg-config's flags for the prefix '$odd' lack '$flag': $(printf '[%s] ' "${flags[@]}")"
  done
  named=$(PKG_CONFIG_PATH="$oddlib/pkgconfig" pkg-config --variable=libdir kaviquarntraderapi_se | words)
  [ "$named" = "$oddlib" ] || fail "pkg-config names the library directory '$named', not '$oddlib'"
}
install_odd "$work/prefix #2 'quoted' \"twice\""
spaced="$work/prefix with spaces é ü"
install_odd "$spaced"
c++ -std=c++11 -Wall -Wextra -pedantic -Werror examples/consumer/both_main.cpp "${flags[@]}" -Wl,-rpath,"$oddlib" \
  -o "$work/both-consumer-spaced" || fail "both_main.cpp does not build with pkg-config's flags for '$spaced'"
(cd "$work" && env -u LD_LIBRARY_PATH "$work/both-consumer-spaced" "$work/both-consumer-spaced-") ||
  fail "both-consumer-spaced (pkg-config, run path '$oddlib')"
cmake -S examples/consumer -B "$work/cmake-build-spaced" -DCMAKE_PREFIX_PATH="$spaced" >/dev/null
cmake --build "$work/cmake-build-spaced" --target both_consumer >/dev/null
(cd "$work" && "$work/cmake-build-spaced/both_consumer" "$work/cmake-spaced-") ||
  fail "both_consumer (CMake package, prefix '$spaced')"

echo "== one component at a time"
for component in trader md; do
  cmake --install "$build" --prefix "$work/$component" --component "$component" >/dev/null
done
[ -n "$(find "$work/trader" -name 'libkaviquarntraderapi_se.so*')" ] || fail "component trader lacks its library"
[ -z "$(find "$work/trader" -name 'libkaviquarnmduserapi_se.so*' -o -name 'CQuarnWevoMdApi.h')" ] ||
  fail "component trader holds the market-data library"
[ -n "$(find "$work/md" -name 'libkaviquarnmduserapi_se.so*')" ] || fail "component md lacks its library"
[ -z "$(find "$work/md" -name 'libkaviquarntraderapi_se.so*' -o -name 'CQuarnWevoTraderApi.h')" ] ||
  fail "component md holds the trader library"
for component in trader md; do
  [ -f "$work/$component/share/doc/kaviquarn/docs/api.md" ] || fail "component $component lacks docs/api.md"
done

echo "== installs into several prefixes at once"
# Each install writes its own pkg-config files: every one succeeds and
# names its own prefix, and writes nothing in the build but CMake's own
# list of the files it installed.
marker="$work/before-at-once"
touch "$marker"
for round in 1 2 3; do
  pids=()
  for k in 1 2 3 4 5 6 7 8; do
    cmake --install "$build" --prefix "$work/at-once/$k" >"$work/at-once-$k.log" 2>&1 &
    pids+=($!)
  done
  for k in 1 2 3 4 5 6 7 8; do
    wait "${pids[$((k - 1))]}" || { cat "$work/at-once-$k.log" >&2; fail "install $k of 8 at once (round $round)"; }
    for pc in "$work/at-once/$k"/lib*/pkgconfig/*.pc; do
      named=$(sed -n 's/^prefix=//p' "$pc" | words)
      [ "$named" = "$work/at-once/$k" ] || fail "$(basename "$pc") of install $k of 8 at once names $named (round $round)"
    done
  done
done
# (This check's own folder is left out: TMPDIR may lie in the build. The
# first five are read without stopping find, which would end this script.)
written=$(find "$build" -mindepth 1 \( -samefile "$work" -prune \) -o \( -newer "$marker" \
  ! -name 'install_manifest*.txt' -print \) | sed -n '1,5p')
[ -z "$written" ] || fail "installs wrote in the build: $written"

echo "== install under DESTDIR"
# The files go under DESTDIR; the pkg-config file names the prefix itself.
DESTDIR="$work/staged" cmake --install "$build" --prefix /opt/kaviquarn-check >/dev/null
for pc in "$work/staged/opt/kaviquarn-check"/lib*/pkgconfig/kaviquarntraderapi_se.pc \
  "$work/staged/opt/kaviquarn-check"/lib*/pkgconfig/kaviquarnmduserapi_se.pc; do
  [ -f "$pc" ] || fail "$pc is not installed under DESTDIR"
  named=$(sed -n 's/^prefix=//p' "$pc" | words)
  [ "$named" = /opt/kaviquarn-check ] || fail "$(basename "$pc") installed under DESTDIR names $named"
done
[ ! -e /opt/kaviquarn-check ] || fail "an install under DESTDIR wrote into /opt/kaviquarn-check"

echo "== a tree moved to a path with a quote"
# pkg-config --define-prefix prints nothing for such a path; the README's
# way: --define-variable=prefix= with the new place as pkg-config reads a
# value (a backslash before a space, a quote, a backslash or '#'). The
# CMake package finds its place by itself.
moved="$work/it's moved é"
mv "$work/staged/opt/kaviquarn-check" "$moved"
escaped=$(printf '%s' "$moved" | sed 's/[\\ #'\''"]/\\&/g')
pcdir_moved=$(dirname "$(find "$moved" -name kaviquarntraderapi_se.pc)")
pc_moved() { PKG_CONFIG_PATH="$pcdir_moved" pkg-config --define-variable=prefix="$escaped" "$@"; }
mapfile -t flags < <(pc_moved --cflags --libs kaviquarntraderapi_se kaviquarnmduserapi_se | words)
c++ -std=c++11 examples/consumer/both_main.cpp "${flags[@]}" \
  -Wl,-rpath,"$(pc_moved --variable=libdir kaviquarntraderapi_se | words)" -o "$work/both-consumer-moved" ||
  fail "both_main.cpp does not build with pkg-config's flags for the tree moved to '$moved'"
(cd "$work" && env -u LD_LIBRARY_PATH "$work/both-consumer-moved" "$work/both-consumer-moved-") ||
  fail "both-consumer-moved (pkg-config, the tree moved to '$moved')"
cmake -S examples/consumer -B "$work/cmake-build-moved" -DCMAKE_PREFIX_PATH="$moved" >/dev/null
cmake --build "$work/cmake-build-moved" --target both_consumer >/dev/null
(cd "$work" && "$work/cmake-build-moved/both_consumer" "$work/cmake-moved-") ||
  fail "both_consumer (CMake package, the tree moved to '$moved')"

echo "== stripped install"
cmake --install "$build" --prefix "$work/stripped" --strip >/dev/null
for library in kaviquarntraderapi_se kaviquarnmduserapi_se; do
  file=$(find "$work/stripped" -name "lib$library.so.*.*.*")
  plain=$(find "$prefix" -name "lib$library.so.*.*.*")
  if readelf -S "$file" | grep -q '\.debug_info'; then fail "$file keeps its debug information"; fi
  echo "lib$library: $(stat -c %s "$plain") bytes, stripped $(stat -c %s "$file") bytes"
done
strippedlib=$(dirname "$(find "$work/stripped" -name 'libkaviquarntraderapi_se.so.*.*.*')")
(cd "$work" && LD_LIBRARY_PATH="$strippedlib" "$work/both-consumer-pc" "$work/stripped-") || fail "stripped libraries"
echo "install check passed"
