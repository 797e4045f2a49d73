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
#                                            install by <build>/<target>.pc.cmake, from
#                                            tools/KaviquarnPkgConfig.cmake.in, so
#                                            `--prefix` counts)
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
  # The pkg-config file: its text filled in now but for the prefix, which is
  # known at install only, when the script configured here writes it
  # (tools/KaviquarnPkgConfig.cmake.in).
  set(KQ_PC_PREFIX "@KQ_PC_PREFIX@")
  configure_file(${folder}/${target}.pc.in ${CMAKE_BINARY_DIR}/${target}.pc.in @ONLY)
  set(KQ_PC_NAME ${target})
  set(KQ_PC_TEMPLATE ${CMAKE_BINARY_DIR}/${target}.pc.in)
  configure_file(${CMAKE_SOURCE_DIR}/tools/KaviquarnPkgConfig.cmake.in ${CMAKE_BINARY_DIR}/${target}.pc.cmake @ONLY)
  install(SCRIPT ${CMAKE_BINARY_DIR}/${target}.pc.cmake COMPONENT ${component})
endfunction()
