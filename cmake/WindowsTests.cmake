# The tests of the Windows build, cross-built and run through Wine
# (CMAKE_CROSSCOMPILING_EMULATOR). GoogleTest is built from Debian's
# googletest sources with the same toolchain.
#
# The folders of tests/ run on Windows as on Linux (tests/CMakeLists.txt
# names those that do not, and why), the test fronts (tools/) in-process.
# Tests of a POSIX facility itself (descriptors 0-2 and their order,
# rlimits) are Linux's half of their file or skip on Windows, as do those
# that must see a thread asleep (the kit reads it from /proc: Wine reports
# every thread as running); each says why, and docs/windows.md lists them.
set(KQ_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# (Its targets have the names the tests link, GTest::gtest and GTest::gmock.)
add_subdirectory(${KQ_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# The SOCKS servers of the SOCKS and name-server tests (Linux programs on
# the loopback, which a test under Wine cannot start and stop itself) run
# around the tests that need them: a setup entry starts them on free ports
# and lists them in a file the tests read (KQ_SOCKS_SERVERS), a cleanup
# entry stops them (and so does a watcher when ctest has ended without it).
set(KQ_SOCKS_SERVERS_DIR ${CMAKE_BINARY_DIR}/socks)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME socks_servers_start COMMAND bash ${CMAKE_SOURCE_DIR}/tools/windows/socks-servers.sh start ${KQ_SOCKS_SERVERS_DIR})
  add_test(NAME socks_servers_stop COMMAND bash ${CMAKE_SOURCE_DIR}/tools/windows/socks-servers.sh stop ${KQ_SOCKS_SERVERS_DIR})
  set_tests_properties(socks_servers_start PROPERTIES FIXTURES_SETUP socks_servers TIMEOUT 120 LABELS socksnetwork)
  set_tests_properties(socks_servers_stop PROPERTIES FIXTURES_CLEANUP socks_servers TIMEOUT 60 LABELS socksnetwork)
  foreach(name socksnetwork nsprotocol)
    set(KQ_TEST_PROPERTIES_${name} FIXTURES_REQUIRED socks_servers
      ENVIRONMENT KQ_SOCKS_SERVERS=${KQ_SOCKS_SERVERS_DIR}/servers.txt)
  endforeach()
endif()

# The Wine runner: in a prefix that exists already, on a new server (the
# stage run again in the same tree, or after a crash of the server), the
# first program's output ends with it; a program and the programs it starts
# have their Linux heap right after Wine's loader. In a prefix of the test's
# own, whose server it stops and crashes.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME wine_run
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/windows/wine_run_test.sh ${CMAKE_BINARY_DIR}/wine-run-test)
  set_tests_properties(wine_run PROPERTIES TIMEOUT 300 LABELS wine)
endif()

# The test binaries of tests/ (which folders, and what each takes, are
# declared there for both systems). 150 s a test: the longest takes about
# 25 s under Wine on a loaded machine; a program Wine leaves hanging is run
# once more after its limit, see tools/test-windows.sh, so the limit is what
# such a hang costs.
set(KQ_TEST_TIMEOUT 150)
set(KQ_TEST_DISCOVERY_TIMEOUT 60)
add_subdirectory(${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/tests)

# Flow paths in a double-byte code page: a program without the UTF-8
# manifest, run under Wine in the code page of LC_ALL=ja_JP.UTF-8 (932),
# from a copy outside the build folder, whose name that code page may not
# hold (tools/windows/wine-run-code-page.sh).
add_executable(test_platform_codepage ${CMAKE_SOURCE_DIR}/tests/platform/win/codepage/FlowFileCodePageTest.cpp
  $<TARGET_OBJECTS:kqtestmain>)
target_include_directories(test_platform_codepage PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
target_link_libraries(test_platform_codepage PRIVATE kqdatastruct kqplatform gtest)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set_target_properties(test_platform_codepage PROPERTIES CROSSCOMPILING_EMULATOR
    "sh;${CMAKE_SOURCE_DIR}/tools/windows/wine-run-code-page.sh;ja_JP.UTF-8;${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()
gtest_discover_tests(test_platform_codepage TEST_PREFIX "platform." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 LABELS platform)

# What SChannel is asked for on each system, the retry forced.
add_executable(test_sslnetwork_credentials ${CMAKE_SOURCE_DIR}/tests/sslnetwork/win/SchannelCredentialsTest.cpp
  $<TARGET_OBJECTS:kqtestmain> ${CMAKE_SOURCE_DIR}/tests/support/win/Utf8CodePage.rc)
target_include_directories(test_sslnetwork_credentials PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(test_sslnetwork_credentials PRIVATE kqsslnetwork kqframework gtest)
gtest_discover_tests(test_sslnetwork_credentials TEST_PREFIX "sslnetwork." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 LABELS sslnetwork)

# The SChannel TLS client against openssl s_server (Linux programs on the
# loopback, started around the run by with-tls-servers.sh with certificates
# made under the build folder; the test trusts their CA in this build's Wine
# prefix only).
add_executable(test_sslnetwork ${CMAKE_SOURCE_DIR}/tests/sslnetwork/win/SchannelSessionTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/win/Utf8CodePage.rc)
target_include_directories(test_sslnetwork PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(test_sslnetwork PRIVATE kqsslnetwork kqframework gtest gtest_main)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME sslnetwork.SchannelSession
    COMMAND sh ${CMAKE_SOURCE_DIR}/tools/windows/with-tls-servers.sh ${CMAKE_BINARY_DIR}/tls
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:test_sslnetwork>)
  set_tests_properties(sslnetwork.SchannelSession PROPERTIES TIMEOUT 300 LABELS sslnetwork)
endif()

# The example applications under Wine against the simulated fronts (Linux
# programs of the build named by KQ_LINUX_FRONTS_DIR), through the README's
# script; it checks how each example ended, not only that it started.
if(KQ_LINUX_FRONTS_DIR AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME example_under_wine
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/run-example.sh --use-build ${KQ_LINUX_FRONTS_DIR} --windows ${CMAKE_BINARY_DIR})
  set_tests_properties(example_under_wine PROPERTIES TIMEOUT 180 LABELS examples)
endif()

# Applications built on an install of this build: cmake/WindowsConsumerTests.cmake.
include(${CMAKE_SOURCE_DIR}/cmake/WindowsConsumerTests.cmake)
