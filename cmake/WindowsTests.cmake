# The tests of the Windows build, cross-built and run through Wine
# (CMAKE_CROSSCOMPILING_EMULATOR). GoogleTest is built from Debian's
# googletest sources with the same toolchain.
#
# The folders below run on Windows. Files left out name POSIX facilities
# the test itself drives (fork, socketpair(AF_UNIX), eventfd, rlimit,
# descriptors 0-2, /proc, signals); what they test of the libraries is
# covered on Windows by the files that stay.
set(KQ_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KQ_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

set(KQ_WINDOWS_TEST_FOLDERS platform event datastruct network channelprotocol compressprotocol xmpprotocol wevoprotocol udpmdprotocol ptopudpnetwork ptopudpchannelprotocol)
set(KQ_WINDOWS_TEST_EXCLUDE_event EventDispatcherTest.cpp SelectReactorTest.cpp ThreadTest.cpp)
set(KQ_WINDOWS_TEST_EXCLUDE_datastruct PathUtilTest.cpp)
set(KQ_WINDOWS_TEST_EXCLUDE_network CSocketInitTest.cpp AddressDiagnosticTest.cpp CAPISessionFactoryTest.cpp
  ConnectAndWaitTest.cpp SocketUtilTest.cpp)
set(KQ_WINDOWS_TEST_EXCLUDE_channelprotocol CSessionTest.cpp)
set(KQ_WINDOWS_TEST_EXCLUDE_wevoprotocol CWEVOSessionTest.cpp)
set(KQ_WINDOWS_TEST_EXCLUDE_xmpprotocol CXMPTest.cpp)
set(KQ_WINDOWS_TEST_EXCLUDE_ptopudpnetwork CPTOPUdpNetworkTest.cpp)

foreach(name ${KQ_WINDOWS_TEST_FOLDERS})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  foreach(excluded ${KQ_WINDOWS_TEST_EXCLUDE_${name}})
    list(REMOVE_ITEM test_sources ${CMAKE_SOURCE_DIR}/tests/${name}/${excluded})
  endforeach()
  add_executable(test_${name} ${test_sources} ${CMAKE_SOURCE_DIR}/tests/support/LoopbackListener.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/CUdpTestSender.cpp
    $<TARGET_OBJECTS:kqglobals_trader>)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE kquserapi_trader kquserapi kqsslnetwork kqfieldcatalogue kqframework
    gtest gmock gtest_main)
  gtest_discover_tests(test_${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS ${name})
endforeach()

# The example applications under Wine against the simulated fronts (Linux
# programs of the build named by KQ_LINUX_FRONTS_DIR), through the README's
# script; it checks how each example ended, not only that it started.
if(KQ_LINUX_FRONTS_DIR AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME example_under_wine
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/run-example.sh --use-build ${KQ_LINUX_FRONTS_DIR} --windows ${CMAKE_BINARY_DIR})
  set_tests_properties(example_under_wine PROPERTIES TIMEOUT 180 LABELS examples)
endif()
