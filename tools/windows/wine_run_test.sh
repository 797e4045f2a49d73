#!/usr/bin/env bash
# tools/windows/wine-run.sh:
#  - in a prefix that exists already, on a new server (the stage run again
#    in the same tree, or a program run again after the Wine server
#    crashed): the output of the first program on that server ends when the
#    program ends. (Wine's services, started by the first program on a
#    server, live as long as the server; started by that program, they
#    would keep its output open for ever.)
#  - a program, and a program it starts, run with the Linux heap right
#    after Wine's loader (address randomisation off): never on the page
#    every Windows process has its shared user data on.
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
# Where the Linux heap of a process of this prefix starts, and where the
# mappings of its program (Wine's loader) end; empty when it is gone.
heap_and_loader_end() {
  local exe
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return
  awk -v exe="$exe" '$6 == "[heap]" && heap == "" { split($1, a, "-"); heap = a[1] }
                     $6 == exe { split($1, a, "-"); loader = a[2] }
                     END { if (heap != "" && loader != "") print heap, loader }' "/proc/$1/maps" 2>/dev/null
}
# cmd starts ping: the program and the one it starts. On a loaded machine
# one look at the processes of the prefix takes seconds (each read of a
# process's environment waits for its memory map, which Wine's start keeps
# busy), and a short ping could start and end between two looks: this ping
# would run for an hour, and lives until both processes are seen (or for at
# most 150 s), then it is ended, and cmd with it.
pings=3600
"$here/wine-run.sh" cmd /c "ping -n $pings 127.0.0.1 >nul" </dev/null >/dev/null 2>&1 &
runner=$!
command_line() { { tr '\0' ' ' < "/proc/$1/cmdline"; } 2>/dev/null; }
end_ping() {
  local pid
  for pid in $(prefix_pids); do
    case "$(command_line "$pid")" in "ping -n $pings "*) kill -9 "$pid" 2>/dev/null ;; esac
  done
}
seen=""
deadline=$((SECONDS + 150))
while kill -0 "$runner" 2>/dev/null && [ "$(echo $seen)" != "cmd ping" ] && [ "$SECONDS" -lt "$deadline" ]; do
  for pid in $(prefix_pids); do
    case "$(command_line "$pid")" in
      *cmd.exe\ /c\ ping*) which=cmd ;;
      "ping -n $pings "*) which=ping ;;
      *) continue ;;
    esac
    case " $seen " in *" $which "*) continue ;; esac
    layout=$(heap_and_loader_end "$pid")
    [ -n "$layout" ] || continue
    set -- $layout
    if [ "$1" = "$2" ]; then
      echo "ok ($which): its Linux heap starts right after Wine's loader ($1)"
    else
      echo "FAIL ($which): its Linux heap starts at $1, Wine's loader ends at $2 (address randomisation on)"
      status=1
    fi
    seen=$(printf '%s\n' $seen $which | sort | tr '\n' ' ')
  done
  sleep 0.1
done
# (A ping that cmd starts only now is ended as well.)
while kill -0 "$runner" 2>/dev/null; do
  end_ping
  sleep 0.5
done
wait "$runner"
for which in cmd ping; do
  case " $seen " in *" $which "*) ;; *) echo "FAIL ($which): its process was not seen"; status=1 ;; esac
done

end_all
rm -f "$dir/output" "$dir/output.txt"
exit $status
