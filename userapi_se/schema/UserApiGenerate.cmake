# The user API's generated code: its interfaces, the framed request methods,
# the dispatcher's tables and the recording callback object for tests,
# generated from the schema by tools/msggen at build time.
#
# Defines:
#   kquserapi_generate            custom target that writes the files
#   kquserapigen                  INTERFACE target: the include path of the
#                                 generated headers ("userapi_se/CQuarnWevoUserApi.h" ...)
#   kquserapitables               STATIC: the request frames, the handler
#                                 table and its callback thunks (no engine code)
#   KQ_USERAPI_GENERATED_SOURCES  the generated request methods, on the API
#                                 object's generated base class
#                                 (CQuarnWevoUserApiRequests); they go into the
#                                 engine's library together with the API object
#                                 (userapi_se/CQuarnWevoUserApiImpl.{h,cpp}),
#                                 which link kquserapitables
#   KQ_USERAPI_RECORDING_SOURCES  the recording callback object (tests only)

set(KQ_MSGGEN ${CMAKE_SOURCE_DIR}/tools/msggen/msggen.py)
set(KQ_MESSAGE_SCHEMA ${CMAKE_SOURCE_DIR}/userapi_se/schema/messages.schema)
set(KQ_FACADE_SCHEMA ${CMAKE_SOURCE_DIR}/userapi_se/schema/facades.schema)
set(KQ_MSGGEN_OUT ${CMAKE_BINARY_DIR}/generated)
set(KQ_USERAPI_INCLUDE ${KQ_MSGGEN_OUT}/include/userapi_se)

set(KQ_USERAPI_GENERATED_SOURCES ${KQ_MSGGEN_OUT}/src/UserRequestMethods.cpp)
set(KQ_USERAPI_TABLE_SOURCES ${KQ_MSGGEN_OUT}/src/UserMessageTables.cpp)
set(KQ_USERAPI_RECORDING_SOURCES ${KQ_MSGGEN_OUT}/src/CRecordingUserSpi.cpp)
set(KQ_USERAPI_GENERATED_HEADERS
  ${KQ_USERAPI_INCLUDE}/CQuarnWevoUserApi.h
  ${KQ_USERAPI_INCLUDE}/CQuarnWevoUserSpi.h
  ${KQ_USERAPI_INCLUDE}/UserApiSlots.inc
  ${KQ_USERAPI_INCLUDE}/FacadeSlots.inc
  ${KQ_USERAPI_INCLUDE}/CQuarnWevoUserApiRequests.h
  ${KQ_USERAPI_INCLUDE}/UserMessageTables.h
  ${KQ_USERAPI_INCLUDE}/UserDispatchRoutes.inc
  ${KQ_USERAPI_INCLUDE}/UserMessageTids.h
  ${KQ_USERAPI_INCLUDE}/CRecordingUserSpi.h)

add_custom_command(
  OUTPUT ${KQ_USERAPI_GENERATED_SOURCES} ${KQ_USERAPI_TABLE_SOURCES} ${KQ_USERAPI_RECORDING_SOURCES} ${KQ_USERAPI_GENERATED_HEADERS}
  COMMAND ${Python3_EXECUTABLE} ${KQ_MSGGEN}
          --messages ${KQ_MESSAGE_SCHEMA} --facades ${KQ_FACADE_SCHEMA}
          --fields ${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/fields.schema
          --packages ${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/packages.schema
          --secrets ${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/secrets.schema --out ${KQ_MSGGEN_OUT}
  DEPENDS ${KQ_MSGGEN} ${CMAKE_SOURCE_DIR}/tools/fieldgen/fieldgen.py
          ${KQ_MESSAGE_SCHEMA} ${KQ_FACADE_SCHEMA} ${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/fields.schema
          ${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/packages.schema
          ${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/secrets.schema
  COMMENT "Generating the user API"
  VERBATIM)
add_custom_target(kquserapi_generate
  DEPENDS ${KQ_USERAPI_GENERATED_SOURCES} ${KQ_USERAPI_TABLE_SOURCES} ${KQ_USERAPI_RECORDING_SOURCES} ${KQ_USERAPI_GENERATED_HEADERS})

kq_add_layer(userapi_se/schema TARGET kquserapigen BELOW fieldcatalogue)
target_include_directories(kquserapigen INTERFACE ${KQ_MSGGEN_OUT}/include)
add_dependencies(kquserapigen kquserapi_generate)

add_library(kquserapitables STATIC ${KQ_USERAPI_TABLE_SOURCES})
target_link_libraries(kquserapitables PUBLIC kquserapigen kqfieldcatalogue kqframework)

# Builds the generated request methods and the dispatcher into a test,
# benchmark or fuzz target on the tests' double of the engine's base class
# (tests/userapi_marshal/stub), under other class names, so the target needs
# no sessions and never meets the real classes at link time.
function(kq_userapi_on_double target)
  target_sources(${target} PRIVATE ${KQ_USERAPI_GENERATED_SOURCES}
                 ${CMAKE_SOURCE_DIR}/userapi_se/CQuarnWevoUserApiImpl.cpp
                 ${CMAKE_SOURCE_DIR}/userapi_se/CDeliveryWipeGuard.cpp
                 ${CMAKE_SOURCE_DIR}/tests/userapi_marshal/StubImplBase.cpp)
  target_include_directories(${target} BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/tests/userapi_marshal/stub)
  target_link_libraries(${target} PRIVATE kquserapitables kquserapigen)
  target_compile_definitions(${target} PRIVATE
    CQuarnWevoUserApiImplBase=CStubUserApiImplBase CQuarnWevoUserApiRequests=CStubbedUserApiRequests
    CQuarnWevoUserApiImpl=CStubbedUserApiImpl)
endfunction()
