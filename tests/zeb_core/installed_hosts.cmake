# Installs libzeb alone into a staging prefix, builds the hosts of host/
# against it in a project of their own, and runs each of them.
#
#   cmake -DINSTALL_SCRIPT=... -DSTAGE=... -DHOST_SOURCE=... -DHOST_BINARY=...
#         -DGENERATOR=... -DC_COMPILER=... -DCXX_COMPILER=... [-DSANITIZE_FLAGS=...]
#         -P installed_hosts.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "${shown}\nfailed (${rc}):\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${STAGE} ${HOST_BINARY})
run(${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${STAGE} -P ${INSTALL_SCRIPT})

# Only the public header is installed: the hosts see nothing of the insides.
file(GLOB_RECURSE headers RELATIVE ${STAGE}/include ${STAGE}/include/*)
if(NOT headers STREQUAL "zeb/zeb.h")
  message(FATAL_ERROR "installed headers: '${headers}', expected only zeb/zeb.h")
endif()

# The pkg-config file names the prefix given at configure time; point it at
# the staging prefix, as a relocating packager would.
file(GLOB_RECURSE pc ${STAGE}/lib*/libzeb.pc)
get_filename_component(pc_dir ${pc} DIRECTORY)
file(READ ${pc} text)
string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=${STAGE}" text "${text}")
file(WRITE ${pc} "${text}")

set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${HOST_BINARY} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_PREFIX_PATH=${STAGE}
    "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
run(${CMAKE_COMMAND} --build ${HOST_BINARY})

foreach(host host_c99 host_c_pkgconfig host_cxx11 host_cxx20)
  file(MAKE_DIRECTORY ${HOST_BINARY}/${host}.d)
  run(${HOST_BINARY}/${host} ${HOST_BINARY}/${host}.d)
endforeach()
message(STATUS "all hosts built and ran")
