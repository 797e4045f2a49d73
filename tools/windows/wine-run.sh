#!/bin/sh
# Runs a Windows program under Wine, in the Wine prefix named by WINEPREFIX
# (a folder of the build's own, never ~/.wine). The prefix is made on first
# use (under a lock, as ctest starts tests in parallel) and a persistent
# wineserver keeps later starts fast.
#   WINEPREFIX=/path/to/build/wineprefix tools/windows/wine-run.sh program.exe [args]
set -eu
: "${WINEPREFIX:?set WINEPREFIX to a folder under the build}"
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=wine
if [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64; fi
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # wineboot returns once the prefix is made; the wineserver it started
    # stays (persistent) for the programs that follow.
    # (9>&-: the server must not inherit the lock and hold it for ever.)
    wineserver -p 9>&- 2>/dev/null || true
    "$wine" wineboot -i 9>&- >/dev/null 2>&1 || true
  fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
