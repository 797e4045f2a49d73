#!/usr/bin/env bash
# Runs the example trading application (examples/trader) against the
# simulated front (tools/simfront) on loopback, in one step: installs what the
# build needs (Debian 12; through sudo when not root), builds the two
# programs in build-example/, starts the front with a one-off user, runs the
# example, and stops the front. Then the example market-data application
# (examples/md) against the simulated market-data front (mdfront) the same way.
# Exit status: 0 when both examples succeeded. The build runs KQ_JOBS jobs
# at once (tools/jobs.sh: by default the processors this process may use).
#
#   tools/run-example.sh                    the whole step
#   tools/run-example.sh --use-build DIR    only the run, with the programs of
#                                           an existing build (CI uses this)
#   tools/run-example.sh --use-build DIR --windows WINDIR
#                                           the fronts of the Linux build DIR,
#                                           the examples of the 64-bit Windows
#                                           build WINDIR run under Wine (in that
#                                           build's Wine prefix)
#   ... --windows WINDIR --msvc DIR         the same with the Microsoft-ABI test
#                                           clients of DIR (trader_msvc.exe,
#                                           md_msvc.exe: tests/msvc, built by
#                                           tools/windows/check-consumers.sh msvc)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build-example
WINBUILD=""
MSVC=""
use_build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --use-build) BUILD=${2:?--use-build needs a build folder}; use_build=1; shift 2 ;;
    --windows) WINBUILD=${2:?--windows needs a build folder}; shift 2 ;;
    --msvc) MSVC=${2:?--msvc needs the folder of the clients}; shift 2 ;;
    *) echo "usage: $0 [--use-build DIR [--windows WINDIR [--msvc DIR]]]" >&2; exit 2 ;;
  esac
done
if [ -n "$WINBUILD" ] && [ -z "$use_build" ]; then
  echo "--windows needs --use-build with the Linux build that holds the fronts" >&2
  exit 2
fi
if [ -n "$MSVC" ] && [ -z "$WINBUILD" ]; then
  echo "--msvc needs --windows with the 64-bit Windows build (its Wine prefix)" >&2
  exit 2
fi
if [ -n "$use_build" ]; then
  :
else
  PACKAGES="cmake ninja-build g++ python3 libssl-dev openssl"
  missing=""
  for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq $missing
  fi

  source tools/jobs.sh
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  built_from=$SECONDS
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQ_BUILD_TESTS=OFF -DKQ_BUILD_BENCH=OFF \
    "${launcher[@]}" >/dev/null
  cmake --build "$BUILD" -j "$JOBS" --target simfront trader_example mdfront md_example
  echo "== the programs are built in $BUILD/ ($((SECONDS - built_from)) s)"
fi

# (A short name: the flow files in it must stay within a flow path's 200
# bytes, however long TMPDIR is.)
work=$(mktemp -d -t kq.XXXXXX)
front_pid=""
cleanup() {
  if [ -n "$front_pid" ]; then
    kill -TERM "$front_pid" 2>/dev/null || true
    wait "$front_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# start_front NAME LOG PROGRAM ARGS...: starts a front in the background,
# waits for the address on the first line of its log and sets front_pid and
# address.
start_front() {
  local name=$1 log=$2
  shift 2
  "$@" >"$log" 2>&1 &
  front_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$log" ] && break
    sleep 0.05
  done
  address=$(head -n1 "$log")
  case "$address" in
    tcp://127.0.0.1:*) ;;
    *) echo "the $name did not start:"; cat "$log"; exit 1 ;;
  esac
  echo "== $name at $address"
}

stop_front() {
  kill -TERM "$front_pid" 2>/dev/null || true
  wait "$front_pid" 2>/dev/null || true
  front_pid=""
}

# The example programs: this build's, or the Windows build's under Wine. A
# Windows program sees the Unix folders on drive Z:, and finds the DLLs
# through WINEPATH.
trader_example=("$BUILD/examples/trader_example")
md_example=("$BUILD/examples/md/md_example")
flow_dir=$work/
if [ -n "$WINBUILD" ]; then
  WINBUILD=$(cd "$WINBUILD" && pwd)
  trader_example=("$WINBUILD/wine-run.sh" "$WINBUILD/examples/trader_example.exe")
  md_example=("$WINBUILD/wine-run.sh" "$WINBUILD/examples/md/md_example.exe")
  if [ -n "$MSVC" ]; then
    trader_example=("$WINBUILD/wine-run.sh" "$MSVC/trader_msvc.exe")
    md_example=("$WINBUILD/wine-run.sh" "$MSVC/md_msvc.exe")
  fi
  export WINEPATH="Z:${WINBUILD//\//\\}"
  flow_dir="Z:${work//\//\\}\\"
fi

# A user and a password made for this run only.
password=$(openssl rand -hex 12)
start_front "simulated front" "$work/front.log" "$BUILD/tools/simfront" --user demo:"$password" --broker 9999

echo "== example application"
status=0
KAVIQUARN_PASSWORD="$password" "${trader_example[@]}" --front "$address" --broker 9999 --user demo \
  --flow-path "$flow_dir" </dev/null | tee "$work/trader.out" || status=$?
# The example says how it ended as well as exiting with it.
if [ "$status" -eq 0 ] && ! grep -q "^done: the order was filled" "$work/trader.out"; then
  echo "the example application did not report the filled order"
  status=1
fi
# Each request is printed before it is sent: no answer comes before it.
if [ "$status" -eq 0 ] && ! awk '
  /^Req[A-Za-z]+ request=[0-9]+ / { split($2, r, "="); sent[r[2]] = 1 }
  /^On[A-Za-z]+ request=[0-9]+/ { split($2, r, "="); if (!(r[2] in sent)) { print "an answer before its request: " $0; bad = 1 } }
  END { exit bad }' "$work/trader.out"; then
  status=1
fi

stop_front
echo "== what the simulated front received and sent"
tail -n +2 "$work/front.log"

# The market-data example: log in, subscribe two instruments, print each
# one's full record and the updates the front streams.
start_front "market-data front" "$work/mdfront.log" "$BUILD/tools/mdfront" --interval 100
echo "== example market-data application"
md_status=0
"${md_example[@]}" --front "$address" --broker 9999 --user demo --updates 10 \
  --flow-path "${flow_dir}md-" </dev/null | tee "$work/md.out" || md_status=$?
if [ "$md_status" -eq 0 ] && ! bash tests/examples/md_example_output.sh "$work/md.out" 10; then
  echo "the example market-data application did not print its full records and updates"
  md_status=1
fi
stop_front
[ "$status" -ne 0 ] || status=$md_status
exit $status
