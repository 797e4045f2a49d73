# kq_generate_facade(<target> <VAR> FACADE <name> API_CLASS <class> FOLDER <folder>
#                    PREFIX <file prefix> PUBLIC_DIR <folder> ARGS <facadegen arguments>...)
#
# Writes one exported facade with tools/msggen/facadegen.py from the schema:
# its public header (in generated/<PUBLIC_DIR>, next to copies of the two
# headers it needs), the slot declarations and forwarders of its
# implementation class, and its test doubles. ARGS are the rest of
# facadegen's arguments (classes, factory, hand-written slots, layout).
#
# Defines:
#   <target>_generate   custom target that writes the files
#   <target>_public     INTERFACE: the public include directory, which holds
#                       exactly the headers an application gets
# and sets <VAR>_PUBLIC_DIR, <VAR>_PUBLIC_HEADERS, <VAR>_FORWARDERS and
# <VAR>_TEST_SOURCES (the generated test doubles) in the caller.
set(KQ_FACADEGEN ${CMAKE_SOURCE_DIR}/tools/msggen/facadegen.py)

function(kq_generate_facade target var)
  cmake_parse_arguments(PARSE_ARGV 2 facade "" "FACADE;API_CLASS;FOLDER;PREFIX;PUBLIC_DIR" "ARGS")
  set(public ${KQ_MSGGEN_OUT}/${facade_PUBLIC_DIR})
  set(inc ${KQ_MSGGEN_OUT}/include/${facade_FOLDER})
  set(src ${KQ_MSGGEN_OUT}/src)
  set(prefix ${facade_PREFIX})
  set(header ${public}/${facade_API_CLASS}.h)
  set(forwarders ${src}/${prefix}ApiForwarders.cpp)
  set(tests ${src}/CRecording${prefix}UserApi.cpp ${src}/CRecording${prefix}Spi.cpp ${src}/${prefix}ApiTestCalls.cpp)
  set(generated ${inc}/${prefix}ApiImplDecls.inc ${inc}/CRecording${prefix}UserApi.h
    ${inc}/CRecording${prefix}Spi.h ${inc}/${prefix}ApiTestCalls.h)
  set(fields ${CMAKE_SOURCE_DIR}/fieldcatalogue/schema/fields.schema)

  add_custom_command(
    OUTPUT ${header} ${forwarders} ${tests} ${generated}
    COMMAND ${Python3_EXECUTABLE} ${KQ_FACADEGEN}
            --messages ${KQ_MESSAGE_SCHEMA} --facades ${KQ_FACADE_SCHEMA} --fields ${fields}
            --out ${KQ_MSGGEN_OUT} --facade ${facade_FACADE} --api-class ${facade_API_CLASS}
            --folder ${facade_FOLDER} --prefix ${prefix} --public-dir ${facade_PUBLIC_DIR} ${facade_ARGS}
    DEPENDS ${KQ_FACADEGEN} ${KQ_MSGGEN} ${CMAKE_SOURCE_DIR}/tools/msggen/callbacknulls.py
            ${CMAKE_SOURCE_DIR}/tools/docblock.py ${CMAKE_SOURCE_DIR}/tools/fieldgen/fieldgen.py
            ${KQ_MESSAGE_SCHEMA} ${KQ_FACADE_SCHEMA} ${fields}
    COMMENT "Generating the ${facade_FACADE} facade"
    VERBATIM)
  # The two other public headers, next to the facade's.
  add_custom_command(
    OUTPUT ${public}/ZEBFieldStructs.h ${public}/KaviquarnExport.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${public}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KQ_MSGGEN_OUT}/include/ZEBFieldStructs.h
            ${CMAKE_SOURCE_DIR}/include/KaviquarnExport.h ${public}
    DEPENDS ${KQ_MSGGEN_OUT}/include/ZEBFieldStructs.h ${CMAKE_SOURCE_DIR}/include/KaviquarnExport.h
    COMMENT "Staging the ${facade_FACADE} public headers"
    VERBATIM)
  set(headers ${header} ${public}/ZEBFieldStructs.h ${public}/KaviquarnExport.h)
  add_custom_target(${target}_generate DEPENDS ${headers} ${forwarders} ${tests} ${generated})
  add_dependencies(${target}_generate kqfieldcatalogue_generate)

  add_library(${target}_public INTERFACE)
  target_include_directories(${target}_public INTERFACE ${public})
  add_dependencies(${target}_public ${target}_generate)

  set(${var}_PUBLIC_DIR ${public} PARENT_SCOPE)
  set(${var}_PUBLIC_HEADERS ${headers} PARENT_SCOPE)
  set(${var}_FORWARDERS ${forwarders} PARENT_SCOPE)
  set(${var}_TEST_SOURCES ${tests} PARENT_SCOPE)
endfunction()
