# kit_export_library(TARGET tgt VERSION x.y.z SOVERSION n COMPONENT comp
#                    HEADERS h... HEADER_SUBDIR dir
#                    DESCRIPTION text [REQUIRES_PRIVATE pc...] [LIBS_PRIVATE flags...])
#
# REQUIRES_PRIVATE names only pkg-config modules that the public headers use
# (a shared library's own dependencies are its package's, not its hosts').
#
# Versions the shared library and installs it for hosts, in two install
# components: `comp` holds the run-time library (libtgt.so.n), `comp-dev` the
# development link libtgt.so, the public headers (under include/dir/), the
# pkg-config file libtgt.pc and the CMake package tgt (imported target
# tgt::tgt). Hosts include the headers as <dir/header.h> or <header.h>.
#
# kit_install_program(TARGET tgt COMPONENT comp [KIT_LIBRARIES] [PRIVATE_LIBDIR dir])
#
# Installs a program into bin/. Its RUNPATH is relative to where it lies, so
# that it finds what it links in any installation prefix: the library folder
# (KIT_LIBRARIES: it links libscancore or libzeb) and its private library
# folder `dir` below the library folder. Without either it has no RUNPATH.

include(CMakePackageConfigHelpers)

function(kit_export_library)
  cmake_parse_arguments(L "" "TARGET;VERSION;SOVERSION;HEADER_SUBDIR;DESCRIPTION;COMPONENT"
                        "HEADERS;REQUIRES_PRIVATE;LIBS_PRIVATE" ${ARGN})
  if(NOT L_COMPONENT OR NOT L_HEADER_SUBDIR)
    message(FATAL_ERROR "kit_export_library needs COMPONENT and HEADER_SUBDIR")
  endif()
  set(tgt ${L_TARGET})
  set(dev ${L_COMPONENT}-dev)
  set_target_properties(${tgt} PROPERTIES VERSION ${L_VERSION} SOVERSION ${L_SOVERSION})

  set(incdir ${CMAKE_INSTALL_INCLUDEDIR}/${L_HEADER_SUBDIR})
  target_include_directories(${tgt} INTERFACE
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}> $<INSTALL_INTERFACE:${incdir}>)

  install(TARGETS ${tgt} EXPORT ${tgt}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT ${L_COMPONENT} NAMELINK_COMPONENT ${dev})
  install(FILES ${L_HEADERS} DESTINATION ${incdir} COMPONENT ${dev})
  install(EXPORT ${tgt}Targets NAMESPACE ${tgt}::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${tgt} COMPONENT ${dev})

  set(cfg ${CMAKE_CURRENT_BINARY_DIR}/${tgt}Config.cmake)
  file(WRITE ${cfg} "include(\${CMAKE_CURRENT_LIST_DIR}/${tgt}Targets.cmake)\n")
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${tgt}ConfigVersion.cmake
                                   VERSION ${L_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${cfg} ${CMAKE_CURRENT_BINARY_DIR}/${tgt}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${tgt} COMPONENT ${dev})

  string(REPLACE ";" " " requires_private "${L_REQUIRES_PRIVATE}")
  string(REPLACE ";" " " libs_private "${L_LIBS_PRIVATE}")
  set(requires_line "")
  if(requires_private)
    set(requires_line "Requires.private: ${requires_private}\n")
  endif()
  # The prefix is written plainly, as the install gives it (/usr for the
  # Debian packages, the --prefix of `cmake --install`), so that pkg-config
  # prints plain paths (and none at all for the system's folders).
  set(pc_in ${CMAKE_CURRENT_BINARY_DIR}/lib${tgt}.pc.in)
  file(WRITE ${pc_in}
"prefix=@KIT_INSTALL_PREFIX@
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: lib${tgt}
Description: ${L_DESCRIPTION}
Version: ${L_VERSION}
${requires_line}Libs: -L\${libdir} -l${tgt}
Libs.private: ${libs_private}
Cflags: -I\${includedir} -I\${includedir}/${L_HEADER_SUBDIR}
")
  # Made at install time, in a folder of that install's own (installs into
  # several prefixes may run at once).
  install(CODE "
    string(MD5 kit_pc_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(kit_pc_dir \"${CMAKE_CURRENT_BINARY_DIR}/pc-install/\${kit_pc_key}\")
    file(READ \"${pc_in}\" kit_pc_text)
    string(REPLACE \"@KIT_INSTALL_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" kit_pc_text \"\${kit_pc_text}\")
    file(WRITE \"\${kit_pc_dir}/lib${tgt}.pc\" \"\${kit_pc_text}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${kit_pc_dir}/lib${tgt}.pc\")
    file(REMOVE_RECURSE \"\${kit_pc_dir}\")
  " COMPONENT ${dev})
endfunction()

function(kit_install_program)
  cmake_parse_arguments(P "KIT_LIBRARIES" "TARGET;COMPONENT;PRIVATE_LIBDIR" "" ${ARGN})
  file(RELATIVE_PATH to_libdir /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set(runpath "")
  if(P_PRIVATE_LIBDIR)
    list(APPEND runpath "\$ORIGIN/${to_libdir}/${P_PRIVATE_LIBDIR}")
  endif()
  if(P_KIT_LIBRARIES)
    list(APPEND runpath "\$ORIGIN/${to_libdir}")
  endif()
  set_target_properties(${P_TARGET} PROPERTIES INSTALL_RPATH "${runpath}")
  install(TARGETS ${P_TARGET} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${P_COMPONENT})
endfunction()
