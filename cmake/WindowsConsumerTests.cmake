# The Windows build's tests of what application developers get (included by
# cmake/WindowsTests.cmake; tools/test-windows.sh builds and checks the
# 32-bit side): applications built on an install of this build, as their
# developers build them (tools/windows/check-consumers.sh).
#   mingw_consumers             MinGW-w64 programs (examples/consumer) through
#                               the CMake packages with the project's own
#                               toolchain file and CMAKE_PREFIX_PATH, the
#                               runtime linked in, and the README's one-line
#                               command, run under Wine; a program without
#                               its runtime DLLs says which one it misses
#   msvc_clients                a trading and a market-data client built for
#                               the Microsoft C++ ABI as a Visual C++ project
#                               (tests/msvc: find_package, linked by name
#                               through <library>.lib), run under Wine
#                               against the simulated fronts of
#                               KQ_LINUX_FRONTS_DIR
#   msvc_conventions_selftest   the calling-convention check of the 32-bit
#                               DLLs (tools/windows/check-conventions.py) on
#                               code of its own
#   msvc_names_selftest         the Microsoft names of the exports
#                               (tools/msvcabi/msvcnames.py) on a header of
#                               its own: a static function added gets its
#                               names; a member the .def lacks, a .def name
#                               that is no member's and members without a
#                               Microsoft form stop it
#   msvc_vtables_selftest       the comparison of the two ABIs' tables of
#                               virtual methods (tools/windows/check-vtables.py)
#                               on headers of its own: an overloaded virtual
#                               method and a virtual destructor are found
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME mingw_consumers COMMAND bash ${CMAKE_SOURCE_DIR}/tools/windows/check-consumers.sh ${CMAKE_BINARY_DIR} mingw)
  set_tests_properties(mingw_consumers PROPERTIES TIMEOUT 240 LABELS consumers)
endif()
if(KQ_LINUX_FRONTS_DIR AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME msvc_clients
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/windows/check-consumers.sh ${CMAKE_BINARY_DIR} msvc --run ${KQ_LINUX_FRONTS_DIR})
  set_tests_properties(msvc_clients PROPERTIES TIMEOUT 240 LABELS consumers)
endif()
add_test(NAME msvc_conventions_selftest
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/windows/check_conventions_test.py)
set_tests_properties(msvc_conventions_selftest PROPERTIES LABELS consumers)
add_test(NAME msvc_names_selftest COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/msvcabi/msvcnames_test.py)
set_tests_properties(msvc_names_selftest PROPERTIES LABELS consumers
  ENVIRONMENT "KQ_CLANG=${KQ_MSVC_CLANG};KQ_MINGW_CXX=${CMAKE_CXX_COMPILER};KQ_LLVM_NM=${KQ_LLVM_NM};KQ_LLVM_DLLTOOL=${KQ_LLVM_DLLTOOL}")
add_test(NAME msvc_vtables_selftest COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/windows/check_vtables_test.py)
set_tests_properties(msvc_vtables_selftest PROPERTIES LABELS consumers)
