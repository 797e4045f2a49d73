#!/usr/bin/env bash
# Configures copies of the source tree with one source taken away (or one
# stray source added) and expects each configuration to stop, naming the
# file; the untouched copy must configure. Usage: check-missing-source.sh
# <source dir> <scratch dir>. Exit 77 (skipped) outside a git checkout,
# with git's own reason.
set -u
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work/src"
top=$(cd "$src" && pwd -P) || exit 1
# git refuses a checkout of another owner (root running on a user's clone:
# "dubious ownership") unless told that this folder is safe: this one is
# read all the same, as its build runs its code anyway.
git_here() { git -c safe.directory="$top" -C "$top" "$@"; }
listed=$(git_here ls-files 2>&1)
status=$?
if [ "$status" != 0 ] || [ -z "$listed" ]; then
  printf '%s\n' "$listed"
  echo "not a git checkout (git: $(printf '%s\n' "${listed:-it tracks no file here}" | head -n 1)): skipped"
  exit 77
fi
# What git tracks, and new files it does not ignore (a file deleted but
# not yet committed is simply not copied).
(cd "$top" && git_here ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/src" 2>/dev/null)
# The tests and benchmarks are not needed to see what the libraries are
# built from. One build directory for every case: after the first run the
# compilers are known and a configuration takes a moment.
configure() {
  cmake -S "$work/src" -B "$work/build" -G Ninja -DKQ_BUILD_TESTS=OFF -DKQ_BUILD_BENCH=OFF >"$work/out" 2>&1
}

failures=0
if ! configure; then
  echo "FAIL: the untouched copy does not configure:"
  cat "$work/out"
  exit 1
fi
echo "ok: the untouched copy configures"

# change: "remove <file>" or "add <file>"; the configuration must stop and
# name the file.
while read -r change file; do
  case $change in
    remove) mv "$work/src/$file" "$work/held" ;;
    add) echo "int kqStray = 0;" >"$work/src/$file" ;;
  esac
  if configure; then
    echo "FAIL: configured with $file ${change}d"
    failures=$((failures + 1))
  elif ! grep -q "$file" "$work/out"; then
    echo "FAIL: the configuration with $file ${change}d stopped without naming it:"
    cat "$work/out"
    failures=$((failures + 1))
  else
    echo "ok: $change $file stops the configuration"
  fi
  case $change in
    remove) mv "$work/held" "$work/src/$file" ;;
    add) rm "$work/src/$file" ;;
  esac
done <<'CASES'
remove userapi_se/CreateWevoUserApi.cpp
remove network/CServiceName.cpp
remove platform/FatalError.cpp
remove channelprotocol/CAPISessionFactory.cpp
remove userapi_se/netif/linux/NetInterfaceWalk.cpp
remove platform/win/CFlowFile.cpp
remove sslnetwork/CSslChannel.cpp
remove traderapi/CreateWevoTraderApi.cpp
remove mdapi/CWevoMdApiImpl.cpp
add wevoprotocol/CStray.cpp
add platform/CStray.cpp
add platform/linux/CStray.cpp
CASES

rm -rf "$work"
[ "$failures" -eq 0 ]
