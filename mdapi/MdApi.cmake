# The market-data facade and what the market-data library hands to
# applications: CQuarnWevoMdApi.h (with ZEBFieldStructs.h and
# KaviquarnExport.h), exactly the seven exports of its version script.
#
# Defines:
#   kqmdapi        OBJECT: the facade (CWevoMdApiImpl, the exported members)
#   KQ_MDAPI_PUBLIC_DIR   the public include directory
# Included after the two libraries are defined.

set(KQ_MDAPI_PUBLIC_DIR ${CMAKE_BINARY_DIR}/generated/public-md)
set(KQ_MDAPI_PUBLIC_HEADERS
  ${KQ_MDAPI_PUBLIC_DIR}/CQuarnWevoMdApi.h
  ${KQ_MDAPI_PUBLIC_DIR}/ZEBFieldStructs.h
  ${KQ_MDAPI_PUBLIC_DIR}/KaviquarnExport.h)
add_custom_command(
  OUTPUT ${KQ_MDAPI_PUBLIC_HEADERS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KQ_MDAPI_PUBLIC_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/mdapi/CQuarnWevoMdApi.h
          ${CMAKE_BINARY_DIR}/generated/include/ZEBFieldStructs.h
          ${CMAKE_SOURCE_DIR}/include/KaviquarnExport.h ${KQ_MDAPI_PUBLIC_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/mdapi/CQuarnWevoMdApi.h ${CMAKE_BINARY_DIR}/generated/include/ZEBFieldStructs.h
          ${CMAKE_SOURCE_DIR}/include/KaviquarnExport.h
  COMMENT "Staging the market-data public headers"
  VERBATIM)
add_custom_target(kqmdapi_public_headers DEPENDS ${KQ_MDAPI_PUBLIC_HEADERS})
add_dependencies(kqmdapi_public_headers kqfieldcatalogue_generate)

add_library(kqmdapi OBJECT
  ${CMAKE_SOURCE_DIR}/mdapi/CQuarnWevoMdApi.cpp
  ${CMAKE_SOURCE_DIR}/mdapi/CWevoMdApiImpl.cpp)
kq_layer_include(mdapi KQ_MDAPI_LAYER_INCLUDE)
target_include_directories(kqmdapi PRIVATE ${KQ_MDAPI_LAYER_INCLUDE})
target_link_libraries(kqmdapi PUBLIC kquserapi kquserapigen)

set(KQ_MDAPI_MAP ${CMAKE_SOURCE_DIR}/mdapi/kaviquarnmduserapi_se.map)
target_sources(kaviquarnmduserapi_se PRIVATE $<TARGET_OBJECTS:kqmdapi>)
target_link_libraries(kaviquarnmduserapi_se PRIVATE kquserapigen)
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
add_dependencies(kaviquarnmduserapi_se kqmdapi_public_headers)

# What `cmake --install` puts down for applications (install component
# "md"): CQuarnWevoMdApi.h with the two headers it needs (include/kaviquarn,
# next to the trader library's), the library with its SONAME links, a
# pkg-config file and a CMake package (find_package(KaviquarnMdApi), target
# Kaviquarn::kaviquarnmduserapi_se). The install directories come from the
# trader library's rules.
include(${CMAKE_SOURCE_DIR}/tools/KaviquarnInstall.cmake)
target_include_directories(kaviquarnmduserapi_se INTERFACE $<INSTALL_INTERFACE:${KQ_INSTALL_INCLUDEDIR}>)
kq_install_library(kaviquarnmduserapi_se KaviquarnMdApi md ${CMAKE_SOURCE_DIR}/mdapi "${KQ_MDAPI_PUBLIC_HEADERS}")
