# The market-data facade and what the market-data library hands to
# applications: CQuarnWevoMdApi.h (with ZEBFieldStructs.h and
# KaviquarnExport.h), exactly the seven exports of its version script (on
# Windows under both C++ ABIs' names).
#
# Defines:
#   kqmdapi_generate      custom target: the public header, the forwarders and
#                         the facade's test doubles, from the schema
#                         (kq_generate_facade, tools/msggen/FacadeGenerate.cmake)
#   kqmdapi_public        INTERFACE: the public include directory, which holds
#                         exactly the headers an application gets
#   kqmdapi               OBJECT: the facade (CWevoMdApiImpl, the exported
#                         members and the generated forwarders)
#   KQ_MDAPI_TEST_SOURCES the generated test doubles (tests only)
#   KQ_MDAPI_PUBLIC_DIR   the public include directory
# Included after the two libraries are defined, and after the trader
# facade's rules (which bring kq_generate_facade).

# The public header keeps the layout of the header this library has always
# shipped: callbacks with named parameters, comments within 80 columns.
kq_generate_facade(kqmdapi KQ_MDAPI FACADE md API_CLASS CQuarnWevoMdApi FOLDER mdapi
  PREFIX Md PUBLIC_DIR public-md
  ARGS --title market-data --namespace zrn_kavi --spi-class CQuarnWevoMdSpi --factory CreateWevoMdApi
       --impl CWevoMdApiImpl --hand-api RegisterFensUserInfo --comment-width 80 --named-callbacks)

kq_add_layer(mdapi TARGET kqmdapi OBJECT BELOW userapi_se
  SOURCES CQuarnWevoMdApi.cpp CWevoMdApiImpl.cpp
  GENERATED ${KQ_MDAPI_FORWARDERS}
  LIBRARIES kqmdapi_public kquserapigen)

target_sources(kaviquarnmduserapi_se PRIVATE $<TARGET_OBJECTS:kqmdapi>)
target_link_libraries(kaviquarnmduserapi_se PRIVATE kqmdapi_public kquserapigen)
kq_library_exports(kaviquarnmduserapi_se mdapi CLASS zrn_kavi::CQuarnWevoMdApi
  HEADER CQuarnWevoMdApi.h PUBLIC_DIR ${KQ_MDAPI_PUBLIC_DIR})
set_target_properties(kaviquarnmduserapi_se PROPERTIES VERSION 3.7.3 SOVERSION 3)
target_include_directories(kaviquarnmduserapi_se INTERFACE $<BUILD_INTERFACE:${KQ_MDAPI_PUBLIC_DIR}>)
add_dependencies(kaviquarnmduserapi_se kqmdapi_generate)

# What `cmake --install` puts down for applications (install component
# "md"): CQuarnWevoMdApi.h with the two headers it needs (include/kaviquarn,
# next to the trader library's), the library with its SONAME links, a
# pkg-config file and a CMake package (find_package(KaviquarnMdApi), target
# Kaviquarn::kaviquarnmduserapi_se). The install directories come from the
# trader library's rules.
include(${CMAKE_SOURCE_DIR}/tools/KaviquarnInstall.cmake)
target_include_directories(kaviquarnmduserapi_se INTERFACE $<INSTALL_INTERFACE:${KQ_INSTALL_INCLUDEDIR}>)
kq_install_library(kaviquarnmduserapi_se KaviquarnMdApi md ${CMAKE_SOURCE_DIR}/mdapi "${KQ_MDAPI_PUBLIC_HEADERS}")
