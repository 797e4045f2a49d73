# The Windows build's tests of what Visual C++ applications get (included
# by cmake/WindowsTests.cmake; the 32-bit side is built and checked by
# tools/test-windows.sh):
#   msvc_clients                a trading and a market-data client built for
#                               the Microsoft C++ ABI on an install of this
#                               build, as a Visual C++ project (tests/msvc:
#                               find_package, linked by name through
#                               <library>.lib), run under Wine against the
#                               simulated fronts of KQ_LINUX_FRONTS_DIR
#                               (tools/windows/check-msvc-clients.sh)
#   msvc_conventions_selftest   the calling-convention check of the 32-bit
#                               DLLs (tools/windows/check-conventions.py) on
#                               code of its own
if(KQ_LINUX_FRONTS_DIR AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME msvc_clients
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/windows/check-msvc-clients.sh ${CMAKE_BINARY_DIR} --run ${KQ_LINUX_FRONTS_DIR})
  set_tests_properties(msvc_clients PROPERTIES TIMEOUT 240 LABELS msvc)
endif()
add_test(NAME msvc_conventions_selftest
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/windows/check_conventions_test.py)
set_tests_properties(msvc_conventions_selftest PROPERTIES LABELS msvc)
