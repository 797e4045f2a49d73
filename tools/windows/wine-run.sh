#!/bin/sh
# Runs a Windows program under Wine, in the Wine prefix named by WINEPREFIX
# (a folder of the build's own, never ~/.wine). The prefix is made on first
# use, under a lock, as ctest starts tests in parallel.
#
# Every run first makes sure the prefix has a persistent wineserver (one
# already running is kept: a second start just exits). A server that Wine
# starts by itself lives only while programs run (Debian's wineserver starts
# it with -p0) and shuts down the moment the last one ends; a program that
# starts during that shutdown attaches to the dying server and then waits
# for ever (seen as tests that hang before or after their last line, a few
# in a thousand with 4 at once on a loaded machine). The persistent server
# never shuts down on its own: `wineserver -k` (tools/test-windows.sh, at
# the end of its run) stops it.
#   WINEPREFIX=/path/to/build/wineprefix tools/windows/wine-run.sh program.exe [args]
set -eu
: "${WINEPREFIX:?set WINEPREFIX to a folder under the build}"
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=wine
if [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64; fi
# (The server needs the prefix's folder to exist before it starts.)
mkdir -p "$WINEPREFIX"
(
  flock 9
  # (9>&-: the server must not inherit the lock and hold it for ever.)
  wineserver -p 9>&- >/dev/null 2>&1 || true
  # (The persistent server writes the registry files only when it stops,
  # so a prefix made by this script is marked by a file of its own.)
  if [ ! -f "$WINEPREFIX/system.reg" ] && [ ! -f "$WINEPREFIX/.made" ]; then
    # wineboot returns once the prefix is made.
    "$wine" wineboot -i 9>&- >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.made"
  fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
