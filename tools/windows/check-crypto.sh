#!/bin/sh
# Cross-compiles the Windows crypto backend (libgcrypt), the terminal
# information and the TLS session with MinGW-w64 (64-bit and 32-bit), and runs
# their tests under Wine (64-bit only: these machines cannot run 32-bit
# programs) against openssl s_server on the loopback. A check for these
# sources on their own (the TLS client and channel classes around the session
# need the Windows platform layer and are built with the libraries); every
# run stays under its build folder, Wine prefix included.
#   tools/windows/check-crypto.sh [build folder, default build-wincheck]
# Needs: g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64
#        libgcrypt-mingw-w64-dev googletest (sources in /usr/src/googletest).
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=$(mkdir -p "${1:-$ROOT/build-wincheck}" && cd "${1:-$ROOT/build-wincheck}" && pwd)
GTEST=/usr/src/googletest/googletest
JOBS=${JOBS:-4}

# The built-in key material, written as the Linux build writes it.
setting() # name: the hex default of a key build setting
{
    awk -v name="$1" '$0 ~ "^set\\(" name "$" {getline; gsub(/[ "]/, ""); print}' "$ROOT/tools/keyblockgen/KeyDefaults.cmake"
}
KQ_HANDSHAKE_RSA_MODULUS=$(setting KQ_HANDSHAKE_RSA_MODULUS)
KQ_SYSINFO_RSA_MODULUS=$(setting KQ_SYSINFO_RSA_MODULUS)
: "${KQ_HANDSHAKE_RSA_MODULUS:?}" "${KQ_SYSINFO_RSA_MODULUS:?}"
mkdir -p "$OUT/generated/include/userapi_se"
python3 "$ROOT/tools/keyblockgen/keyblockgen.py" --handshake-modulus "$KQ_HANDSHAKE_RSA_MODULUS" \
    --handshake-exponent 010001 --sysinfo-modulus "$KQ_SYSINFO_RSA_MODULUS" --sysinfo-exponent 010001 \
    --record-key 81a9f543ef71a40833101c0ddc4c30b4 --out "$OUT/generated/include/userapi_se"

CRYPTO_SOURCES="datastruct/SecureWipe.cpp userapi_se/crypto/CKAES.cpp userapi_se/crypto/EmbeddedKeys.cpp
  userapi_se/crypto/HandshakeRsa.cpp userapi_se/crypto/PasswordBlock.cpp userapi_se/terminal/SystemInfoKeys.cpp
  userapi_se/crypto/win/KeyCryptoGcrypt.cpp userapi_se/terminal/SystemInfo.cpp userapi_se/terminal/HardwareRecords.cpp
  userapi_se/terminal/win/SystemInfoWindows.cpp userapi_se/terminal/CMachineInfo.cpp
  userapi_se/terminal/win/CMachineInfo.cpp userapi_se/terminal/CpuIdLeaf.cpp sslnetwork/win/CSchannelSession.cpp
  sslnetwork/win/CSchannelCredentials.cpp sslnetwork/CTlsHandshakeWaits.cpp sslnetwork/TlsCheck.cpp
  network/CConnectAbandonWatch.cpp platform/win/SocketApi.cpp platform/win/CPlatformThread.cpp"
CRYPTO_TESTS="tests/userapi_se/KeyCryptoTest.cpp tests/userapi_se/HardwareRecordsTest.cpp
  tests/userapi_se/win/SystemInfoWindowsTest.cpp tests/sslnetwork/win/SchannelSessionTest.cpp"
EXTRA_SOURCES=${KQ_WIN_EXTRA_SOURCES:-}
EXTRA_TESTS=${KQ_WIN_EXTRA_TESTS:-}
EXTRA_LIBS=${KQ_WIN_EXTRA_LIBS:-}

# compile COMPILER SOURCE OBJECT: one source of the check (every path an
# argument of its own, whatever characters the folders' names hold).
compile()
{
    "$1" -std=c++17 -O1 -Wall -Wextra -I"$ROOT" -I"$ROOT/include" -I"$OUT/generated/include" -I"$GTEST/include" \
        -I"$GTEST" -I"$ROOT/tests" -DKQ_HANDSHAKE_RSA_MODULUS_HEX="\"$KQ_HANDSHAKE_RSA_MODULUS\"" \
        -D_WIN32_WINNT=0x0601 -c "$2" -o "$3"
}

build() # triple
{
    triple=$1
    dir="$OUT/$triple"
    mkdir -p "$dir/obj"
    cxx="$triple-g++-posix"
    # The objects, as the function's arguments.
    set --
    for src in $GTEST/src/gtest-all.cc $GTEST/src/gtest_main.cc; do
        obj="$dir/obj/$(basename "$src").o"
        [ -f "$obj" ] || compile "$cxx" "$src" "$obj"
        set -- "$@" "$obj"
    done
    pids=""
    for src in $CRYPTO_SOURCES $CRYPTO_TESTS $EXTRA_SOURCES $EXTRA_TESTS; do
        obj="$dir/obj/$(echo "$src" | tr / _).o"
        compile "$cxx" "$ROOT/$src" "$obj" &
        pids="$pids $!"
        set -- "$@" "$obj"
        while [ "$(jobs -p | wc -l)" -ge "$JOBS" ]; do sleep 0.2; done
    done
    for p in $pids; do wait "$p"; done
    # (EXTRA_LIBS: linker options, split at spaces.)
    # shellcheck disable=SC2086
    "$cxx" -static -o "$dir/test_windows.exe" "$@" -lgcrypt -lgpg-error -lbcrypt $EXTRA_LIBS -liphlpapi -lnetapi32 \
        -lsecur32 -lcrypt32 -lws2_32 -ladvapi32
    echo "built $dir/test_windows.exe"
}

build x86_64-w64-mingw32
build i686-w64-mingw32

export WINEPREFIX="$OUT/wineprefix" WINEDEBUG=-all,err+module WINEDLLOVERRIDES="mscoree,mshtml="
WINE=${WINE:-$(command -v wine64 || command -v wine)}
WINESERVER=${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$WINE" wineboot -i >/dev/null 2>&1 || true
fi
"$WINESERVER" -p >/dev/null 2>&1 || true

# The TLS peers: openssl s_server on the loopback (with-tls-servers.sh).
status=0
"$ROOT/tools/windows/with-tls-servers.sh" "$OUT/tls" "$WINE" "$OUT/x86_64-w64-mingw32/test_windows.exe" \
    ${GTEST_ARGS:-} || status=$?
"$WINESERVER" -k >/dev/null 2>&1 || true
exit $status
