# The trader facade and what the trader library hands to applications.
#
# Defines:
#   kqtraderapi_generate   custom target: the public header, the forwarders and
#                          the facade's test doubles, from the schema
#                          (kq_generate_facade, tools/msggen/FacadeGenerate.cmake)
#   kqtraderapi_public     INTERFACE: the public include directory, which holds
#                          exactly the headers an application gets
#                          (CQuarnWevoTraderApi.h, ZEBFieldStructs.h, KaviquarnExport.h)
#   kqtraderapi            OBJECT: the facade (CWevoTraderApiImpl, the exported
#                          special members and the generated forwarders)
#   KQ_TRADERAPI_TEST_SOURCES  the generated test doubles (tests only)
#   KQ_TRADERAPI_PUBLIC_DIR    the public include directory
# Included after the two libraries are defined: it adds the facade to the
# trader library, its exports (a version script) and its version.

include(${CMAKE_SOURCE_DIR}/tools/msggen/FacadeGenerate.cmake)
kq_generate_facade(kqtraderapi KQ_TRADERAPI FACADE trader API_CLASS CQuarnWevoTraderApi FOLDER traderapi
  PREFIX Trader PUBLIC_DIR public
  ARGS --namespace zrn_kavi --spi-class CQuarnWevoTraderSpi --factory CreateWevoTraderApi
       --impl CWevoTraderApiImpl
       --hand-api Init,SubmitUserSystemInfo,ReqUserLogin
       --hand-spi OnFrontDisconnected,OnRspAuthenticate,OnRspUserLogin,OnRspUserLogout)

kq_add_layer(traderapi TARGET kqtraderapi OBJECT BELOW userapi_se userapi_se/terminal
  SOURCES CQuarnWevoTraderApi.cpp CWevoTraderApiImpl.cpp
  GENERATED ${KQ_TRADERAPI_FORWARDERS}
  OUTSIDE CreateWevoTraderApi.cpp
  LIBRARIES kqtraderapi_public)
kq_layer_include(traderapi KQ_TRADERAPI_LAYER_INCLUDE)

# The trader library: the facade, its factory over the user API object's,
# and exactly seven exports (special members, table of virtual methods, the
# two static functions; on Windows under both C++ ABIs' names), whatever the
# static libraries inside make visible.
target_sources(kaviquarntraderapi_se PRIVATE $<TARGET_OBJECTS:kqtraderapi>
               ${CMAKE_SOURCE_DIR}/traderapi/CreateWevoTraderApi.cpp)
target_link_libraries(kaviquarntraderapi_se PRIVATE kqtraderapi_public kquserapigen)
target_include_directories(kaviquarntraderapi_se PRIVATE ${KQ_TRADERAPI_LAYER_INCLUDE})
kq_library_exports(kaviquarntraderapi_se traderapi CLASS zrn_kavi::CQuarnWevoTraderApi
  HEADER CQuarnWevoTraderApi.h PUBLIC_DIR ${KQ_TRADERAPI_PUBLIC_DIR})
set_target_properties(kaviquarntraderapi_se PROPERTIES VERSION 3.7.3 SOVERSION 3)

# What `cmake --install` puts down for applications (install component
# "trader"): the public headers (include/kaviquarn), the library with its
# SONAME links, a pkg-config file and a CMake package
# (find_package(KaviquarnTraderApi), target Kaviquarn::kaviquarntraderapi_se).
include(${CMAKE_SOURCE_DIR}/tools/KaviquarnInstall.cmake)
set(KQ_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kaviquarn)
target_include_directories(kaviquarntraderapi_se INTERFACE
  $<BUILD_INTERFACE:${KQ_TRADERAPI_PUBLIC_DIR}> $<INSTALL_INTERFACE:${KQ_INSTALL_INCLUDEDIR}>)
add_dependencies(kaviquarntraderapi_se kqtraderapi_generate)
kq_install_library(kaviquarntraderapi_se KaviquarnTraderApi trader
  ${CMAKE_SOURCE_DIR}/traderapi "${KQ_TRADERAPI_PUBLIC_HEADERS}")
