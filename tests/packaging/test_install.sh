#!/usr/bin/env bash
# Installs the kit into a scratch prefix and builds a small host against each
# library twice: once with pkg-config, once with CMake's find_package.
#
# usage: test_install.sh BUILD_DIR SOURCE_DIR "flags=SANITIZER_FLAGS" LIB...
set -euo pipefail
build=$1 src=$2 san=${3#flags=}
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
libdir=$(dirname "$(find "$tmp/prefix" -name 'libzeb.so.1' -print -quit)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
export LD_LIBRARY_PATH="$libdir"

status=0
for lib in "$@"; do
  case "$lib" in
    zeb) source=host_zeb.cpp ;;
    scancore) source=host_scancore.cpp ;;
    *) echo "unknown library $lib"; exit 2 ;;
  esac
  work="$tmp/$lib"
  mkdir -p "$work/cmake"

  # pkg-config
  # shellcheck disable=SC2046,SC2086
  g++ -std=c++20 $san "$src/$source" $(pkg-config --cflags --libs "lib$lib") -o "$work/host-pc"
  (cd "$work" && ./host-pc) || { echo "FAIL: $lib host built with pkg-config"; status=1; }

  # CMake package
  sed -e "s/@PACKAGE@/$lib/g" -e "s|@SOURCE@|$src/$source|" "$src/host_project.cmake.in" >"$work/cmake/CMakeLists.txt"
  cmake -S "$work/cmake" -B "$work/cmake/build" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
        -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" >/dev/null
  cmake --build "$work/cmake/build" >/dev/null
  (cd "$work" && ./cmake/build/host) || { echo "FAIL: $lib host built with find_package"; status=1; }
  [[ $status -eq 0 ]] && echo "ok: $lib through pkg-config and find_package"
done
exit $status
