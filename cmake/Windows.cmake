# Windows builds (MinGW-w64 cross compilers, see cmake/toolchains): what
# differs from the Linux build, in one place. Included by the top-level
# CMakeLists.txt when WIN32 (cmake/Linux.cmake otherwise); the layers
# name their Windows sources (WIN32_SOURCES) and libraries themselves.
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

# The sources a layer builds here (kq_add_layer): its Windows ones.
set(KQ_SYSTEM_SOURCES WIN32)
# Winsock 2 and the IP helper (the adapter list).
set(KQ_WINDOWS_SYSTEM_LIBRARIES ws2_32 iphlpapi)

# The crypto backend of the user API engine (libgcrypt, linked statically;
# random bytes from the system's generator, bcrypt) and the terminal
# information read through the Windows system calls. (libgpg-error's own
# logging calls Winsock: ws2_32 comes after it.)
set(KQ_WINDOWS_CRYPTO_LIBRARIES gcrypt gpg-error ws2_32 bcrypt advapi32)
set(KQ_WINDOWS_SYSTEMINFO_LIBRARIES iphlpapi netapi32)

# The TLS transport: the SChannel client.
set(KQ_WINDOWS_TLS_LIBRARIES secur32 crypt32)

# A library's exports: the module-definition file (<folder>/<library>.def)
# lists them in MinGW's C++ form, as the version script does on Linux;
# tools/msvcabi/msvcnames.py adds the same members in the Microsoft C++ form
# (the members read from the public header, their names from clang for the
# Microsoft target and from the MinGW compiler, a member without one or not
# in the file stopping the build; the code from
# platform/win/MsvcSpecialMembers.h, expanded in the file that
# defines the constructors with the prefix kq_msvc_<folder>) and writes the
# import library of Visual C++ applications (<library>.lib, next to the
# DLL and its <library>.dll.a).
#   kq_library_exports(<library> <folder> CLASS <namespace::class>
#                      HEADER <public header> PUBLIC_DIR <its folder>)
find_program(KQ_MSVC_CLANG NAMES clang++ clang++-14 REQUIRED
  DOC "clang, for the Microsoft C++ names the DLLs export (Debian: clang)")
find_program(KQ_LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED DOC "llvm-nm (Debian: llvm)")
find_program(KQ_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED
  DOC "llvm-dlltool, for the Microsoft import libraries (Debian: llvm)")
set(KQ_MSVC_ARCH ${CMAKE_SYSTEM_PROCESSOR})
function(kq_library_exports target folder)
  cmake_parse_arguments(PARSE_ARGV 2 exports "" "CLASS;HEADER;PUBLIC_DIR" "")
  set(def ${CMAKE_BINARY_DIR}/${target}.def)
  set(lib ${CMAKE_BINARY_DIR}/${target}.lib)
  set(generator ${CMAKE_SOURCE_DIR}/tools/msvcabi/msvcnames.py)
  add_custom_command(OUTPUT ${def} ${lib} ${lib}.def
    COMMAND ${Python3_EXECUTABLE} ${generator} --arch ${KQ_MSVC_ARCH}
            --clang ${KQ_MSVC_CLANG} --mingw-cxx ${CMAKE_CXX_COMPILER} --nm ${KQ_LLVM_NM}
            --dlltool ${KQ_LLVM_DLLTOOL} --public-dir ${exports_PUBLIC_DIR} --header ${exports_HEADER}
            --class ${exports_CLASS} --thunks kq_msvc_${folder}
            --library-def ${CMAKE_SOURCE_DIR}/${folder}/${target}.def --def ${def} --lib ${lib}
    DEPENDS ${generator} ${CMAKE_SOURCE_DIR}/tools/msvcabi/clangast.py ${CMAKE_SOURCE_DIR}/tools/msvcabi/MemberUse.cpp
            ${CMAKE_SOURCE_DIR}/tools/msvcabi/include/cstddef ${CMAKE_SOURCE_DIR}/tools/msvcabi/include/cstdint
            ${CMAKE_SOURCE_DIR}/${folder}/${target}.def ${exports_PUBLIC_DIR}/${exports_HEADER}
            ${exports_PUBLIC_DIR}/ZEBFieldStructs.h ${exports_PUBLIC_DIR}/KaviquarnExport.h
    COMMENT "Writing the exports of ${target} in both C++ forms"
    VERBATIM)
  target_sources(${target} PRIVATE ${def})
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

# The example programs and the tests that run under Wine (with the test
# fronts' libraries from tools/).
macro(kq_windows_programs)
  add_subdirectory(examples)
  if(KQ_BUILD_TESTS)
    add_subdirectory(tools)
    enable_testing()
    include(${CMAKE_SOURCE_DIR}/cmake/WindowsTests.cmake)
  endif()
endmacro()
