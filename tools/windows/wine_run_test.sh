#!/usr/bin/env bash
# tools/windows/wine-run.sh in a prefix that exists already, on a new server
# (the stage run again in the same tree, or a program run again after the
# Wine server crashed): the output of the first program on that server ends
# when the program ends. (Wine's services, started by the first program on
# a server, live as long as the server; started by that program, they would
# keep its output open for ever.)
#   tools/windows/wine_run_test.sh DIR
# DIR holds the test's own Wine prefix (made on the first run, kept for the
# next) and its files; the prefix's server is stopped at the end.
set -u
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
mkdir -p "$dir"
export WINEPREFIX="$dir/prefix"
export WINEDEBUG=-all

# The processes of this prefix (its server and its programs), by the prefix
# in their environment.
prefix_pids() {
  grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}
server_pid() {
  local pid
  for pid in $(prefix_pids); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in wineserver*) echo "$pid"; return ;; esac
  done
}
stop_server() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
}
# (Wine's services outlive a server that crashed: they are ended at the end.)
end_all() {
  stop_server
  local pids
  pids=$(prefix_pids)
  [ -n "$pids" ] && kill -9 $pids 2>/dev/null
}
crash_server() {
  local pid
  pid=$(server_pid)
  [ -n "$pid" ] && kill -9 "$pid"
  for _ in $(seq 100); do
    [ -z "$(server_pid)" ] && return
    sleep 0.1
  done
}

status=0
# The prefix and a server (the first run makes the prefix).
"$here/wine-run.sh" cmd /c exit </dev/null >/dev/null 2>&1
for how in stopped crashed; do
  if [ "$how" = stopped ]; then stop_server; else crash_server; fi
  fifo=$dir/output
  rm -f "$fifo" "$dir/output.txt"
  mkfifo "$fifo"
  cat "$fifo" > "$dir/output.txt" &
  reader=$!
  "$here/wine-run.sh" cmd /c echo started <"/dev/null" >"$fifo" 2>&1
  ran=$?
  # The program has ended: its output ends with it (30 s of grace for a
  # loaded machine).
  for _ in $(seq 300); do
    kill -0 "$reader" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$reader" 2>/dev/null; then
    holders=""
    for pid in $(prefix_pids); do
      [ "$pid" = "$reader" ] && continue
      if ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF -- "-> $fifo"; then
        holders="$holders $(tr '\0' ' ' < "/proc/$pid/cmdline")($pid)"
      fi
    done
    echo "FAIL (server $how): the program's output was still open 30 s after it ended; held by:${holders:- nobody seen}"
    kill "$reader" 2>/dev/null
    status=1
  elif [ "$ran" != 0 ] || ! grep -q started "$dir/output.txt"; then
    echo "FAIL (server $how): the program ended with status $ran, its output: $(cat "$dir/output.txt")"
    status=1
  else
    echo "ok (server $how): the first program on the new server ended and so did its output"
  fi
  wait "$reader" 2>/dev/null
done
end_all
rm -f "$dir/output" "$dir/output.txt"
exit $status
