# kit_export_library(TARGET tgt VERSION x.y.z SOVERSION n
#                    HEADERS h... [HEADER_SUBDIR dir]
#                    DESCRIPTION text [REQUIRES_PRIVATE pc...] [LIBS_PRIVATE flags...])
#
# Versions the shared library, installs it with its public headers, and writes
# the pkg-config file lib<tgt>.pc and the CMake package <tgt> (imported target
# <tgt>::<tgt>) so that hosts link it like any other system library.

include(CMakePackageConfigHelpers)

function(kit_export_library)
  cmake_parse_arguments(L "" "TARGET;VERSION;SOVERSION;HEADER_SUBDIR;DESCRIPTION"
                        "HEADERS;REQUIRES_PRIVATE;LIBS_PRIVATE" ${ARGN})
  set(tgt ${L_TARGET})
  set_target_properties(${tgt} PROPERTIES VERSION ${L_VERSION} SOVERSION ${L_SOVERSION})

  set(incdir ${CMAKE_INSTALL_INCLUDEDIR})
  if(L_HEADER_SUBDIR)
    set(incdir ${CMAKE_INSTALL_INCLUDEDIR}/${L_HEADER_SUBDIR})
  endif()
  target_include_directories(${tgt} INTERFACE $<INSTALL_INTERFACE:${incdir}>)

  install(TARGETS ${tgt} EXPORT ${tgt}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${L_HEADERS} DESTINATION ${incdir})
  install(EXPORT ${tgt}Targets NAMESPACE ${tgt}::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${tgt})

  set(cfg ${CMAKE_CURRENT_BINARY_DIR}/${tgt}Config.cmake)
  file(WRITE ${cfg} "include(\${CMAKE_CURRENT_LIST_DIR}/${tgt}Targets.cmake)\n")
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${tgt}ConfigVersion.cmake
                                   VERSION ${L_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${cfg} ${CMAKE_CURRENT_BINARY_DIR}/${tgt}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${tgt})

  string(REPLACE ";" " " requires_private "${L_REQUIRES_PRIVATE}")
  string(REPLACE ";" " " libs_private "${L_LIBS_PRIVATE}")
  # Relocatable: the prefix is found from where the .pc file is installed.
  file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(pc ${CMAKE_CURRENT_BINARY_DIR}/lib${tgt}.pc)
  file(WRITE ${pc}
"prefix=\${pcfiledir}/${pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${incdir}

Name: lib${tgt}
Description: ${L_DESCRIPTION}
Version: ${L_VERSION}
Requires.private: ${requires_private}
Libs: -L\${libdir} -l${tgt}
Libs.private: ${libs_private}
Cflags: -I\${includedir}
")
  install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
