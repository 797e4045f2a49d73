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
# The servers end with the command; its exit status is the script's.
#   tools/windows/with-tls-servers.sh FOLDER COMMAND [ARGS...]
set -eu
TLS=${1:?a folder for the certificates}
shift
mkdir -p "$TLS"
TLS=$(cd "$TLS" && pwd)
SERVERS=""
cleanup() { for p in $SERVERS; do kill "$p" 2>/dev/null || true; done; }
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
start_server() # variable cert options...
{
    var=$1 cert=$2
    shift 2
    port=$(free_port)
    openssl s_server -accept "127.0.0.1:$port" -cert "$TLS/$cert.pem" -key "$TLS/$cert.key" -rev -quiet "$@" \
        < /dev/null >> "$TLS/servers.log" 2>&1 &
    SERVERS="$SERVERS $!"
    export "$var=$port"
    for _ in $(seq 100); do
        python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "s_server on $port did not start" >&2
    return 1
}
start_server KQ_TLS_PORT_GOOD good -tls1_2
start_server KQ_TLS_PORT_ROGUE rogue
start_server KQ_TLS_PORT_WRONG wrong
start_server KQ_TLS_PORT_OLD rsa -tls1_1 -cipher AES128-SHA:@SECLEVEL=0
export KQ_TLS_CA="$TLS/ca.pem"
status=0
"$@" || status=$?
exit $status
