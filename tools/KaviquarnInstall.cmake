# The install rules that both libraries share: each library installs as a
# component of its own (trader, md), so a tree where only one library was
# built installs that one with `cmake --install <build> --component <name>`.
#
#   kq_install_library(<target> <package> <component> <source folder> <headers>)
#
# puts down, under the install prefix:
#   include/kaviquarn/<headers>              the public headers
#   lib/lib<target>.so.<version> and links   the library (Windows: bin/<target>.dll,
#                                            lib/<target>.dll.a for MinGW applications,
#                                            lib/<target>.lib for Visual C++ ones)
#   lib/pkgconfig/<target>.pc                from <source folder>/<target>.pc.in, its
#                                            prefix the one installed to (written at
#                                            install, so `--prefix` counts)
#   lib/cmake/<package>/                     the CMake package (find_package(<package>),
#                                            target Kaviquarn::<target>), from
#                                            <source folder>/<package>Config.cmake.in
#   share/doc/kaviquarn/                     README.md, CHANGELOG.md and docs/*.md, to
#                                            which the public headers point (each
#                                            component installs them)
# Needs KQ_INSTALL_INCLUDEDIR.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

function(kq_install_library target package component folder headers)
  set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  install(TARGETS ${target} EXPORT ${package}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component})
  if(WIN32)
    # The Microsoft import library beside MinGW's (kq_library_exports in
    # cmake/Windows.cmake), and what makes the package hand it to Visual C++
    # and clang-cl projects.
    install(FILES ${CMAKE_BINARY_DIR}/${target}.lib DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component})
    install(FILES ${CMAKE_SOURCE_DIR}/tools/KaviquarnMsvcImport.cmake DESTINATION ${cmakedir} COMPONENT ${component})
  endif()
  install(FILES ${headers} DESTINATION ${KQ_INSTALL_INCLUDEDIR} COMPONENT ${component})
  # The documents keep their places relative to each other, so the links
  # between them hold in the installed tree.
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kaviquarn COMPONENT ${component})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kaviquarn/docs
    COMPONENT ${component} FILES_MATCHING PATTERN "*.md")
  install(EXPORT ${package}Targets NAMESPACE Kaviquarn:: DESTINATION ${cmakedir} COMPONENT ${component})
  configure_package_config_file(${folder}/${package}Config.cmake.in
    ${CMAKE_BINARY_DIR}/${package}Config.cmake INSTALL_DESTINATION ${cmakedir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/${package}ConfigVersion.cmake
    VERSION 3.7.3 COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/${package}Config.cmake ${CMAKE_BINARY_DIR}/${package}ConfigVersion.cmake
    DESTINATION ${cmakedir} COMPONENT ${component})
  # The pkg-config file names the prefix as an absolute path, without "..":
  # a program linked with its library directory as run path (as the README
  # shows) then depends on lib/ only, not on lib/pkgconfig being deployed.
  # The prefix is known at install only (`cmake --install --prefix`), so the
  # file is written then, from a copy with the rest filled in now. Each
  # install writes it in a folder of its own (the prefix's digest and a
  # random name), removed after: installs of one build into several
  # prefixes at once never write or read each other's file.
  set(KQ_PC_PREFIX "@KQ_PC_PREFIX@")
  configure_file(${folder}/${target}.pc.in ${CMAKE_BINARY_DIR}/${target}.pc.in @ONLY)
  install(CODE "
    cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY \"\${CMAKE_CURRENT_BINARY_DIR}\" NORMALIZE
               OUTPUT_VARIABLE KQ_PC_PREFIX)
    string(REGEX REPLACE \"(.)/$\" \"\\\\1\" KQ_PC_PREFIX \"\${KQ_PC_PREFIX}\")
    string(SHA1 kq_pc_digest \"\$ENV{DESTDIR}|\${KQ_PC_PREFIX}\")
    string(SUBSTRING \"\${kq_pc_digest}\" 0 12 kq_pc_digest)
    string(RANDOM LENGTH 12 kq_pc_name)
    set(kq_pc_dir \"${CMAKE_BINARY_DIR}/pc-install/\${kq_pc_digest}-\${kq_pc_name}\")
    file(READ \"${CMAKE_BINARY_DIR}/${target}.pc.in\" kq_pc_text)
    string(CONFIGURE \"\${kq_pc_text}\" kq_pc_text @ONLY)
    file(WRITE \"\${kq_pc_dir}/${target}.pc\" \"\${kq_pc_text}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
         FILES \"\${kq_pc_dir}/${target}.pc\")
    file(REMOVE_RECURSE \"\${kq_pc_dir}\")
  " COMPONENT ${component})
endfunction()
