# The trader facade and what the trader library hands to applications.
#
# Defines:
#   kqtraderapi_generate   custom target: the public header, the forwarders and
#                          the facade's test doubles, from the schema (tools/msggen/facadegen.py)
#   kqtraderapi_public     INTERFACE: the public include directory, which holds
#                          exactly the headers an application gets
#                          (CQuarnWevoTraderApi.h, ZEBFieldStructs.h, KaviquarnExport.h)
#   kqtraderapi            OBJECT: the facade (CWevoTraderApiImpl, the exported
#                          special members and the generated forwarders)
#   KQ_TRADERAPI_TEST_SOURCES  the generated test doubles (tests only)
#   KQ_TRADERAPI_PUBLIC_DIR    the public include directory
# Included after the two libraries are defined: it adds the facade to the
# trader library, its exports (a version script) and its version.

set(KQ_FACADEGEN ${CMAKE_SOURCE_DIR}/tools/msggen/facadegen.py)
set(KQ_TRADERAPI_PUBLIC_DIR ${KQ_MSGGEN_OUT}/public)
set(KQ_TRADERAPI_GENERATED_INCLUDE ${KQ_MSGGEN_OUT}/include/traderapi)
set(KQ_TRADERAPI_PUBLIC_HEADERS
  ${KQ_TRADERAPI_PUBLIC_DIR}/CQuarnWevoTraderApi.h
  ${KQ_TRADERAPI_PUBLIC_DIR}/ZEBFieldStructs.h
  ${KQ_TRADERAPI_PUBLIC_DIR}/KaviquarnExport.h)
set(KQ_TRADERAPI_FORWARDERS ${KQ_MSGGEN_OUT}/src/TraderApiForwarders.cpp)
set(KQ_TRADERAPI_TEST_SOURCES
  ${KQ_MSGGEN_OUT}/src/CRecordingTraderUserApi.cpp
  ${KQ_MSGGEN_OUT}/src/CRecordingTraderSpi.cpp
  ${KQ_MSGGEN_OUT}/src/TraderApiTestCalls.cpp)
set(KQ_TRADERAPI_GENERATED_HEADERS
  ${KQ_TRADERAPI_GENERATED_INCLUDE}/TraderApiImplDecls.inc
  ${KQ_TRADERAPI_GENERATED_INCLUDE}/CRecordingTraderUserApi.h
  ${KQ_TRADERAPI_GENERATED_INCLUDE}/CRecordingTraderSpi.h
  ${KQ_TRADERAPI_GENERATED_INCLUDE}/TraderApiTestCalls.h)

add_custom_command(
  OUTPUT ${KQ_TRADERAPI_PUBLIC_DIR}/CQuarnWevoTraderApi.h ${KQ_TRADERAPI_FORWARDERS}
         ${KQ_TRADERAPI_TEST_SOURCES} ${KQ_TRADERAPI_GENERATED_HEADERS}
  COMMAND ${Python3_EXECUTABLE} ${KQ_FACADEGEN}
          --messages ${KQ_MESSAGE_SCHEMA} --facades ${KQ_FACADE_SCHEMA}
          --fields ${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/fields.schema --out ${KQ_MSGGEN_OUT}
          --facade trader --namespace zrn_kavi --api-class CQuarnWevoTraderApi
          --spi-class CQuarnWevoTraderSpi --factory CreateWevoTraderApi
          --impl CWevoTraderApiImpl --folder traderapi --prefix Trader
          --hand-api Init,SubmitUserSystemInfo,ReqUserLogin
          --hand-spi OnFrontDisconnected,OnRspAuthenticate,OnRspUserLogin,OnRspUserLogout
  DEPENDS ${KQ_FACADEGEN} ${KQ_MSGGEN} ${CMAKE_SOURCE_DIR}/tools/fieldgen/fieldgen.py
          ${KQ_MESSAGE_SCHEMA} ${KQ_FACADE_SCHEMA} ${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/fields.schema
  COMMENT "Generating the trader facade"
  VERBATIM)
# The two other public headers, next to the facade's.
add_custom_command(
  OUTPUT ${KQ_TRADERAPI_PUBLIC_DIR}/ZEBFieldStructs.h ${KQ_TRADERAPI_PUBLIC_DIR}/KaviquarnExport.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KQ_TRADERAPI_PUBLIC_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KQ_MSGGEN_OUT}/include/ZEBFieldStructs.h
          ${CMAKE_SOURCE_DIR}/include/KaviquarnExport.h ${KQ_TRADERAPI_PUBLIC_DIR}
  DEPENDS ${KQ_MSGGEN_OUT}/include/ZEBFieldStructs.h ${CMAKE_SOURCE_DIR}/include/KaviquarnExport.h
  COMMENT "Staging the public headers"
  VERBATIM)
add_custom_target(kqtraderapi_generate
  DEPENDS ${KQ_TRADERAPI_PUBLIC_HEADERS} ${KQ_TRADERAPI_FORWARDERS} ${KQ_TRADERAPI_TEST_SOURCES}
          ${KQ_TRADERAPI_GENERATED_HEADERS})
add_dependencies(kqtraderapi_generate kqfieldcatalogue_generate)

add_library(kqtraderapi_public INTERFACE)
target_include_directories(kqtraderapi_public INTERFACE ${KQ_TRADERAPI_PUBLIC_DIR})
add_dependencies(kqtraderapi_public kqtraderapi_generate)

add_library(kqtraderapi OBJECT
  ${CMAKE_SOURCE_DIR}/traderapi/CQuarnWevoTraderApi.cpp
  ${CMAKE_SOURCE_DIR}/traderapi/CWevoTraderApiImpl.cpp
  ${KQ_TRADERAPI_FORWARDERS})
kq_layer_include(traderapi KQ_TRADERAPI_LAYER_INCLUDE)
target_include_directories(kqtraderapi PRIVATE ${KQ_TRADERAPI_LAYER_INCLUDE})
target_link_libraries(kqtraderapi PUBLIC kqtraderapi_public kquserapi_terminal kquserapi)

# The trader library: the facade, its factory over the user API object's,
# and exactly seven exports (special members, table of virtual methods, the
# two static functions), whatever the static libraries inside make visible.
set(KQ_TRADERAPI_MAP ${CMAKE_SOURCE_DIR}/traderapi/kaviquarntraderapi_se.map)
target_sources(kaviquarntraderapi_se PRIVATE $<TARGET_OBJECTS:kqtraderapi>
               ${CMAKE_SOURCE_DIR}/traderapi/CreateWevoTraderApi.cpp)
target_link_libraries(kaviquarntraderapi_se PRIVATE kqtraderapi_public kquserapigen)
target_include_directories(kaviquarntraderapi_se PRIVATE ${KQ_TRADERAPI_LAYER_INCLUDE})
if(WIN32)
  # Windows: the module-definition file lists the exports, as the version
  # script does on Linux.
  target_sources(kaviquarntraderapi_se PRIVATE ${CMAKE_SOURCE_DIR}/traderapi/kaviquarntraderapi_se.def)
else()
  target_link_options(kaviquarntraderapi_se PRIVATE -Wl,--version-script=${KQ_TRADERAPI_MAP})
endif()
set_property(TARGET kaviquarntraderapi_se APPEND PROPERTY LINK_DEPENDS ${KQ_TRADERAPI_MAP})
set_target_properties(kaviquarntraderapi_se PROPERTIES VERSION 3.7.3 SOVERSION 3)

# What `cmake --install` puts down for applications (install component
# "trader"): the public headers (include/kaviquarn), the library with its
# SONAME links, a pkg-config file and a CMake package
# (find_package(KaviquarnTraderApi), target Kaviquarn::kaviquarntraderapi_se).
include(${CMAKE_SOURCE_DIR}/tools/KaviquarnInstall.cmake)
set(KQ_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kaviquarn)
# The pkg-config files find the prefix from their own place, so the
# installed tree may be moved.
file(RELATIVE_PATH KQ_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
target_include_directories(kaviquarntraderapi_se INTERFACE
  $<BUILD_INTERFACE:${KQ_TRADERAPI_PUBLIC_DIR}> $<INSTALL_INTERFACE:${KQ_INSTALL_INCLUDEDIR}>)
add_dependencies(kaviquarntraderapi_se kqtraderapi_generate)
kq_install_library(kaviquarntraderapi_se KaviquarnTraderApi trader
  ${CMAKE_SOURCE_DIR}/traderapi "${KQ_TRADERAPI_PUBLIC_HEADERS}")
