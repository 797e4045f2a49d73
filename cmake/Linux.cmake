# Linux builds: what differs from the Windows build (cmake/Windows.cmake),
# in one place. Included by the top-level CMakeLists.txt when not WIN32.

# The sources a layer builds here (kq_add_layer): its POSIX and Linux ones.
set(KQ_SYSTEM_SOURCES POSIX LINUX)

# A library's exports: exactly the names of its version script
# (<folder>/<library>.map), with every symbol it uses defined at link time.
# (The rest of the arguments name the API class for the Windows build's
# Microsoft C++ names.)
# The script's path is written into the link line in single quotes, as the
# shell that runs it reads it ("'" as '\''): a link option's path would be
# escaped twice for Ninja, so that a '$' in the checkout's path reached the
# linker as the start of a variable.
function(kq_library_exports target folder)
  set(map ${CMAKE_SOURCE_DIR}/${folder}/${target}.map)
  string(REPLACE "'" "'\\''" quoted "${map}")
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND_STRING PROPERTY LINK_FLAGS " -Wl,--version-script='${quoted}'")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
