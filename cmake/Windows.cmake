# Windows builds (MinGW-w64 cross compilers, see cmake/toolchains): what
# differs from the Linux build, in one place. Included by the top-level
# CMakeLists.txt when WIN32; every switch there names a variable or
# function defined here.
#
#   cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake

# The DLLs are named as on the system's own platform (no "lib" prefix), with
# their import libraries next to them (<name>.dll.a).
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

# The C and C++ runtimes and the thread library linked in: a DLL needs no
# MinGW DLL beside it.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 7 or later (0x0601); the calls used are all there from Vista on
# (inet_pton, inet_ntop, GetTickCount64, ...).
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
# Everything built here is inside the libraries: KAVIQUARN_API does not
# import (the exports are named in the .def files).
add_compile_definitions(KAVIQUARN_BUILDING_LIBRARY)

# platform/: the Windows half (platform/win).
set(KQ_WINDOWS_PLATFORM_SOURCES CCountingSemaphore.cpp CFlowFile.cpp CLocaleText.cpp CMonotonicClock.cpp CPlatformThread.cpp
  CRecursiveMutex.cpp CWakeUpSignal.cpp NetworkInterfaces.cpp SocketApi.cpp)
# The platform sources that are the same on both systems.
set(KQ_WINDOWS_SHARED_PLATFORM_SOURCES ${CMAKE_SOURCE_DIR}/platform/CMonotonicClockShared.cpp
  ${CMAKE_SOURCE_DIR}/platform/CPlatformThreadIds.cpp ${CMAKE_SOURCE_DIR}/platform/CDesignError.cpp
  ${CMAKE_SOURCE_DIR}/platform/CFrameworkError.cpp ${CMAKE_SOURCE_DIR}/platform/CRuntimeError.cpp
  ${CMAKE_SOURCE_DIR}/platform/FatalError.cpp ${CMAKE_SOURCE_DIR}/platform/SocketAcceptFrom.cpp)
# Winsock 2 and the IP helper (the adapter list).
set(KQ_WINDOWS_SYSTEM_LIBRARIES ws2_32 iphlpapi)

# The crypto backend of the user API engine (libgcrypt, linked statically)
# and the terminal information read through the Windows system calls.
set(KQ_WINDOWS_CRYPTO_SOURCES ${CMAKE_SOURCE_DIR}/userapi_se/crypto/win/KeyCryptoGcrypt.cpp)
set(KQ_WINDOWS_CRYPTO_LIBRARIES gcrypt gpg-error advapi32)
set(KQ_WINDOWS_SYSTEMINFO_SOURCES ${CMAKE_SOURCE_DIR}/userapi_se/terminal/win/SystemInfoWindows.cpp
  ${CMAKE_SOURCE_DIR}/userapi_se/terminal/win/CWindowsMachineInfo.cpp)
set(KQ_WINDOWS_SYSTEMINFO_LIBRARIES iphlpapi netapi32)
# Swaps the Linux-only sources of a user API layer (userapi_se/<sub>) for
# the Windows ones.
function(kq_windows_userapi_sources sub var)
  set(sources ${${var}})
  set(dir ${CMAKE_SOURCE_DIR}/userapi_se/${sub})
  if(sub STREQUAL "netif")
    list(REMOVE_ITEM sources ${dir}/NetInterfaceWalk.cpp)
    list(APPEND sources ${dir}/win/NetInterfaceWalk.cpp)
  elseif(sub STREQUAL "crypto")
    list(REMOVE_ITEM sources ${dir}/KeyCryptoOpenSsl.cpp)
    list(APPEND sources ${KQ_WINDOWS_CRYPTO_SOURCES})
  elseif(sub STREQUAL "terminal")
    list(REMOVE_ITEM sources ${dir}/CLinuxMachineInfo.cpp ${dir}/SystemInfoLinux.cpp)
    list(APPEND sources ${KQ_WINDOWS_SYSTEMINFO_SOURCES})
  endif()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# The TLS transport. The SChannel client plugs in here (its sources in
# KQ_WINDOWS_TLS_SOURCES); until it lands the trader DLL is built without
# the TLS transport (KQ_NO_TLS_TRANSPORT: no TLS factory in the chain, so a
# front name with the TLS scheme finds no transport).
set(KQ_WINDOWS_TLS_SOURCES ${CMAKE_SOURCE_DIR}/sslnetwork/win/CSchannelChannel.cpp
  ${CMAKE_SOURCE_DIR}/sslnetwork/win/CSchannelClient.cpp ${CMAKE_SOURCE_DIR}/sslnetwork/win/CSchannelCredentials.cpp
  ${CMAKE_SOURCE_DIR}/sslnetwork/win/CSchannelSession.cpp
  ${CMAKE_SOURCE_DIR}/sslnetwork/win/CSslNetworkFactoryWindows.cpp)
set(KQ_WINDOWS_TLS_LIBRARIES secur32 crypt32)
function(kq_windows_tls_library)
  if(KQ_WINDOWS_TLS_SOURCES)
    kq_layer_include(sslnetwork inc)
    add_library(kqsslnetwork STATIC ${KQ_WINDOWS_TLS_SOURCES})
    target_include_directories(kqsslnetwork PUBLIC ${inc})
    target_link_libraries(kqsslnetwork PUBLIC kqtcpnetwork ${KQ_WINDOWS_TLS_LIBRARIES})
  else()
    add_library(kqsslnetwork INTERFACE)
    target_link_libraries(kqsslnetwork INTERFACE kqframework)
    set(KQ_NO_TLS_TRANSPORT ON PARENT_SCOPE)
  endif()
endfunction()

# Tests run through Wine (64-bit only: these machines cannot run 32-bit
# programs), in a Wine prefix of the build's own.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(KQ_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix the tests run in")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-run.sh CONTENT
"#!/bin/sh
WINEPREFIX='${KQ_WINEPREFIX}' exec '${CMAKE_SOURCE_DIR}/tools/windows/wine-run.sh' \"$@\"
")
  file(CHMOD ${CMAKE_BINARY_DIR}/wine-run.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
endif()

# The Linux build whose tools/ holds the simulated fronts (simfront, mdfront):
# the fronts of the examples run under Wine stay Linux programs on loopback.
set(KQ_LINUX_FRONTS_DIR "" CACHE PATH "A Linux build of this tree with tools/simfront and tools/mdfront")

# The example programs and the tests that run under Wine.
macro(kq_windows_programs)
  add_subdirectory(examples)
  if(KQ_BUILD_TESTS)
    enable_testing()
    include(${CMAKE_SOURCE_DIR}/cmake/WindowsTests.cmake)
  endif()
endmacro()
