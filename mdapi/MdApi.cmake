# The market-data facade and what the market-data library hands to
# applications: CQuarnWevoMdApi.h (with ZEBFieldStructs.h and
# KaviquarnExport.h), exactly the seven exports of its version script.
#
# Defines:
#   kqmdapi_generate      custom target: the public header, the forwarders and
#                         the facade's test doubles, from the schema (tools/msggen/facadegen.py)
#   kqmdapi_public        INTERFACE: the public include directory, which holds
#                         exactly the headers an application gets
#   kqmdapi               OBJECT: the facade (CWevoMdApiImpl, the exported
#                         members and the generated forwarders)
#   KQ_MDAPI_TEST_SOURCES the generated test doubles (tests only)
#   KQ_MDAPI_PUBLIC_DIR   the public include directory
# Included after the two libraries are defined, and after the trader
# facade's rules (KQ_FACADEGEN).

set(KQ_MDAPI_PUBLIC_DIR ${KQ_MSGGEN_OUT}/public-md)
set(KQ_MDAPI_GENERATED_INCLUDE ${KQ_MSGGEN_OUT}/include/mdapi)
set(KQ_MDAPI_PUBLIC_HEADERS
  ${KQ_MDAPI_PUBLIC_DIR}/CQuarnWevoMdApi.h
  ${KQ_MDAPI_PUBLIC_DIR}/ZEBFieldStructs.h
  ${KQ_MDAPI_PUBLIC_DIR}/KaviquarnExport.h)
set(KQ_MDAPI_FORWARDERS ${KQ_MSGGEN_OUT}/src/MdApiForwarders.cpp)
set(KQ_MDAPI_TEST_SOURCES
  ${KQ_MSGGEN_OUT}/src/CRecordingMdUserApi.cpp
  ${KQ_MSGGEN_OUT}/src/CRecordingMdSpi.cpp
  ${KQ_MSGGEN_OUT}/src/MdApiTestCalls.cpp)
set(KQ_MDAPI_GENERATED_HEADERS
  ${KQ_MDAPI_GENERATED_INCLUDE}/MdApiImplDecls.inc
  ${KQ_MDAPI_GENERATED_INCLUDE}/CRecordingMdUserApi.h
  ${KQ_MDAPI_GENERATED_INCLUDE}/CRecordingMdSpi.h
  ${KQ_MDAPI_GENERATED_INCLUDE}/MdApiTestCalls.h)

# The public header keeps the layout of the header this library has always
# shipped: callbacks with named parameters, comments within 80 columns.
add_custom_command(
  OUTPUT ${KQ_MDAPI_PUBLIC_DIR}/CQuarnWevoMdApi.h ${KQ_MDAPI_FORWARDERS}
         ${KQ_MDAPI_TEST_SOURCES} ${KQ_MDAPI_GENERATED_HEADERS}
  COMMAND ${Python3_EXECUTABLE} ${KQ_FACADEGEN}
          --messages ${KQ_MESSAGE_SCHEMA} --facades ${KQ_FACADE_SCHEMA}
          --fields ${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/fields.schema --out ${KQ_MSGGEN_OUT}
          --facade md --title market-data --namespace zrn_kavi --api-class CQuarnWevoMdApi
          --spi-class CQuarnWevoMdSpi --factory CreateWevoMdApi
          --impl CWevoMdApiImpl --folder mdapi --prefix Md --public-dir public-md
          --comment-width 80 --named-callbacks --hand-api RegisterFensUserInfo
  DEPENDS ${KQ_FACADEGEN} ${KQ_MSGGEN} ${CMAKE_SOURCE_DIR}/tools/fieldgen/fieldgen.py
          ${KQ_MESSAGE_SCHEMA} ${KQ_FACADE_SCHEMA} ${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/fields.schema
  COMMENT "Generating the market-data facade"
  VERBATIM)
# The two other public headers, next to the facade's.
add_custom_command(
  OUTPUT ${KQ_MDAPI_PUBLIC_DIR}/ZEBFieldStructs.h ${KQ_MDAPI_PUBLIC_DIR}/KaviquarnExport.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KQ_MDAPI_PUBLIC_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KQ_MSGGEN_OUT}/include/ZEBFieldStructs.h
          ${CMAKE_SOURCE_DIR}/include/KaviquarnExport.h ${KQ_MDAPI_PUBLIC_DIR}
  DEPENDS ${KQ_MSGGEN_OUT}/include/ZEBFieldStructs.h ${CMAKE_SOURCE_DIR}/include/KaviquarnExport.h
  COMMENT "Staging the market-data public headers"
  VERBATIM)
add_custom_target(kqmdapi_generate
  DEPENDS ${KQ_MDAPI_PUBLIC_HEADERS} ${KQ_MDAPI_FORWARDERS} ${KQ_MDAPI_TEST_SOURCES} ${KQ_MDAPI_GENERATED_HEADERS})
add_dependencies(kqmdapi_generate kqfieldcatalogue_generate)

add_library(kqmdapi_public INTERFACE)
target_include_directories(kqmdapi_public INTERFACE ${KQ_MDAPI_PUBLIC_DIR})
add_dependencies(kqmdapi_public kqmdapi_generate)

add_library(kqmdapi OBJECT
  ${CMAKE_SOURCE_DIR}/mdapi/CQuarnWevoMdApi.cpp
  ${CMAKE_SOURCE_DIR}/mdapi/CWevoMdApiImpl.cpp
  ${KQ_MDAPI_FORWARDERS})
kq_layer_include(mdapi KQ_MDAPI_LAYER_INCLUDE)
target_include_directories(kqmdapi PRIVATE ${KQ_MDAPI_LAYER_INCLUDE})
target_link_libraries(kqmdapi PUBLIC kqmdapi_public kquserapi kquserapigen)

set(KQ_MDAPI_MAP ${CMAKE_SOURCE_DIR}/mdapi/kaviquarnmduserapi_se.map)
target_sources(kaviquarnmduserapi_se PRIVATE $<TARGET_OBJECTS:kqmdapi>)
target_link_libraries(kaviquarnmduserapi_se PRIVATE kqmdapi_public kquserapigen)
if(WIN32)
  # Windows: the module-definition file lists the exports, as the version
  # script does on Linux.
  target_sources(kaviquarnmduserapi_se PRIVATE ${CMAKE_SOURCE_DIR}/mdapi/kaviquarnmduserapi_se.def)
else()
  target_link_options(kaviquarnmduserapi_se PRIVATE -Wl,--version-script=${KQ_MDAPI_MAP})
endif()
set_property(TARGET kaviquarnmduserapi_se APPEND PROPERTY LINK_DEPENDS ${KQ_MDAPI_MAP})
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
