#!/bin/sh
# Runs a Windows program under Wine, in the Wine prefix named by WINEPREFIX
# (a folder of the build's own, never ~/.wine). The prefix is made on first
# use, under a lock, as ctest starts tests in parallel.
#
# Every run first makes sure the prefix has a persistent wineserver (one
# already running is kept: a second start just exits). A server that Wine
# starts by itself lives only while programs run (Debian's wineserver starts
# it with -p0) and shuts down when the last one ends; a program that starts
# while it shuts down attaches to the dying server and waits for ever. The
# persistent server never shuts down on its own: `wineserver -k`
# (tools/test-windows.sh, at the end of its run) stops it. Should the server
# crash, the program is run once more (below).
#   WINEPREFIX=/path/to/build/wineprefix tools/windows/wine-run.sh program.exe [args]
set -eu
: "${WINEPREFIX:?set WINEPREFIX to a folder under the build}"
export WINEPREFIX
# Wine's own notes off, but for the loader's errors: a program that cannot
# load a DLL it needs says which ("err:module:import_dll Library X.dll
# (which is needed by ...) not found") instead of ending silently with
# status 53.
export WINEDEBUG=${WINEDEBUG:--all,err+module}
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=wine
if [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64; fi
# Wine's loader is a Linux program at a fixed low address (0x7d000000), and
# Linux puts its heap anywhere in the gigabyte above it (brk
# randomisation): now and then on 0x7ffe0000, where every Windows process
# has its shared user data. Wine then cannot map that page ("failed to map
# the shared user data: c0000018"), the new process ends at its start and
# CreateProcess fails (one start in a few thousand here; a death test's
# parent then aborts). The programs run with address randomisation off
# (setarch -R; the programs they start inherit it): the heap follows the
# loader.
run_wine() { setarch -R "$wine" "$@"; }
# The prefix's server (its process id), found by the prefix it serves.
server_pid() {
  for pid in $(pgrep -x wineserver64 2>/dev/null; pgrep -x wineserver 2>/dev/null); do
    if { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
      return
    fi
  done
}
alive() { [ -n "$1" ] && [ -r "/proc/$1/stat" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" != Z ]; }

# A server Wine started by itself (-p0: no persistence flag after it) is
# not this script's: after a crash of the persistent server, programs
# started on such a server were seen to wait for ever at their start. It is
# stopped (its programs end, and their runs start over, below) and a
# persistent one started.
#
# The first program on a new server starts Wine's services (services.exe,
# winedevice.exe, plugplay.exe, svchost.exe, rpcss.exe), which live as long
# as the server and keep that program's standard input, output and error:
# had a test or ctest's listing of the tests been that program, the pipe
# that reads its output would never close. So whenever this starts a
# server, wineboot is that first program, with its input and output away
# (in a new prefix it makes the prefix, -i); it returns once the services
# run.
ensure_server() {
  pid=$(server_pid)
  if [ -n "$pid" ] && ! tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q -- ' -p '; then
    wineserver -k >/dev/null 2>&1 || true
    for _ in $(seq 100); do
      alive "$pid" || break
      sleep 0.1
    done
  fi
  wineserver -p >/dev/null 2>&1 || true
  # (The persistent server writes the registry files only when it stops,
  # so a prefix made by this script is marked by a file of its own.)
  if [ ! -f "$WINEPREFIX/system.reg" ] && [ ! -f "$WINEPREFIX/.made" ]; then
    run_wine wineboot -i </dev/null >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.made"
  elif [ "$(server_pid)" != "$pid" ]; then # (a server other than the one found)
    run_wine wineboot </dev/null >/dev/null 2>&1 || true
  fi
}
# (The server needs the prefix's folder to exist before it starts.)
mkdir -p "$WINEPREFIX"
(
  flock 9
  # (9>&-: neither the server nor the services may inherit the lock and
  # hold it for ever.)
  ensure_server 9>&-
) 9>"$WINEPREFIX.lock"

# Wine 8's server can crash (SIGSEGV) under the load of many tests at once;
# every program attached to it then waits for ever. The program runs in a
# session of its own, with a watcher: when the server it started with dies,
# the watcher ends the program and whatever it started, and the program runs
# once more on a new server (listed, with its arguments, in the file that
# KQ_WINE_SECOND_RUNS names, when set: the Windows test stage prints that
# list). Any other way the program ends is its own.
flag=$(mktemp)
exec 3<&0
trap 'rm -f "$flag"' EXIT
for attempt in 1 2; do
  server=$(server_pid)
  setsid setarch -R "$wine" "$@" <&3 3<&- &
  child=$!
  (
    while kill -0 "$child" 2>/dev/null; do
      if [ -n "$server" ] && ! alive "$server"; then
        echo crashed > "$flag"
        kill -9 "-$child" 2>/dev/null
        exit 0
      fi
      sleep 1
    done
  ) &
  watcher=$!
  status=0
  wait "$child" || status=$?
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  if [ ! -s "$flag" ]; then
    exit $status
  fi
  : > "$flag"
  echo "wine-run.sh: the Wine server crashed while the program ran (attempt $attempt)" >&2
  if [ -n "${KQ_WINE_SECOND_RUNS:-}" ]; then
    echo "$* (the Wine server crashed, attempt $attempt)" >> "$KQ_WINE_SECOND_RUNS"
  fi
  if [ "$attempt" = 2 ]; then
    exit 125
  fi
  (
    flock 9
    ensure_server 9>&-
  ) 9>"$WINEPREFIX.lock"
done
