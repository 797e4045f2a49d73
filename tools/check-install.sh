#!/usr/bin/env bash
# Installs a built tree into a fresh prefix and builds the consumer program
# (examples/consumer, C++11) against it twice, once through the CMake package
# and once through pkg-config, running each. Usage: tools/check-install.sh <build dir>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed:"
(cd "$prefix" && find . -type f -o -type l | sort)

echo "== consumer through the CMake package"
cmake -S examples/consumer -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
(cd "$work" && "$work/cmake-build/consumer" "$work/cmake-")

echo "== consumer through pkg-config"
pcdir=$(dirname "$(find "$prefix" -name kaviquarntraderapi_se.pc | head -n1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs kaviquarntraderapi_se)
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir kaviquarntraderapi_se)
c++ -std=c++11 -Wall -Wextra -pedantic -Werror examples/consumer/main.cpp $flags -o "$work/consumer-pc"
(cd "$work" && LD_LIBRARY_PATH="$libdir" "$work/consumer-pc" "$work/pc-")
echo "install check passed"
