# Language level, warnings, visibility and sanitizer variants shared by every target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Off for packagers and other builders; the project's own scripts turn it on.
option(KIT_WERROR "Treat warnings as errors" OFF)
option(KIT_BUILD_TESTS "Build the test suite" ON)
option(KIT_BUILD_BENCHMARKS "Build the benchmarks" ON)
set(KIT_SANITIZE "" CACHE STRING "Sanitizer variant: empty, 'address' (ASan+UBSan) or 'thread' (TSan)")
set_property(CACHE KIT_SANITIZE PROPERTY STRINGS "" address thread)

add_compile_options(-Wall -Wextra)
if(KIT_WERROR)
  add_compile_options(-Werror)
endif()

if(KIT_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KIT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KIT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KIT_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Shared libraries refuse undefined symbols, so a missing link shows at build time.
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:-Wl,--no-undefined>)

# Libraries go to Debian's multiarch folder (lib/x86_64-linux-gnu) in every
# installation prefix, not only in /usr, so that an install into /usr/local or
# a scratch prefix has the same layout as the packages.
# A build folder configured before this rule keeps GNUInstallDirs' plain
# "lib" in its cache; that default is replaced too, a value given with -D is not.
if(DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  get_property(kit_libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(kit_libdir_help STREQUAL "Object code libraries (lib)")
    unset(CMAKE_INSTALL_LIBDIR CACHE)
  endif()
endif()
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
      "Object code libraries (lib/<multiarch>)")
endif()
include(GNUInstallDirs)
