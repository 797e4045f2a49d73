# A stand-in for Visual C++ on Debian, for the Microsoft-ABI test clients
# (CMakeLists.txt here): clang for the <KQ_MSVC_ARCH>-pc-windows-msvc target
# (x86_64 or i686), linked by lld-link. There is no Microsoft runtime or SDK
# here: the programs call msvcrt.dll and kernel32.dll through MinGW-w64's
# import libraries (which lld-link reads), declared in MsvcStandIn.h, and
# start in MsvcStartup.cpp (KQ_MSVC_STAND_IN); the two standard headers the
# public headers include come from tools/msvcabi/include.
#   cmake -S tests/msvc -B DIR -DCMAKE_TOOLCHAIN_FILE=tests/msvc/clang-msvc.cmake -DKQ_MSVC_ARCH=x86_64
#         -DCMAKE_PREFIX_PATH=<install prefix>
set(KQ_MSVC_ARCH x86_64 CACHE STRING "x86_64 or i686")
# (The compiler checks read this file again in projects of their own.)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KQ_MSVC_ARCH)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KQ_MSVC_ARCH})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${KQ_MSVC_ARCH}-pc-windows-msvc)
set(CMAKE_LINKER lld-link)
set(CMAKE_AR llvm-ar)
set(CMAKE_MT llvm-mt)
set(CMAKE_RC_COMPILER llvm-rc)
# The compiler checks build a static library: there is no runtime to link a
# program with before the project adds its stand-in.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(KQ_MSVC_STAND_IN ON)

set(KQ_MSVC_MINGW_LIB /usr/${KQ_MSVC_ARCH}-w64-mingw32/lib)
get_filename_component(KQ_MSVC_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
# Visual C++ 2015 (the oldest compiler the libraries support), C++14, no
# exceptions or type information (nothing here needs the C++ runtime).
set(CMAKE_CXX_FLAGS_INIT "-fms-compatibility-version=19.00 -fno-exceptions -fno-rtti")
include_directories(SYSTEM ${KQ_MSVC_SOURCE_ROOT}/tools/msvcabi/include)
set(CMAKE_CXX_STANDARD_LIBRARIES "${KQ_MSVC_MINGW_LIB}/libmsvcrt.a ${KQ_MSVC_MINGW_LIB}/libkernel32.a")
# No default libraries (the compiler names Visual C++'s own in each object);
# every function kept (the clients' API doubles are never called, and their
# imports must still be bound by the loader). MinGW-w64's 32-bit import
# libraries are not marked safe for /safeseh.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Xlinker /nodefaultlib -Xlinker /opt:noref")
if(KQ_MSVC_ARCH STREQUAL "i686")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Xlinker /safeseh:no")
endif()
