# What both MinGW-w64 toolchain files share: Debian's -posix compilers for the
# triple KQ_MINGW_TRIPLE, and libraries, headers and packages looked up only
# under the roots (programs on the build machine): the compilers' own
# (/usr/<triple>), any given with -DCMAKE_FIND_ROOT_PATH, and each folder of
# CMAKE_PREFIX_PATH, so that an application finds these libraries' install
# with -DCMAKE_PREFIX_PATH=<install prefix>. The build machine's own
# libraries and packages stay out of sight.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KQ_MINGW_TRIPLE}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KQ_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
