# kit_add_test(NAME name COMMAND cmd... [LABELS l...] [UMOCKDEV] [SIM_ISO] [TIMEOUT s]
#              [ENVIRONMENT VAR=value...] [WORKING_DIRECTORY dir])
#
# Registers a test with the sanitizer settings of this build. UMOCKDEV runs the
# command under umockdev's preload library (the virtual scanner needs it).
# Label "threaded" marks the tests that the ThreadSanitizer variant runs.
# With KIT_SIM_ISO_TWINS set in the calling directory, every UMOCKDEV test
# (and every test that says SIM_ISO) gets a twin "name.iso", labelled "iso",
# whose virtual scanners stream over isochronous transfers
# (SCANSIM_TRANSFER=iso).

if(KIT_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# One suppression file per sanitizer, gathered from tools/sanitizers/<kind>-*.supp.
foreach(kind lsan tsan ubsan)
  file(GLOB supp_parts ${PROJECT_SOURCE_DIR}/tools/sanitizers/${kind}-*.supp)
  list(SORT supp_parts)
  set(content "")
  foreach(part IN LISTS supp_parts)
    file(READ ${part} text)
    string(APPEND content "${text}\n")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${part})
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/${kind}.supp "${content}")
endforeach()

set(KIT_TEST_ENVIRONMENT
  "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=0:strict_string_checks=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_BINARY_DIR}/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${PROJECT_BINARY_DIR}/ubsan.supp"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_BINARY_DIR}/tsan.supp")

find_program(KIT_UMOCKDEV_WRAPPER umockdev-wrapper)

function(kit_add_test)
  cmake_parse_arguments(T "UMOCKDEV;SIM_ISO" "NAME;TIMEOUT;WORKING_DIRECTORY" "COMMAND;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_NAME OR NOT T_COMMAND)
    message(FATAL_ERROR "kit_add_test needs NAME and COMMAND")
  endif()
  set(cmd ${T_COMMAND})
  if(T_UMOCKDEV)
    if(NOT KIT_UMOCKDEV_WRAPPER)
      message(FATAL_ERROR "umockdev-wrapper not found (package umockdev)")
    endif()
    set(cmd ${KIT_UMOCKDEV_WRAPPER} ${cmd})
  endif()
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(names ${T_NAME})
  if(KIT_SIM_ISO_TWINS AND (T_UMOCKDEV OR T_SIM_ISO))
    list(APPEND names ${T_NAME}.iso)
  endif()
  foreach(name IN LISTS names)
    set(env "${KIT_TEST_ENVIRONMENT};${T_ENVIRONMENT}")
    set(labels ${T_LABELS})
    if(name MATCHES "[.]iso$" AND NOT name STREQUAL T_NAME)
      string(APPEND env ";SCANSIM_TRANSFER=iso")
      list(APPEND labels iso)
    endif()
    add_test(NAME ${name} COMMAND ${cmd} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
    if(labels)
      set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    endif()
  endforeach()
endfunction()
