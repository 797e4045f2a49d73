#!/bin/sh
# Runs a command with the TLS peers of the Windows TLS tests: openssl
# s_server on the loopback, one per certificate case, with certificates made
# here under the given folder (the test adds the CA to its Wine prefix's own
# CurrentUser Root store, never the machine's). The ports and the CA are
# passed in the environment:
#   KQ_TLS_CA           the test CA (PEM)
#   KQ_TLS_PORT_GOOD    TLS 1.2 only, names 127.0.0.1, ::1 and localhost
#   KQ_TLS_PORT_ROGUE   names 127.0.0.1 and localhost, another CA
#   KQ_TLS_PORT_WRONG   names front.example and 127.0.0.2
#   KQ_TLS_PORT_OLD     TLS 1.1 only
#   KQ_TLS_PORT_RENEGOTIATE  TLS 1.2 only, the good certificate, driven from
#                       its console (renegotiation_console below) for one
#                       connection: it sends "before" and asks for a
#                       renegotiation, sends "renegotiated" once that ended,
#                       then answers the client's line "still here" with
#                       "heard you"
# The servers end with the command; its exit status is the script's.
#   tools/windows/with-tls-servers.sh FOLDER COMMAND [ARGS...]
set -eu
TLS=${1:?a folder for the certificates}
shift
mkdir -p "$TLS"
TLS=$(cd "$TLS" && pwd)
SERVERS=""
RENEGOTIATE_DIR=""
status=0
cleanup()
{
    for p in $SERVERS; do kill "$p" 2>/dev/null || true; done
    if [ -n "$RENEGOTIATE_DIR" ]; then
        # What the renegotiation peer saw, when the command failed.
        if [ "$status" -ne 0 ]; then
            echo "== the renegotiation peer's log" >&2
            cat "$RENEGOTIATE_DIR/server.log" >&2 2>/dev/null || true
        fi
        rm -rf "$RENEGOTIATE_DIR"
    fi
}
trap cleanup EXIT INT TERM
# The certificates, made once per folder and day (they hold two days),
# under a lock: ctest may start two runs at once.
(
    flock 9
    if [ -z "$(find "$TLS" -maxdepth 1 -name rsa.pem -mmin -1440)" ]; then
        cd "$TLS"
        rm -f ./*.pem ./*.key ./*.csr ./*.ext ./*.srl
        for ca in ca rogueca; do
            openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $ca.key -out $ca.pem \
                -days 2 -subj "/CN=$ca test CA"
        done
        serial=4096
        server() # name ca altnames keyspec
        {
            serial=$((serial + 1))
            printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > $1.ext
            openssl req $4 -nodes -keyout $1.key -out $1.csr -subj "/CN=$1"
            openssl x509 -req -in $1.csr -CA $2.pem -CAkey $2.key -set_serial $serial -days 2 -out $1.pem -extfile $1.ext
        }
        EC="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
        server good ca "IP:127.0.0.1,IP:::1,DNS:localhost" "$EC"
        server wrong ca "DNS:front.example,IP:127.0.0.2" "$EC"
        server rogue rogueca "IP:127.0.0.1,DNS:localhost" "$EC"
        server rsa ca "IP:127.0.0.1" "-newkey rsa:2048"
    fi
) 9>"$TLS.lock" > "$TLS/openssl.log" 2>&1
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# A port another program takes between its choice and the server's start
# (the server ends at once) is given up for another, up to five ports.
start_server() # variable cert options...
{
    var=$1 cert=$2
    shift 2
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        openssl s_server -accept "127.0.0.1:$port" -cert "$TLS/$cert.pem" -key "$TLS/$cert.key" -rev -quiet "$@" \
            < /dev/null >> "$TLS/servers.log" 2>&1 &
        pid=$!
        SERVERS="$SERVERS $pid"
        export "$var=$port"
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null &&
                kill -0 "$pid" 2>/dev/null && return 0
            sleep 0.1
        done
        kill "$pid" 2>/dev/null || true
        echo "s_server on $port did not start (attempt $attempt)" >&2
    done
    return 1
}
start_server KQ_TLS_PORT_GOOD good -tls1_2
start_server KQ_TLS_PORT_ROGUE rogue
start_server KQ_TLS_PORT_WRONG wrong
start_server KQ_TLS_PORT_OLD rsa -tls1_1 -cipher AES128-SHA:@SECLEVEL=0
# s_server reads console commands from its standard input once a client is
# connected: a line "r" renegotiates, other lines go to the client. It reads
# whatever the pipe holds at once (a line written along with "r" would be
# lost), so each line is written once the server took the one before (the
# pipe is empty).
# -state reports the handshake on the server's unbuffered standard error;
# what the client sends comes out unbuffered too. Every wait has a cap; on
# a cap the console ends, and with it the connection. Otherwise the console
# stays open until the script ends (the end of input ends the server).
#   connected: "before", then "r"; the renegotiation over: "renegotiated";
#   the client's "still here": "heard you".
saw() { grep -q "$1" "$2" 2>/dev/null; }
# The renegotiation ended: after the hello request, the server read the
# client's Finished and sent its own (either order: a resumed session or not).
renegotiated()
{
    awk '/write hello request/ { asked = 1 } asked && /read finished/ { r = 1 } asked && /write finished/ { w = 1 }
         END { exit !(r && w) }' "$1"
}
# Nothing waits in the pipe.
drained()
{
    python3 -c 'import fcntl, os, struct, sys, termios
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK)
sys.exit(struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"0000"))[0] != 0)' "$1"
}
wait_for() # tries(0.1 s) command...
{
    tries=$1
    shift
    while [ "$tries" -gt 0 ]; do
        "$@" && return 0
        tries=$((tries - 1))
        sleep 0.1
    done
    return 1
}
renegotiation_console() # fifo log
{
    exec 3>"$1"
    fifo=$1 log=$2
    say() { echo "$1" >&3 && wait_for 300 drained "$fifo"; }
    # The end of input ends the server, and with it the connection.
    give_up() { echo "console: $1" >> "$log"; exit 1; }
    wait_for 2400 saw "write finished" "$log" || give_up "no client"
    { say before && say r; } || give_up "the server did not take its lines"
    wait_for 300 renegotiated "$log" || give_up "no renegotiation"
    say renegotiated || give_up "the server did not take its line"
    wait_for 300 saw "^still here" "$log" || give_up "the client's line after the renegotiation did not come"
    say "heard you" || give_up "the server did not take its line"
    # Open until the script ends (short sleeps: none outlives it for long).
    for _ in $(seq 600); do sleep 1; done
}
start_renegotiation_server()
{
    dir=$(mktemp -d "$TLS/renegotiate.XXXXXX")
    RENEGOTIATE_DIR=$dir
    mkfifo "$dir/console"
    port=$(free_port)
    # No session cache nor tickets: the renegotiation is a full handshake.
    openssl s_server -accept "127.0.0.1:$port" -cert "$TLS/good.pem" -key "$TLS/good.key" -tls1_2 -state \
        -no_cache -no_ticket < "$dir/console" > "$dir/server.log" 2>&1 &
    SERVERS="$SERVERS $!"
    renegotiation_console "$dir/console" "$dir/server.log" &
    SERVERS="$SERVERS $!"
    export KQ_TLS_PORT_RENEGOTIATE=$port
    # It says so once it listens (no trial connection: it would be its client).
    wait_for 100 saw "^ACCEPT" "$dir/server.log" && return 0
    echo "s_server on $port did not start" >&2
    return 1
}
start_renegotiation_server
export KQ_TLS_CA="$TLS/ca.pem"
"$@" || status=$?
exit $status
