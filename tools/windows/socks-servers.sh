#!/usr/bin/env bash
# The SOCKS servers of the Windows SOCKS and name-server tests: Linux
# programs on 127.0.0.1 at free ports, started once for a ctest run (the
# setup entry of the tests' fixture) and stopped at its end (the cleanup
# entry). A test under Wine cannot start and stop a Linux program itself
# (the handle Wine gives for it can be neither waited on nor terminated).
#   socks-servers.sh start FOLDER   starts them; FOLDER/servers.txt then has
#                                   one line "NAME PORT" per server that
#                                   listens (the tests read it, named by
#                                   KQ_SOCKS_SERVERS)
#   socks-servers.sh stop FOLDER    stops them
# The servers, each in a process group of its own:
#   danted                   SOCKS4 and SOCKS5, no authentication
#   microsocks               SOCKS5, no authentication
#   microsocks:alice:s3cret  SOCKS5 with that user and password
#   microsocks:al@ice:s3c@r:et@  the same, a user name and a password that hold
#                            '@' and ':'
# A program that is not installed is left out (its tests skip, as on
# Linux); one that is installed and does not listen fails the start. A
# watcher stops the servers when the process that ran "start" (ctest) has
# ended, should the cleanup entry never run.
set -eu
ACTION=${1:?start or stop}
DIR=${2:?a folder for the servers}
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)

stop()
{
    if [ -f "$DIR/groups" ]; then
        for g in $(cat "$DIR/groups"); do kill -TERM -- "-$g" 2>/dev/null || true; done
        for _ in $(seq 50); do
            alive=0
            for g in $(cat "$DIR/groups"); do kill -0 -- "-$g" 2>/dev/null && alive=1; done
            [ $alive = 0 ] && break
            sleep 0.1
        done
        for g in $(cat "$DIR/groups"); do kill -KILL -- "-$g" 2>/dev/null || true; done
        rm -f "$DIR/groups"
    fi
    if [ -f "$DIR/watcher" ]; then
        w=$(cat "$DIR/watcher")
        rm -f "$DIR/watcher"
        # (The watcher itself runs this when ctest has gone.)
        [ "$w" != "$$" ] && kill -- "-$w" 2>/dev/null || true
    fi
    rm -f "$DIR/servers.txt"
}

# Waits until the port on 127.0.0.1 accepts a connection while the process
# lives: 0 when it listens, 1 when it ended or the wait ran out.
listening() # pid port
{
    python3 - "$1" "$2" <<'EOF'
import os, socket, sys, time
pid, port = int(sys.argv[1]), int(sys.argv[2])
deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    try:
        os.kill(pid, 0)
    except OSError:
        sys.exit(1)
    try:
        socket.create_connection(("127.0.0.1", port), 1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
EOF
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts NAME with the command (PORT in it replaced by a free port), in a
# process group of its own, and adds it to servers.txt once it listens. A
# port taken by another program in between is tried again with another.
serve() # name program args...
{
    name=$1
    shift
    for attempt in 1 2 3; do
        port=$(free_port)
        if [ "$name" = danted ]; then
            write_danted_conf "$port"
        fi
        # The program with its arguments as they are (no shell reads them,
        # whatever the folder's name holds), an argument PORT as the port.
        (
            for a; do
                shift
                if [ "$a" = PORT ]; then set -- "$@" "$port"; else set -- "$@" "$a"; fi
            done
            exec setsid "$@"
        ) < /dev/null >> "$DIR/$name.log" 2>&1 &
        pid=$!
        echo "$pid" >> "$DIR/groups"
        if listening "$pid" "$port"; then
            echo "$name $port" >> "$DIR/servers.txt.new"
            echo "$name listens on 127.0.0.1:$port"
            return 0
        fi
        kill -KILL -- "-$pid" 2>/dev/null || true
        echo "$name did not listen on $port (attempt $attempt)" >&2
    done
    cat "$DIR/$name.log" >&2
    return 1
}

write_danted_conf() # port
{
    {
        echo "logoutput: stderr"
        echo "internal: 127.0.0.1 port = $1"
        echo "external: 127.0.0.1"
        echo "clientmethod: none"
        echo "socksmethod: none"
        # Started as root it must know whom to run as.
        if [ "$(id -u)" = 0 ]; then
            printf 'user.privileged: root\nuser.unprivileged: nobody\n'
        fi
        printf 'client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n'
        printf 'socks pass {\n from: 127.0.0.0/8 to: 127.0.0.0/8\n protocol: tcp\n command: connect\n}\n'
        printf 'socks block {\n from: 0.0.0.0/0 to: 0.0.0.0/0\n}\n'
    } > "$DIR/danted.conf"
    chmod 0644 "$DIR/danted.conf"
}

find_program() # name candidates...
{
    name=$1
    shift
    for c in "$@"; do [ -x "$c" ] && { echo "$c"; return 0; }; done
    command -v "$name" 2>/dev/null || true
}

case "$ACTION" in
stop)
    stop
    ;;
start)
    # A run repeated (ctest --repeat) starts afresh.
    stop
    chmod 0755 "$DIR"
    rm -f "$DIR/servers.txt.new" "$DIR"/*.log
    # The watcher: ends the servers once the caller (ctest) has ended.
    caller=$PPID
    setsid bash -c 'tail --pid="$1" -f /dev/null; exec bash "$2" stop "$3"' watcher "$caller" "$0" "$DIR" \
        < /dev/null > /dev/null 2>&1 &
    echo $! > "$DIR/watcher"
    status=0
    danted=$(find_program danted /usr/sbin/danted /usr/local/sbin/danted)
    if [ -n "$danted" ]; then
        serve danted "$danted" -f "$DIR/danted.conf" -p "$DIR/danted.pid" -N 1 || status=1
    else
        echo "danted is not installed: its tests skip"
    fi
    microsocks=$(find_program microsocks /usr/bin/microsocks /usr/local/bin/microsocks)
    if [ -n "$microsocks" ]; then
        serve microsocks "$microsocks" -i 127.0.0.1 -p PORT || status=1
        serve microsocks:alice:s3cret "$microsocks" -i 127.0.0.1 -p PORT -u alice -P s3cret || status=1
        serve 'microsocks:al@ice:s3c@r:et@' "$microsocks" -i 127.0.0.1 -p PORT -u 'al@ice' -P 's3c@r:et@' || status=1
    else
        echo "microsocks is not installed: its tests skip"
    fi
    touch "$DIR/servers.txt.new"
    mv "$DIR/servers.txt.new" "$DIR/servers.txt"
    exit $status
    ;;
*)
    echo "usage: $0 start|stop FOLDER" >&2
    exit 2
    ;;
esac
