# The tests of the Windows build, cross-built and run through Wine
# (CMAKE_CROSSCOMPILING_EMULATOR). GoogleTest is built from Debian's
# googletest sources with the same toolchain.
#
# The folders below run on Windows, the test fronts (tools/) in-process as on
# Linux. Tests of a POSIX facility itself (descriptors 0-2 and their order,
# rlimits) are Linux's half of their file or skip on Windows, as do those
# that must see a thread asleep (the kit reads it from /proc: Wine reports
# every thread as running); each says why, and docs/windows.md lists them.
set(KQ_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KQ_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

set(KQ_WINDOWS_TEST_FOLDERS platform event datastruct fieldcatalogue network channelprotocol compressprotocol xmpprotocol wevoprotocol
  udpmdprotocol ptopudpnetwork ptopudpchannelprotocol tcpnetwork nsprotocol socksnetwork userapi_se userapi_engine
  userapi_marshal e2e traderapi mdapi userapi_md)
# The key and terminal-information tests that check against OpenSSL's own
# results (the private test keys, the reference AES) stay Linux's; the
# libgcrypt backend, the SMBIOS records, the check of the collected items and
# the Windows collection on the fake machine run. The Linux interface walk is
# replaced by the adapter list, tested with the Windows collection (the MAC
# lookup of a login address is tested on Linux, through that walk).
set(KQ_WINDOWS_TEST_EXCLUDE_userapi_se CKAESTest.cpp EmbeddedKeysTest.cpp SystemInfoTest.cpp NetInterfaceWalkTest.cpp
  LocalMacAddressTest.cpp)
set(KQ_WINDOWS_TEST_EXTRA_userapi_se ${CMAKE_SOURCE_DIR}/tests/userapi_se/win/SystemInfoWindowsTest.cpp)
# The engine's tests ask the name-server tests' name server for their front.
set(KQ_WINDOWS_TEST_EXTRA_userapi_engine ${CMAKE_SOURCE_DIR}/tests/nsprotocol/CTestNameServer.cpp)

# The SOCKS servers of the SOCKS and name-server tests (Linux programs on
# the loopback, which a test under Wine cannot start and stop itself) run
# around the tests that need them: a setup entry starts them on free ports
# and lists them in a file the tests read (KQ_SOCKS_SERVERS), a cleanup
# entry stops them (and so does a watcher when ctest has ended without it).
set(KQ_WINDOWS_SOCKS_TEST_FOLDERS socksnetwork nsprotocol)
set(KQ_SOCKS_SERVERS_DIR ${CMAKE_BINARY_DIR}/socks)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME socks_servers_start COMMAND bash ${CMAKE_SOURCE_DIR}/tools/windows/socks-servers.sh start ${KQ_SOCKS_SERVERS_DIR})
  add_test(NAME socks_servers_stop COMMAND bash ${CMAKE_SOURCE_DIR}/tools/windows/socks-servers.sh stop ${KQ_SOCKS_SERVERS_DIR})
  set_tests_properties(socks_servers_start PROPERTIES FIXTURES_SETUP socks_servers TIMEOUT 120 LABELS socksnetwork)
  set_tests_properties(socks_servers_stop PROPERTIES FIXTURES_CLEANUP socks_servers TIMEOUT 60 LABELS socksnetwork)
endif()

foreach(name ${KQ_WINDOWS_TEST_FOLDERS})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  foreach(excluded ${KQ_WINDOWS_TEST_EXCLUDE_${name}})
    list(REMOVE_ITEM test_sources ${CMAKE_SOURCE_DIR}/tests/${name}/${excluded})
  endforeach()
  list(APPEND test_sources ${KQ_WINDOWS_TEST_EXTRA_${name}})
  add_executable(test_${name} ${test_sources} ${CMAKE_SOURCE_DIR}/tests/support/LoopbackListener.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/CUdpTestSender.cpp ${CMAKE_SOURCE_DIR}/tests/support/CMulticastTestSender.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/SocketPair.cpp ${CMAKE_SOURCE_DIR}/tests/support/CSocksServerProcess.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/CDroppingFront.cpp ${CMAKE_SOURCE_DIR}/tests/support/main/TestMain.cpp
    ${KQ_USERAPI_RECORDING_SOURCES} $<TARGET_OBJECTS:kqglobals_trader>)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE kquserapi_terminal kquserapi kquserapigen kqsslnetwork kqfieldcatalogue
    kqframework kqtestfront gtest gmock)
  kq_test_batches(test_${name})
  set(fixture_properties)
  if(name IN_LIST KQ_WINDOWS_SOCKS_TEST_FOLDERS AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(fixture_properties FIXTURES_REQUIRED socks_servers ENVIRONMENT KQ_SOCKS_SERVERS=${KQ_SOCKS_SERVERS_DIR}/servers.txt)
  endif()
  gtest_discover_tests(test_${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # (150 s: the longest test takes about 25 s under Wine on a loaded machine;
    # a program Wine leaves hanging is run once more after its limit, see
    # tools/test-windows.sh, so the limit is what such a hang costs.)
    PROPERTIES TIMEOUT 150 LABELS ${name} ${fixture_properties})
endforeach()
target_compile_definitions(test_fieldcatalogue PRIVATE
  KQ_FIELD_SCHEMA_PATH="${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/fields.schema"
  KQ_PACKAGE_SCHEMA_PATH="${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/packages.schema"
  KQ_TRADER_LIBRARY_PATH="$<TARGET_FILE:kaviquarntraderapi_se>"
  KQ_MD_LIBRARY_PATH="$<TARGET_FILE:kaviquarnmduserapi_se>")
add_dependencies(test_fieldcatalogue kaviquarntraderapi_se kaviquarnmduserapi_se)
# The facades as the Linux build tests them: the facade's objects with their
# generated test doubles, the test fronts in-process, and both DLLs, loaded
# by path (LoadLibrary; their exports read from the DLL file).
target_sources(test_traderapi PRIVATE $<TARGET_OBJECTS:kqtraderapi> ${KQ_TRADERAPI_TEST_SOURCES})
target_link_libraries(test_traderapi PRIVATE kqtraderapi_public kqmdapi_public kqsimfront)
target_sources(test_mdapi PRIVATE $<TARGET_OBJECTS:kqmdapi> ${KQ_MDAPI_TEST_SOURCES})
target_link_libraries(test_mdapi PRIVATE kqmdapi_public)
target_compile_definitions(test_mdapi PRIVATE
  KQ_FACADE_SCHEMA_PATH="${CMAKE_SOURCE_DIR}/userapi_se/schema/facades.schema")
foreach(name traderapi mdapi userapi_md)
  # The facade folders are included from the source root, as on Linux.
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR})
endforeach()
foreach(name traderapi mdapi)
  target_compile_definitions(test_${name} PRIVATE
    KQ_TRADER_LIBRARY_PATH="$<TARGET_FILE:kaviquarntraderapi_se>"
    KQ_MD_LIBRARY_PATH="$<TARGET_FILE:kaviquarnmduserapi_se>")
  add_dependencies(test_${name} kaviquarntraderapi_se kaviquarnmduserapi_se)
endforeach()
# The engine, marshal and end-to-end suites with the private test keys
# (signing through the library's crypto layer).
foreach(name userapi_engine userapi_marshal e2e)
  target_sources(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TestKeys.cpp)
  target_compile_definitions(test_${name} PRIVATE KQ_TEST_KEY_DIR="${CMAKE_SOURCE_DIR}/tools/testfront/keys")
endforeach()
# The generated request methods and dispatcher on the engine's test double,
# against the schemas.
kq_userapi_on_double(test_userapi_marshal)
target_compile_definitions(test_userapi_marshal PRIVATE
  KQ_MESSAGE_SCHEMA_PATH="${CMAKE_SOURCE_DIR}/userapi_se/schema/messages.schema"
  KQ_FACADE_SCHEMA_PATH="${CMAKE_SOURCE_DIR}/userapi_se/schema/facades.schema")
target_compile_definitions(test_userapi_se PRIVATE KQ_HANDSHAKE_RSA_MODULUS_HEX="${KQ_HANDSHAKE_RSA_MODULUS}"
  KQ_SYSINFO_RSA_MODULUS_HEX="${KQ_SYSINFO_RSA_MODULUS}")

# What SChannel is asked for on each system, the retry forced.
add_executable(test_sslnetwork_credentials ${CMAKE_SOURCE_DIR}/tests/sslnetwork/win/SchannelCredentialsTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/main/TestMain.cpp)
target_include_directories(test_sslnetwork_credentials PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(test_sslnetwork_credentials PRIVATE kqsslnetwork kqframework gtest)
gtest_discover_tests(test_sslnetwork_credentials TEST_PREFIX "sslnetwork." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 LABELS sslnetwork)

# The SChannel TLS client against openssl s_server (Linux programs on the
# loopback, started around the run by with-tls-servers.sh with certificates
# made under the build folder; the test trusts their CA in this build's Wine
# prefix only).
add_executable(test_sslnetwork ${CMAKE_SOURCE_DIR}/tests/sslnetwork/win/SchannelSessionTest.cpp)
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
