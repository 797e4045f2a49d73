#!/usr/bin/env bash
# The example market-data application against mdfront on loopback: it logs
# in, subscribes and prints the instrument's full record and its updates.
# Arguments: the mdfront and md_example programs.
set -euo pipefail
front_bin=$1
example_bin=$2
work=$(mktemp -d)
"$front_bin" --interval 50 >"$work/front.log" 2>&1 &
front_pid=$!
trap 'kill -TERM "$front_pid" 2>/dev/null || true; wait "$front_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do
  [ -s "$work/front.log" ] && break
  sleep 0.05
done
address=$(head -n1 "$work/front.log")
"$example_bin" --front "$address" --updates 6 --instruments IO2409-C-3600 --flow-path "$work/" | tee "$work/out.log"
grep -q "^subscribed IO2409-C-3600" "$work/out.log"
bash "$(dirname "$0")/../examples/md_example_output.sh" "$work/out.log" 6
